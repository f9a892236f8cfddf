// The decompressor family the TIFF and TGA readers hand compressed data to.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/SysUtils.h"

struct z_stream_s;
struct libdeflate_decompressor;

namespace corvale {

// A compressed stream the library in use reports as broken.
class EGraphicCompression : public Exception {
    using Exception::Exception;
};

class TDecoder {
public:
    virtual ~TDecoder() = default;

    // Decompresses packedSize bytes at source into unpackedSize units at
    // target (bytes; pixels for the TGA run-length decoder). Never reads past
    // packedSize bytes nor writes past unpackedSize units. Decoders that say
    // so advance source (and target) past what they consumed (produced); the
    // others leave both pointers as they were.
    virtual void DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) = 0;
    // Called once after the last block, also after a failure.
    virtual void FinishDecoding() {}
    // Called once before the first block.
    virtual void StartDecoding() {}
    // Whether DecodeBlock leaves zero in every output byte its data does not
    // reach, so that a caller wanting that need not clear the output first.
    virtual bool ClearsOutput() const { return false; }

    // After a block whose data ended or broke off before the output was
    // full: the output bytes it did fill (whole rows for the fax decoders);
    // -1 when the output was filled, or the decoder cannot tell.
    int64_t ShortOutput() const { return FShortOutput; }

protected:
    int64_t FShortOutput = -1;
};

// PackBits run-length data (TIFF compression 32773).
class TPackbitsRLEDecoder : public TDecoder {
public:
    void DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;
};

// Deflate data over zlib (TIFF compression 8 and 32946): each block is one
// zlib stream when autoReset is on. Advances source and target. Errors inside
// a block are not reported: the rest of the output keeps what it held.
// With clearingTargets the output a block's data does not reach is zero
// (ClearsOutput), and a block that is one sound stream (it fits, its checksum
// holds) is inflated by libdeflate, which gives the very bytes zlib gives in
// about half the time; anything else goes through zlib, which alone says how
// much of a damaged stream comes out.
class TLZ77Decoder : public TDecoder {
public:
    TLZ77Decoder(int flushMode, bool autoReset, bool clearingTargets = false);
    ~TLZ77Decoder() override;
    void DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;
    void FinishDecoding() override;
    void StartDecoding() override;
    int LastResult() const { return FLastResult; }
    bool ClearsOutput() const override { return FClearedTargets && FAutoReset; }

private:
    // Inflates a whole sound block with libdeflate, clearing the rest of the
    // target; false, with the target cleared, when zlib must do it.
    bool DecodeWhole(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize);

    std::unique_ptr<z_stream_s> FStream;
    libdeflate_decompressor* FWhole = nullptr;
    int FFlushMode;
    bool FAutoReset;
    bool FClearedTargets;
    bool FInitialized = false;
    int FLastResult = 0;
};

// TGA run-length packets; one row of unpackedSize pixels per block. A packet
// may run on past the end of a row (many writers make such packets): what is
// left of it is kept and starts the next block. Advances source past the
// bytes consumed: whole packets, the pixels a raw packet gave so far, or
// nothing of a packet whose bytes are not all in the input yet, so that the
// caller's next block starts at the first byte still needed.
class TTargaRLEDecoder : public TDecoder {
public:
    explicit TTargaRLEDecoder(int pixelDepth);
    void DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;
    // Pixels of the last packet not written yet.
    int64_t Pending() const { return FPending; }
    // Pixels of the last block its input did not reach.
    int64_t Missing() const { return FMissing; }

private:
    int FBytesPerPixel;
    int64_t FMissing = 0;
    int64_t FPending = 0;   // pixels the current packet still owes
    bool FRepeat = false;   // the current packet repeats FValue
    uint8_t FValue[4] = {};
};

}  // namespace corvale
