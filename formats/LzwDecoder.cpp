#include "formats/LzwDecoder.h"

#include <algorithm>
#include <cstring>

namespace corvale {
namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEndOfInformation = 257;
constexpr uint32_t kFirstFree = 258;
constexpr uint32_t kTableSize = 4096;

// The first code of a block in each layout: both begin with a clear code.
bool StartsWithClear(const uint8_t* p, int64_t size, bool oldStyle) {
    if (size < 2) return false;
    const uint32_t first = oldStyle ? uint32_t(p[0]) | uint32_t(p[1] & 1) << 8 : uint32_t(p[0]) << 1 | p[1] >> 7;
    return first == kClear;
}

}  // namespace

TLZWDecoder::TLZWDecoder() : FOffset(kTableSize), FLength(kTableSize) {}

TLZWDecoder::TEnd TLZWDecoder::Decode(bool oldStyle, const uint8_t* source, int64_t packedSize, uint8_t* out,
                                      uint64_t outSize, uint64_t& at) {
    const uint8_t* in = source;
    const uint8_t* const inEnd = source + packedSize;
    at = 0;  // output bytes written

    // Unread input bits: the next code is the highest bitCount bits in the
    // standard layout, the lowest in the old one.
    uint64_t bits = 0;
    int bitCount = 0;
    int width = 9;
    uint32_t next = kFirstFree;
    // The old layout widens codes one entry later than the standard one.
    const uint32_t widenEarly = oldStyle ? 0 : 1;
    // The previous code's string: where it was written and its length; none
    // at the start and after a clear code.
    bool havePrevious = false;
    uint64_t previousAt = 0;
    uint32_t previousLength = 0;

    while (at < outSize) {
        while (bitCount < width && in < inEnd) {
            if (oldStyle)
                bits |= uint64_t(*in++) << bitCount;
            else
                bits = (bits << 8) | *in++;
            bitCount += 8;
        }
        if (bitCount < width) return TEnd::InputEnd;
        const uint32_t mask = (1u << width) - 1;
        uint32_t code;
        bitCount -= width;
        if (oldStyle) {
            code = uint32_t(bits) & mask;
            bits >>= width;
        } else {
            code = uint32_t(bits >> bitCount) & mask;
        }

        if (code == kClear) {
            width = 9;
            next = kFirstFree;
            havePrevious = false;
            continue;
        }
        if (code == kEndOfInformation) return TEnd::EndCode;

        const uint64_t start = at;
        uint32_t length;
        if (code < 256) {
            out[at++] = uint8_t(code);
            length = 1;
        } else if (!havePrevious || code > next) {
            return TEnd::Broken;  // a code the table does not hold yet
        } else {
            // A code just being defined (next) is the previous string plus
            // its own first byte, which the copy below produces as it goes:
            // the string starts where the previous one did.
            const uint64_t from = code == next ? previousAt : FOffset[code];
            length = code == next ? previousLength + 1 : FLength[code];
            const uint64_t n = std::min<uint64_t>(length, outSize - at);
            if (from + n <= at) {
                std::memcpy(out + at, out + from, size_t(n));
            } else {
                for (uint64_t i = 0; i < n; ++i) out[at + i] = out[from + i];
            }
            at += n;
        }
        if (havePrevious && next < kTableSize) {
            FOffset[next] = previousAt;
            FLength[next] = uint16_t(previousLength + 1);
            ++next;
            if (next + widenEarly >= (1u << width) && width < 12) ++width;
        }
        havePrevious = true;
        previousAt = start;
        previousLength = length;
    }
    return TEnd::Full;
}

void TLZWDecoder::DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) {
    FShortOutput = -1;
    if (!target || unpackedSize <= 0) return;
    if (!source || packedSize <= 0) {
        FShortOutput = 0;
        return;
    }
    const uint64_t outSize = uint64_t(unpackedSize);
    uint64_t written = 0;
    TEnd end;
    if (StartsWithClear(source, packedSize, false) || StartsWithClear(source, packedSize, true)) {
        FOldStyle = StartsWithClear(source, packedSize, true);
        end = Decode(FOldStyle, source, packedSize, target, outSize, written);
    } else {
        // No clear code to go by: the layout that goes farther without a
        // broken code, the standard one when both do alike.
        auto rank = [](TEnd e) { return e == TEnd::Broken ? 0 : e == TEnd::InputEnd ? 1 : 2; };
        uint64_t standardWritten = 0;
        const TEnd standard = Decode(false, source, packedSize, target, outSize, standardWritten);
        FOldStyle = false;
        end = standard;
        written = standardWritten;
        if (rank(standard) < 2) {
            uint64_t oldWritten = 0;
            const TEnd old = Decode(true, source, packedSize, target, outSize, oldWritten);
            if (rank(old) == 0 && rank(standard) == 0) throw EGraphicCompression(NeitherLayout);
            if (rank(old) > rank(standard)) {
                FOldStyle = true;
                end = old;
                written = oldWritten;
                // What the standard attempt wrote beyond does not belong to the picture.
                if (standardWritten > oldWritten) std::memset(target + oldWritten, 0, size_t(standardWritten - oldWritten));
            } else {
                std::memset(target, 0, size_t(std::max(standardWritten, oldWritten)));
                Decode(false, source, packedSize, target, outSize, written);
            }
        }
    }
    if (end != TEnd::Full && written < outSize) FShortOutput = int64_t(written);
}

}  // namespace corvale
