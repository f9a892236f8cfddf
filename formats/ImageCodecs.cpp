/*
 * Expands PackBits, zlib and TGA run-length data into buffers the caller owns, bounding reads by
 * the packed size and writes by the unpacked size. The PackBits decoder keeps nothing between
 * blocks but the short-output count. The zlib decoder needs StartDecoding before its blocks, and
 * tries libdeflate before zlib when it has to clear its output. The TGA decoder carries an
 * unfinished packet from one block into the next, so its blocks must arrive in order.
 */
#include "formats/ImageCodecs.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace corvale {

// ---- PackBits --------------------------------------------------------------

void TPackbitsRLEDecoder::DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize,
                                      int64_t unpackedSize) {
    const uint8_t* in = source;
    uint8_t* out = target;
    int64_t inLeft = packedSize, outLeft = unpackedSize;
    FShortOutput = -1;
    while (outLeft > 0 && inLeft > 0) {
        // The header byte is signed: 0 to 127 copies n + 1 literal bytes, -127 to -1 repeats the
        // next byte 1 - n times, and -128 does nothing. For example 0xFE is -2, so the next byte
        // is written three times.
        const int n = static_cast<int8_t>(*in++);
        --inLeft;
        if (n >= 0) {
            const int64_t m = std::min<int64_t>({n + 1, outLeft, inLeft});
            std::memcpy(out, in, static_cast<size_t>(m));
            in += m, out += m;
            inLeft -= m, outLeft -= m;
        } else if (n != -128) {
            // A repeat header can be the last input byte; its value byte must not be read then.
            if (inLeft == 0) break;
            const int64_t m = std::min<int64_t>(1 - n, outLeft);
            std::memset(out, *in++, static_cast<size_t>(m));
            --inLeft;
            out += m, outLeft -= m;
        }
    }
    if (outLeft > 0 && unpackedSize > 0) FShortOutput = unpackedSize - outLeft;
}

// ---- Deflate ---------------------------------------------------------------

TLZ77Decoder::TLZ77Decoder(int flushMode, bool autoReset, bool clearingTargets)
    : FStream(std::make_unique<z_stream_s>()), FFlushMode(flushMode), FAutoReset(autoReset),
      FClearedTargets(clearingTargets) {}

// FinishDecoding clears FInitialized, so the zlib state is ended here only if that call never
// came.
TLZ77Decoder::~TLZ77Decoder() {
    if (FInitialized) inflateEnd(FStream.get());
    if (FWhole) libdeflate_free_decompressor(FWhole);
}

// Clearing the struct leaves zlib's allocator hooks null, which selects its default ones. Window
// bits of 15 accept the largest window and expect a zlib header. A second call without
// FinishDecoding between does nothing.
void TLZ77Decoder::StartDecoding() {
    if (FInitialized) return;
    std::memset(FStream.get(), 0, sizeof(z_stream_s));
    FLastResult = inflateInit2(FStream.get(), 15);
    if (FLastResult < 0) throw EGraphicCompression("LZ77 decompression error.");
    FInitialized = true;
}

void TLZ77Decoder::DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) {
    FShortOutput = -1;
    if (ClearsOutput()) {
        // DecodeWhole clears what it does not fill, or all of it for zlib.
        if (FInitialized && inflateReset(FStream.get()) == Z_OK) {
            // The reset comes before the libdeflate attempt so that, if it fails, zlib below
            // starts on a fresh stream.
            FLastResult = Z_OK;
            if (DecodeWhole(source, target, packedSize, unpackedSize)) return;
        } else {
            // ClearsOutput promises zeros even when no stream is ready to decode with.
            if (unpackedSize > 0) std::memset(target, 0, size_t(unpackedSize));
            if (FInitialized) FLastResult = Z_STREAM_ERROR;
            return;
        }
    } else {
        if (!FInitialized) return;
        // Without the reset the stream carries on from the block before.
        if (FAutoReset) {
            FLastResult = inflateReset(FStream.get());
            if (FLastResult != Z_OK) return;
        }
    }
    z_stream_s& z = *FStream;
    // Strips are below 4 GiB, so one call sees all of the block.
    z.next_in = const_cast<Bytef*>(source);
    z.avail_in = static_cast<uInt>(std::clamp<int64_t>(packedSize, 0, UINT_MAX));
    z.next_out = target;
    z.avail_out = static_cast<uInt>(std::clamp<int64_t>(unpackedSize, 0, UINT_MAX));
    // The result is only stored, for LastResult to answer; both pointers still move past what zlib
    // consumed and produced.
    FLastResult = inflate(&z, FFlushMode);
    // A stream that ends, or breaks off, before the block is full.
    if (z.avail_out > 0 && unpackedSize > 0) FShortOutput = z.next_out - target;
    source = z.next_in;
    target = z.next_out;
}

bool TLZ77Decoder::DecodeWhole(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) {
    const bool usable = packedSize > 0 && unpackedSize > 0 && packedSize <= UINT_MAX && unpackedSize <= UINT_MAX &&
                        // A preset dictionary is zlib's to refuse.
                        !(packedSize >= 2 && (source[1] & 0x20));
    if (usable && !FWhole) FWhole = libdeflate_alloc_decompressor();
    if (!usable || !FWhole) {
        if (unpackedSize > 0) std::memset(target, 0, size_t(unpackedSize));
        return false;
    }
    size_t in = 0, out = 0;
    // Only a complete stream whose checksum holds counts; whatever else
    // libdeflate wrote goes, so that zlib starts on the output it was given.
    if (libdeflate_zlib_decompress_ex(FWhole, source, size_t(packedSize), target, size_t(unpackedSize), &in, &out) !=
        LIBDEFLATE_SUCCESS) {
        std::memset(target, 0, size_t(unpackedSize));
        return false;
    }
    // A sound stream may be shorter than the block, so the tail is cleared and the length noted.
    // Z_STREAM_END makes LastResult read as it would after zlib.
    std::memset(target + out, 0, size_t(unpackedSize) - out);
    if (out < size_t(unpackedSize)) FShortOutput = int64_t(out);
    FLastResult = Z_STREAM_END;
    // Advances by the bytes the stream took, which can be fewer than packedSize.
    source += in;
    target += out;
    return true;
}

void TLZ77Decoder::FinishDecoding() {
    if (!FInitialized) return;
    // Cleared before the call that may lead to a throw, so that the destructor does not end the
    // stream twice.
    FInitialized = false;
    FLastResult = inflateEnd(FStream.get());
    if (FLastResult < 0) throw EGraphicCompression("LZ77 decompression error.");
}

// ---- TGA run-length ----------------------------------------------------------

TTargaRLEDecoder::TTargaRLEDecoder(int pixelDepth) : FBytesPerPixel((std::clamp(pixelDepth, 8, 32) + 7) / 8) {}

void TTargaRLEDecoder::DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize,
                                   int64_t unpackedSize) {
    const int64_t bpp = FBytesPerPixel;
    const uint8_t* in = source;
    const uint8_t* const end = source + std::max<int64_t>(packedSize, 0);
    uint8_t* out = target;
    // Counted in pixels, unlike the byte counts of the other decoders here.
    int64_t missing = std::max<int64_t>(unpackedSize, 0);
    while (missing > 0) {
        if (FPending == 0) {
            // A new packet is taken only when its header and, for a run, its
            // pixel are all there.
            if (in == end) break;
            const uint8_t h = *in;
            FRepeat = h >= 128;
            if (FRepeat) {
                // Nothing has been consumed yet, so the caller can offer the header again together
                // with the rest of its bytes.
                if (end - in < 1 + bpp) break;
                std::memcpy(FValue, in + 1, static_cast<size_t>(bpp));
                in += 1 + bpp;
            } else {
                ++in;
            }
            // The low seven bits hold the count less one: 0x83 is a run of 3 + 1 = 4 pixels.
            FPending = (h & 127) + 1;
        }
        int64_t n = std::min(FPending, missing);
        if (FRepeat) {
            for (int64_t i = 0; i < n; ++i) std::memcpy(out + i * bpp, FValue, static_cast<size_t>(bpp));
        } else {
            // With 3-byte pixels and 7 bytes left, two pixels are copied and one byte stays unread
            // for the next block.
            n = std::min(n, (end - in) / bpp);  // whole pixels only
            std::memcpy(out, in, static_cast<size_t>(n * bpp));
            in += n * bpp;
        }
        out += n * bpp;
        missing -= n;
        FPending -= n;
        if (n == 0) break;  // the input ends inside a raw packet
    }
    FMissing = missing;
    source = in;
}

}  // namespace corvale
