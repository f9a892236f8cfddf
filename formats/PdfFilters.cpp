/*
 * Decodes the general filters of PDF stream data and undoes the predictors that Flate and LZW data
 * may carry. DecodeGeneralFilter picks a decoder by name, and the decoder appends to the result's
 * vector through a TOutput that carries the size limit. A full output ends the decoding without
 * counting as damage; a decoder that reports bad input sets Damaged and Problem and keeps the
 * bytes made so far. After that the order matters: the size is judged while the rows still have
 * their tag bytes, then the predictor is undone, then the result is trimmed.
 */
#include "formats/PdfFilters.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/SysUtils.h"

namespace corvale {

const char* const SPdfDataBomb = "its data expands past the size of any page";

namespace {

// Handed to the decoders by value, yet each copy appends to the same vector, because data is a
// reference.
struct TOutput {
    std::vector<uint8_t>& data;
    size_t limit;
    // Whether the output is full: the caller stops decoding.
    bool Put(uint8_t byte) {
        if (data.size() >= limit) return false;
        data.push_back(byte);
        return true;
    }
    bool Full() const { return data.size() >= limit; }
};

// Inflates through a 64 KiB buffer until the stream ends, the output is full or zlib gets no
// further. What a call made is appended before its status is looked at, so bytes that precede an
// error are kept.
void Flate(const uint8_t* in, size_t size, TOutput out, TFilterResult& result) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw EOutOfMemory();
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = uInt(std::min<size_t>(size, UINT32_MAX));
    uint8_t buffer[65536];
    int status = Z_OK;
    while (!out.Full()) {
        z.next_out = buffer;
        // The room left caps each call: with 100 bytes to go, zlib is offered 100 and not 65536,
        // so the output cannot pass the limit.
        z.avail_out = uInt(std::min<size_t>(sizeof buffer, out.limit - out.data.size()));
        status = inflate(&z, Z_NO_FLUSH);
        const size_t made = size_t(z.next_out - buffer);
        out.data.insert(out.data.end(), buffer, buffer + made);
        if (status == Z_STREAM_END) break;
        if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR) break;
        if (status == Z_BUF_ERROR && made == 0) break;  // the input is used up
    }
    // Stopping because the output is full is no damage, although the stream has not reached its
    // end. zlib can leave msg null, and then the fixed text serves.
    if (!out.Full() && status != Z_STREAM_END) {
        result.Damaged = true;
        result.Problem = z.msg ? std::string("deflate data: ") + z.msg : "deflate data cut short";
    }
    inflateEnd(&z);
}

// Codes of 9 to 12 bits, most significant bit first; with EarlyChange the
// width grows one code before the table needs it.
void Lzw(const uint8_t* in, size_t size, int earlyChange, TOutput out, TFilterResult& result) {
    // An entry is the string of its prefix entry plus one suffix byte; first holds the string's
    // opening byte. The prefix 0xFFFF ends a chain. Codes 256 and 257 are commands, so new entries
    // begin at 258.
    std::vector<uint32_t> prefix(4096);
    std::vector<uint8_t> suffix(4096), first(4096), stack;
    std::vector<uint16_t> length(4096);
    for (uint32_t i = 0; i < 256; ++i) prefix[i] = 0xFFFF, suffix[i] = uint8_t(i), first[i] = uint8_t(i), length[i] = 1;
    uint32_t next = 258, width = 9;
    int previous = -1;
    uint64_t bits = 0;
    int held = 0;
    size_t pos = 0;
    // The chain runs from the last byte of the string to the first, so the stack turns it round.
    // False means the output is full.
    auto emit = [&](uint32_t code) {
        stack.clear();
        for (uint32_t c = code; c != 0xFFFF; c = prefix[c]) stack.push_back(suffix[c]);
        for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            if (!out.Put(*it)) return false;
        return true;
    };
    for (;;) {
        while (held < int(width) && pos < size) bits = bits << 8 | in[pos++], held += 8;
        if (held < int(width)) break;  // the data ends without its end code: usual enough
        // New bytes enter at the low end, so the next code is the top width bits of those held;
        // the mask strips bits of codes already taken.
        const uint32_t code = uint32_t(bits >> (held - width)) & ((1u << width) - 1);
        held -= width;
        if (code == 256) {
            next = 258, width = 9, previous = -1;
            continue;
        }
        if (code == 257) return;
        // The first code after a clear has no predecessor to extend, so it adds no entry and has
        // to be a plain byte.
        if (previous < 0) {
            if (code > 255) break;
            if (!emit(code)) return;
            previous = int(code);
            continue;
        }
        if (code > next || (code == next && next >= 4096)) {
            result.Damaged = true;
            result.Problem = "LZW data with a code that was never defined";
            return;
        }
        if (next < 4096) {
            // The entry is made before the code is emitted, because the code may name this very
            // entry (code == next). Its string is then the previous one plus that one's first
            // byte: after 65, code 258 gives 65, 65.
            const uint32_t head = code < next ? first[code] : first[previous];
            prefix[next] = uint32_t(previous), suffix[next] = head, first[next] = first[previous];
            length[next] = uint16_t(std::min<int>(length[previous] + 1, 65535));
            ++next;
        }
        if (!emit(code)) return;
        previous = int(code);
        // With earlyChange 1 the width becomes 10 once next is 511, with 0 once next is 512. At 12
        // it stays until a clear code.
        if (next + earlyChange >= (1u << width) && width < 12) ++width;
    }
}

// A length byte below 128 copies the n + 1 bytes after it, one above 128 repeats the next byte 257
// - n times, and 128 ends the data: 2 copies three bytes, 254 repeats one byte three times.
void RunLength(const uint8_t* in, size_t size, TOutput out) {
    size_t pos = 0;
    while (pos < size) {
        const uint8_t n = in[pos++];
        if (n == 128) return;
        if (n < 128) {
            for (int i = 0; i <= n && pos < size; ++i)
                if (!out.Put(in[pos++])) return;
        } else if (pos < size) {
            const uint8_t byte = in[pos++];
            for (int i = 0; i < 257 - n; ++i)
                if (!out.Put(byte)) return;
        }
    }
}

int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AsciiHex(const uint8_t* in, size_t size, TOutput out, TFilterResult& result) {
    // Holds the first digit of a pair, or -1 between pairs, so white space may fall inside a pair.
    int high = -1;
    for (size_t pos = 0; pos < size; ++pos) {
        const uint8_t c = in[pos];
        if (c == '>') break;
        if (std::strchr(" \t\r\n\f", c) && c) continue;
        const int v = HexValue(c);
        if (v < 0) {
            result.Damaged = true;
            result.Problem = "hexadecimal data with a stray character";
            return;
        }
        if (high < 0) {
            high = v;
        } else {
            if (!out.Put(uint8_t(high << 4 | v))) return;
            high = -1;
        }
    }
    // An odd last digit counts as if 0 followed: "7>" gives 0x70.
    if (high >= 0) out.Put(uint8_t(high << 4));
}

// Five base-85 digits, '!' for 0 to 'u' for 84, make four bytes, highest first: "87cUR" is 23, 22,
// 66, 52, 49, which gives 0x48656C6C, "Hell". A 'z' between groups stands for four zero bytes.
void Ascii85(const uint8_t* in, size_t size, TOutput out, TFilterResult& result) {
    uint32_t group[5];
    int n = 0;
    // Turns count characters into count - 1 bytes, filling a short group with the digit 84. False
    // means a value above 32 bits; a full output returns true, so that it is not taken for damage.
    auto flush = [&](int count) {
        for (int i = count; i < 5; ++i) group[i] = 84;
        uint64_t v = 0;
        for (int i = 0; i < 5; ++i) v = v * 85 + group[i];
        if (v > 0xFFFFFFFFu) return false;
        for (int i = 0; i < count - 1; ++i)
            if (!out.Put(uint8_t(v >> (24 - 8 * i)))) return true;
        return true;
    };
    for (size_t pos = 0; pos < size; ++pos) {
        const uint8_t c = in[pos];
        if (c == '~') break;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0) continue;
        if (c == 'z' && n == 0) {
            for (int i = 0; i < 4; ++i)
                if (!out.Put(0)) return;
            continue;
        }
        if (c < '!' || c > 'u') {
            result.Damaged = true;
            result.Problem = "ASCII85 data with a stray character";
            return;
        }
        group[n++] = c - '!';
        if (n == 5) {
            if (!flush(5)) {
                result.Damaged = true;
                result.Problem = "ASCII85 data out of range";
                return;
            }
            if (out.Full()) return;
            n = 0;
        }
    }
    if (n > 1) flush(n);
}

}  // namespace

bool IsGeneralFilter(const std::string& name) {
    for (const char* known : {"/FlateDecode", "/Fl", "/LZWDecode", "/LZW", "/RunLengthDecode", "/RL",
                              "/ASCIIHexDecode", "/AHx", "/ASCII85Decode", "/A85"})
        if (name == known) return true;
    return false;
}

void UndoPredictor(std::vector<uint8_t>& data, const TFilterParms& p) {
    if (p.Predictor <= 1) return;
    // These bounds keep rowBytes between 1 and 2^30, so the divisions below have a divisor and the
    // products fit.
    if (p.Colors < 1 || p.Colors > 32 || p.Columns < 1 || p.Columns > (1 << 24) ||
        (p.BitsPerComponent != 1 && p.BitsPerComponent != 2 && p.BitsPerComponent != 4 &&
         p.BitsPerComponent != 8 && p.BitsPerComponent != 16))
        throw EInvalidGraphic("a predictor with parameters out of range");
    const size_t bitsPerPixel = size_t(p.Colors) * p.BitsPerComponent;
    const size_t rowBytes = (bitsPerPixel * p.Columns + 7) / 8;
    const size_t bpp = std::max<size_t>(1, bitsPerPixel / 8);
    if (p.Predictor == 2) {
        // TIFF rows have no tag byte. Each sample adds the same component of the pixel to its
        // left, so a row's first pixel stands as it is.
        const size_t rows = data.size() / rowBytes;
        for (size_t r = 0; r < rows; ++r) {
            uint8_t* row = data.data() + r * rowBytes;
            if (p.BitsPerComponent == 8) {
                for (size_t i = bpp; i < rowBytes; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
            } else if (p.BitsPerComponent == 16) {
                // Samples are added as whole big-endian numbers, so that a carry reaches the high
                // byte: 0x00FF + 0x0001 gives 0x0100.
                for (size_t i = 2 * p.Colors; i + 1 < rowBytes; i += 2) {
                    const unsigned v = (row[i] << 8 | row[i + 1]) + (row[i - 2 * p.Colors] << 8 | row[i + 1 - 2 * p.Colors]);
                    row[i] = uint8_t(v >> 8), row[i + 1] = uint8_t(v);
                }
            } else {
                const int b = p.BitsPerComponent;
                const unsigned mask = (1u << b) - 1;
                const size_t samples = size_t(p.Columns) * p.Colors;
                auto get = [&](size_t i) { return (row[i * b / 8] >> (8 - b - (i * b % 8))) & mask; };
                auto set = [&](size_t i, unsigned v) {
                    const int shift = int(8 - b - (i * b % 8));
                    row[i * b / 8] = uint8_t((row[i * b / 8] & ~(mask << shift)) | ((v & mask) << shift));
                };
                for (size_t i = p.Colors; i < samples; ++i) set(i, get(i) + get(i - p.Colors));
            }
        }
        return;
    }
    if (p.Predictor < 10) throw EInvalidGraphic(Format("an unknown predictor %d", p.Predictor));
    // Whole rows count: with rowBytes 3, ten bytes hold two rows of 4, and the resize at the end
    // drops the other two.
    const size_t rows = data.size() / (rowBytes + 1);
    std::vector<uint8_t> previous(rowBytes, 0);
    uint8_t* out = data.data();
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* in = data.data() + r * (rowBytes + 1);
        // The tag is copied out first, because the row's own output can overwrite its place: in
        // row 0 the first byte written lands on it.
        const uint8_t tag = in[0];
        ++in;
        // Rows move down by one byte each: out never passes in.
        for (size_t i = 0; i < rowBytes; ++i) {
            const unsigned a = i >= bpp ? out[i - bpp] : 0, b = previous[i], c = i >= bpp ? previous[i - bpp] : 0;
            unsigned v = in[i];
            switch (tag) {
                case 0: break;
                case 1: v += a; break;
                case 2: v += b; break;
                case 3: v += (a + b) / 2; break;
                case 4: {
                    // Takes whichever of a (left), b (above) and c (above left) lies nearest to a
                    // + b - c, with ties going to a, then b. For 10, 20, 10 the distances are 10,
                    // 0, 10, so b is added.
                    const int pa = std::abs(int(b) - int(c)), pb = std::abs(int(a) - int(c)),
                              pc = std::abs(int(a) + int(b) - 2 * int(c));
                    v += (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
                    break;
                }
                default: throw EInvalidGraphic(Format("a PNG predictor row of unknown type %d", tag));
            }
            out[i] = uint8_t(v);
        }
        std::memcpy(previous.data(), out, rowBytes);
        out += rowBytes;
    }
    data.resize(rows * rowBytes);
}

TFilterResult DecodeGeneralFilter(const std::string& name, const TFilterParms& parms, const uint8_t* data,
                                  size_t size, size_t limit, bool stopAtLimit) {
    TFilterResult result;
    const bool predicted = (name == "/FlateDecode" || name == "/Fl" || name == "/LZWDecode" || name == "/LZW") &&
                           parms.Predictor > 1;
    size_t rawLimit = limit;
    // UndoPredictor checks the parameters later; until then the clamps keep rowBytes at 1 or more
    // for the divisions here.
    if (predicted && parms.Predictor >= 10) {
        // Each row carries a tag byte before the predictor is undone.
        const size_t rowBytes =
            (size_t(std::clamp(parms.Colors, 1, 32)) * std::clamp(parms.BitsPerComponent, 1, 16) *
                 size_t(std::clamp(parms.Columns, 1, 1 << 24)) + 7) / 8;
        // Rounds up to whole tagged rows: with rowBytes 12 and limit 30, two rows of 13 and one
        // more for the remaining 6 bytes make 39. The resize after the predictor cuts the 36 bytes
        // back to 30.
        rawLimit = limit / rowBytes * (rowBytes + 1) + (limit % rowBytes ? rowBytes + 1 : 0);
    }
    // One byte more than allowed shows data that goes on past the limit.
    const size_t cap = stopAtLimit ? rawLimit : rawLimit + 1;
    TOutput out{result.Data, cap};
    if (name == "/FlateDecode" || name == "/Fl") Flate(data, size, out, result);
    else if (name == "/LZWDecode" || name == "/LZW") Lzw(data, size, parms.EarlyChange ? 1 : 0, out, result);
    else if (name == "/RunLengthDecode" || name == "/RL") RunLength(data, size, out);
    else if (name == "/ASCIIHexDecode" || name == "/AHx") AsciiHex(data, size, out, result);
    else if (name == "/ASCII85Decode" || name == "/A85") Ascii85(data, size, out, result);
    else throw EInvalidGraphic("an unknown filter " + name);
    if (!stopAtLimit && result.Data.size() > rawLimit) throw EInvalidGraphic(SPdfDataBomb);
    if (predicted) UndoPredictor(result.Data, parms);
    if (result.Data.size() > limit) result.Data.resize(limit);
    return result;
}

}  // namespace corvale
