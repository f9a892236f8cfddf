#include "formats/ThunderDecoder.h"

#include <algorithm>

namespace corvale {
namespace {

// Code kinds, by the two high bits of a code byte.
constexpr int kRun = 0, kTwoBitDeltas = 1, kThreeBitDeltas = 2;
// Delta fields; the marked entry writes no pixel.
constexpr int kSkip = 99;
constexpr int kTwoBitDelta[4] = {0, 1, kSkip, -1};
constexpr int kThreeBitDelta[8] = {0, 1, 2, 3, kSkip, -3, -2, -1};

// One pass over at most maxPixels pixels at out.
class ThunderPass {
public:
    ThunderPass(uint8_t* out, int64_t maxPixels) : FOut(out), FMax(maxPixels) {}

    bool Full() const { return FCount >= FMax; }

    void Decode(uint8_t code) {
        switch (code >> 6) {
            case kRun:
                Run(code & 63);
                break;
            case kTwoBitDeltas:
                for (int shift = 4; shift >= 0; shift -= 2) Delta(kTwoBitDelta[(code >> shift) & 3]);
                break;
            case kThreeBitDeltas:
                Delta(kThreeBitDelta[(code >> 3) & 7]);
                Delta(kThreeBitDelta[code & 7]);
                break;
            default:
                Write(code);
                break;
        }
    }

private:
    void Write(int value) {
        if (Full()) return;
        FLast = value & 15;
        if ((FCount & 1) == 0) {
            *FOut = uint8_t(FLast << 4);
        } else {
            *FOut |= uint8_t(FLast);
            ++FOut;
        }
        ++FCount;
    }

    void Delta(int delta) {
        if (delta != kSkip) Write(FLast + delta);
    }

    // Repeats the last value n times; whole bytes of it where possible.
    void Run(int64_t n) {
        if (FCount & 1) {
            // Complete the half-filled byte first.
            *FOut |= uint8_t(FLast);
            FLast = *FOut++;
            ++FCount;
            --n;
        } else {
            FLast |= FLast << 4;
        }
        n = std::min(n, FMax - FCount);
        FCount += n;
        for (int64_t k = n; k > 0; k -= 2) *FOut++ = uint8_t(FLast);
        if (n & 1) {
            // The last byte holds one pixel only; the next pixel fills it.
            --FOut;
            *FOut &= 0xF0;
        }
        FLast &= 15;
    }

    uint8_t* FOut;
    int64_t FMax;
    int64_t FCount = 0;
    int FLast = 0;
};

}  // namespace

void TThunderDecoder::DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize,
                                  int64_t unpackedSize) {
    FShortOutput = -1;
    if (!source || !target || FWidth == 0) return;
    const uint8_t* in = source;
    const uint8_t* inEnd = source + std::max<int64_t>(packedSize, 0);
    int64_t filled = 0;  // bytes of the passes completed
    for (int64_t offset = 0; offset < unpackedSize && in < inEnd; offset += FWidth) {
        // A pass fills width bytes, fewer at the end of the output.
        const int64_t bytes = std::min<int64_t>(FWidth, unpackedSize - offset);
        ThunderPass pass(target + offset, 2 * bytes);
        while (in < inEnd && !pass.Full()) pass.Decode(*in++);
        if (pass.Full()) filled = offset + bytes;
    }
    if (filled < unpackedSize) FShortOutput = filled;
}

}  // namespace corvale
