#include "formats/LzwDecoder.h"

#include <algorithm>
#include <cstring>

namespace corvale {
namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEndOfInformation = 257;
constexpr uint32_t kFirstFree = 258;
constexpr uint32_t kTableSize = 4096;

}  // namespace

TLZWDecoder::TLZWDecoder() : FOffset(kTableSize), FLength(kTableSize) {}

void TLZWDecoder::DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) {
    if (!source || !target || packedSize <= 0 || unpackedSize <= 0) return;
    const uint8_t* in = source;
    const uint8_t* const inEnd = source + packedSize;
    uint8_t* const out = target;
    const uint64_t outSize = uint64_t(unpackedSize);
    uint64_t at = 0;  // output bytes written

    uint64_t bits = 0;  // unread input bits, the next one highest of bitCount
    int bitCount = 0;
    int width = 9;
    uint32_t next = kFirstFree;
    // The previous code's string: where it was written and its length; none
    // at the start and after a clear code.
    bool havePrevious = false;
    uint64_t previousAt = 0;
    uint32_t previousLength = 0;

    while (at < outSize) {
        while (bitCount < width && in < inEnd) {
            bits = (bits << 8) | *in++;
            bitCount += 8;
        }
        if (bitCount < width) break;
        bitCount -= width;
        const uint32_t code = uint32_t(bits >> bitCount) & ((1u << width) - 1);

        if (code == kClear) {
            width = 9;
            next = kFirstFree;
            havePrevious = false;
            continue;
        }
        if (code == kEndOfInformation) break;

        const uint64_t start = at;
        uint32_t length;
        if (code < 256) {
            out[at++] = uint8_t(code);
            length = 1;
        } else if (!havePrevious || code > next) {
            break;  // a code the table does not hold yet: the data is damaged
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
            if (next + 1 >= (1u << width) && width < 12) ++width;
        }
        havePrevious = true;
        previousAt = start;
        previousLength = length;
    }
}

}  // namespace corvale
