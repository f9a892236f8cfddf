/*
 * Decodes shrunk, reduced and imploded ZIP data, and decrypts bytes with keys derived from a
 * password. Execute joins a bit reader to an output window, runs the decoder the method number
 * selects, then flushes and returns the CRC. Each decoder loops until the window is full, so the
 * declared size ends the output; input that runs dry first raises EArcBadData from the reader. The
 * decryptor stands apart from this path and must see its bytes in order, header first.
 */
#include "archive/ArcUnzipHelper.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "archive/ArcCrc.h"
#include "archive/ArcErrors.h"

namespace corvale {
namespace {

// One step of the CRC-32 register, as the encryption keys use it.
inline uint32_t CrcStep(uint32_t k, uint8_t c) { return (k >> 8) ^ ArcCrc32Table[(k ^ c) & 0xFF]; }

// Bits of the input, least significant bit of each byte first. Asking for
// bits past the end of the input is damaged data.
class TBitReader {
public:
    explicit TBitReader(TStream& input) : FInput(input), FBuffer(16384) {}

    uint32_t Bits(int count) {
        while (FCount < count) {
            if (FPos == FEnd) Fill();
            // At most 12 bits are held here, as the largest request is 13, so the 32-bit buffer
            // never holds more than 20.
            FBits |= uint32_t(FBuffer[FPos++]) << FCount;
            FCount += 8;
        }
        uint32_t v = FBits & ((1u << count) - 1);
        FBits >>= count;
        FCount -= count;
        return v;
    }

private:
    void Fill() {
        FEnd = size_t(std::max<int64_t>(0, FInput.Read(FBuffer.data(), int64_t(FBuffer.size()))));
        FPos = 0;
        if (FEnd == 0) throw EArcBadData();
    }

    TStream& FInput;
    std::vector<uint8_t> FBuffer;
    size_t FPos = 0, FEnd = 0;
    uint32_t FBits = 0;
    int FCount = 0;
};

// The output with its history: a 64 KiB ring, written out in 32 KiB pieces,
// counted and summed; nothing is produced past the uncompressed size.
class TOutWindow {
public:
    TOutWindow(TStream& output, uint32_t limit) : FOutput(output), FLimit(limit), FRing(kRingSize, 0) {}

    bool Full() const { return FTotal >= FLimit; }
    void Put(uint8_t b) {
        if (Full()) return;
        FRing[FTotal & kMask] = b;
        ++FTotal;
        // Flushing here keeps the 64 KiB ring from wrapping over unwritten bytes. Flushed bytes
        // stay in it as history, and the longest distance a decoder can ask for is 8192.
        if (FTotal - FFlushed >= kPiece) Flush();
    }
    // Copies length bytes from distance back; bytes before the start are 0.
    void Copy(uint32_t distance, uint32_t length) {
        // Byte by byte, since source and destination may overlap: after "A", distance 1 and length
        // 4 read each byte just put and give "AAAA".
        for (uint32_t i = 0; i < length && !Full(); ++i)
            Put(FTotal >= distance ? FRing[(FTotal - distance) & kMask] : 0);
    }
    void Flush() {
        while (FFlushed < FTotal) {
            size_t start = FFlushed & kMask;
            size_t n = std::min<uint64_t>(FTotal - FFlushed, kRingSize - start);
            FCrc = UpdateCrc32(FCrc, FRing.data() + start, n);
            FOutput.WriteBuffer(FRing.data() + start, int64_t(n));
            FFlushed += n;
        }
    }
    uint32_t Crc() const { return ~FCrc; }

private:
    static constexpr size_t kRingSize = 65536, kMask = kRingSize - 1, kPiece = 32768;
    TStream& FOutput;
    uint64_t FLimit, FTotal = 0, FFlushed = 0;
    std::vector<uint8_t> FRing;
    uint32_t FCrc = ArcCrc32Init;
};

// ---- shrink: LZW with partial clearing ----------------------------------------

void Unshrink(TBitReader& in, TOutWindow& out) {
    constexpr int kMaxCode = 8191, kControl = 256, kFirstFree = 257;
    std::vector<int16_t> prefix(kMaxCode + 1, -1);  // -1: a free code (or a byte)
    std::vector<uint8_t> suffix(kMaxCode + 1, 0), first(kMaxCode + 1, 0);
    std::vector<bool> used(kMaxCode + 1, false);
    for (int c = 0; c < 256; ++c) used[size_t(c)] = true, suffix[size_t(c)] = first[size_t(c)] = uint8_t(c);
    std::vector<uint8_t> stack(kMaxCode + 2);

    int codeSize = 9, previous = -1, nextFree = kFirstFree;
    auto advanceFree = [&] {
        while (nextFree <= kMaxCode && used[size_t(nextFree)]) ++nextFree;
    };
    while (!out.Full()) {
        int code = int(in.Bits(codeSize));
        if (code == kControl) {
            int control = int(in.Bits(codeSize));
            if (control == 1) {
                // The data itself says when codes widen, from 9 up to 13 bits; 13 bits reach
                // exactly 8191, so a code can't index past the tables.
                if (++codeSize > 13) throw EArcBadData();
            } else if (control == 2) {
                // Free every code that is not the prefix of another one.
                std::vector<bool> isPrefix(kMaxCode + 1, false);
                // Prefixes are marked before anything is freed, so one clearing removes only the
                // ends of chains: if 258 extends 257 and nothing extends 258, only 258 goes.
                for (int c = kFirstFree; c <= kMaxCode; ++c)
                    if (used[size_t(c)] && prefix[size_t(c)] >= kFirstFree) isPrefix[size_t(prefix[size_t(c)])] = true;
                for (int c = kFirstFree; c <= kMaxCode; ++c)
                    if (used[size_t(c)] && !isPrefix[size_t(c)]) used[size_t(c)] = false;
                // Freed codes are handed out again from the lowest up; previous is kept, so the
                // next code still defines a string.
                nextFree = kFirstFree;
                advanceFree();
            } else {
                throw EArcBadData();
            }
            continue;
        }
        if (previous < 0) {
            if (code > 255) throw EArcBadData();
            out.Put(uint8_t(code));
            previous = code;
            continue;
        }
        uint8_t firstByte;
        // A code may arrive just before its own definition: after "A", code 257 means the previous
        // string plus that string's first byte, "AA", so the byte comes from previous.
        if (used[size_t(code)])
            firstByte = first[size_t(code)];
        else if (code == nextFree && nextFree <= kMaxCode)
            firstByte = first[size_t(previous)];  // the string being defined now
        else
            throw EArcBadData();
        if (nextFree <= kMaxCode) {
            // The previous code may itself have been freed and be the free
            // code: its string is gone, which no encoder can have meant.
            if (nextFree == previous) throw EArcBadData();
            prefix[size_t(nextFree)] = int16_t(previous);
            suffix[size_t(nextFree)] = firstByte;
            first[size_t(nextFree)] = first[size_t(previous)];
            used[size_t(nextFree)] = true;
            advanceFree();
        }
        // Expand the code's string backwards through its prefixes.
        size_t n = 0;
        for (int c = code;; c = prefix[size_t(c)]) {
            // An entry may name a prefix that was freed and later redefined in terms of the entry
            // itself; this limit ends such a loop.
            if (n == stack.size()) throw EArcBadData();
            stack[n++] = suffix[size_t(c)];
            if (c < 256) break;
        }
        while (n > 0 && !out.Full()) out.Put(stack[--n]);
        previous = code;
    }
}

// ---- reduce: follower sets and DLE-coded copies ------------------------------

void Unreduce(TBitReader& in, TOutWindow& out, int factor) {
    std::array<std::array<uint8_t, 32>, 256> followers{};
    std::array<int, 256> count{};
    // The sets come for byte 255 first and 0 last, each a 6-bit count and that many bytes. They
    // are read even when no output is expected.
    for (int x = 255; x >= 0; --x) {
        count[size_t(x)] = int(in.Bits(6));
        if (count[size_t(x)] > 32) throw EArcBadData();
        for (int i = 0; i < count[size_t(x)]; ++i) followers[size_t(x)][size_t(i)] = uint8_t(in.Bits(8));
    }
    auto indexBits = [](int n) {
        int bits = 1;
        while ((1 << bits) < n) ++bits;
        // One follower still costs a 1-bit index; 3 take 2 bits and 32 take 5.
        return n == 0 ? 0 : bits;
    };

    const int lengthBits = 8 - factor;
    const uint32_t lengthMask = (1u << lengthBits) - 1;
    constexpr uint8_t kDLE = 144;
    uint8_t last = 0;
    int state = 0;
    uint32_t v = 0, length = 0;
    while (!out.Full()) {
        uint8_t b;
        int n = count[last];
        // An empty set has no flag bit in the input, so the test on n must come first; reading a
        // bit there would shift all that follows.
        if (n == 0 || in.Bits(1) == 1) {
            b = uint8_t(in.Bits(8));
        } else {
            uint32_t index = in.Bits(indexBits(n));
            if (int(index) >= n) throw EArcBadData();
            b = followers[last][index];
        }
        // The next set is chosen by the byte just decoded, whatever its role, so the bytes of a
        // copy sequence count too.
        last = b;
        switch (state) {
            case 0:
                if (b == kDLE)
                    state = 1;
                else
                    out.Put(b);
                break;
            case 1:
                if (b == 0) {
                    out.Put(kDLE);
                    state = 0;
                } else {
                    v = b;
                    length = v & lengthMask;
                    state = length == lengthMask ? 2 : 3;
                }
                break;
            case 2:
                length += b;
                state = 3;
                break;
            default:
                // With factor 1 there are 7 length bits: v = 0x85 gives length 5 and high distance
                // 1, so b = 9 copies 8 bytes from 266 back.
                out.Copy((v >> lengthBits) * 256 + b + 1, length + 3);
                state = 0;
                break;
        }
    }
}

// ---- implode: sliding dictionary with Shannon-Fano trees ----------------------

class TShannonFanoTree {
public:
    // Reads the run-coded code lengths of `values` values and assigns codes.
    TShannonFanoTree(TBitReader& in, int values) : FByLength(17) {
        std::vector<int> lengths;
        int runs = int(in.Bits(8)) + 1;
        for (int r = 0; r < runs; ++r) {
            uint32_t b = in.Bits(8);
            // The low four bits hold the length less 1, the high four the repeat less 1: 0x23 is
            // three values of length 4.
            int length = int(b & 0x0F) + 1, repeat = int(b >> 4) + 1;
            if (int(lengths.size()) + repeat > values) throw EArcBadData();
            lengths.insert(lengths.end(), size_t(repeat), length);
        }
        if (int(lengths.size()) != values) throw EArcBadData();

        // Values by length, equal lengths in increasing value order; codes are
        // handed out walking that list backwards.
        std::vector<int> order(static_cast<size_t>(values));
        for (int i = 0; i < values; ++i) order[size_t(i)] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](int a, int b) { return lengths[size_t(a)] < lengths[size_t(b)]; });
        // Codes are built left-aligned in 16 bits, longest first, each raised by the step of the
        // code before it. Lengths 1, 2, 2 for values 0 to 2 give value 2 the code 00, value 1 the
        // code 01 and value 0 the code 1.
        uint32_t code = 0, step = 0;
        int previousLength = 0;
        for (int k = values - 1; k >= 0; --k) {
            int value = order[size_t(k)], length = lengths[size_t(value)];
            code += step;
            if (length != previousLength) {
                step = 1u << (16 - length);
                previousLength = length;
            }
            uint32_t bits = (code >> (16 - length)) & ((1u << length) - 1);
            FByLength[size_t(length)].push_back({bits, value});
        }
        for (auto& codes : FByLength) std::sort(codes.begin(), codes.end());
    }

    // Reads one code, its most significant bit first.
    int Decode(TBitReader& in) const {
        uint32_t code = 0;
        for (int length = 1; length <= 16; ++length) {
            code = (code << 1) | in.Bits(1);
            const auto& codes = FByLength[size_t(length)];
            auto it = std::lower_bound(codes.begin(), codes.end(), std::pair<uint32_t, int>{code, -1});
            if (it != codes.end() && it->first == code) return it->second;
        }
        throw EArcBadData();
    }

private:
    std::vector<std::vector<std::pair<uint32_t, int>>> FByLength;
};

void Explode(TBitReader& in, TOutWindow& out, uint16_t flags) {
    const bool eightK = flags & 0x0002, threeTrees = flags & 0x0004;
    const int lowBits = eightK ? 7 : 6;
    const uint32_t minimum = threeTrees ? 3 : 2;
    std::unique_ptr<TShannonFanoTree> literals;
    if (threeTrees) literals = std::make_unique<TShannonFanoTree>(in, 256);
    // The constructors consume input, so the trees must be built in this order: literals if
    // present, lengths, distances.
    TShannonFanoTree lengths(in, 64), distances(in, 64);
    while (!out.Full()) {
        if (in.Bits(1) == 1) {
            out.Put(uint8_t(literals ? literals->Decode(in) : int(in.Bits(8))));
        } else {
            uint32_t low = in.Bits(lowBits);
            // The low bits come first in the input, then the distance code: with 7 low bits, code
            // 2 and low 5 give 2 * 128 + 5 + 1 = 262.
            uint32_t distance = ((uint32_t(distances.Decode(in)) << lowBits) | low) + 1;
            uint32_t length = uint32_t(lengths.Decode(in));
            if (length == 63) length += in.Bits(8);
            out.Copy(distance, length + minimum);
        }
    }
}

}  // namespace

// ---- TArcZipDecryptor ---------------------------------------------------------

TArcZipDecryptor::TArcZipDecryptor(const std::string& password) : FKeys{0x12345678u, 0x23456789u, 0x34567890u} {
    for (char ch : password) UpdateKeys(static_cast<uint8_t>(ch));
}

void TArcZipDecryptor::UpdateKeys(uint8_t c) {
    FKeys[0] = CrcStep(FKeys[0], c);
    // Uses the new FKeys[0], and FKeys[2] below uses the new FKeys[1], so the three updates can't
    // be reordered.
    FKeys[1] = (FKeys[1] + (FKeys[0] & 0xFF)) * 134775813u + 1;
    FKeys[2] = CrcStep(FKeys[2], uint8_t(FKeys[1] >> 24));
}

uint8_t TArcZipDecryptor::Decrypt(uint8_t c) {
    uint32_t t = (FKeys[2] | 2) & 0xFFFF;
    uint8_t plain = uint8_t(c ^ uint8_t((t * (t ^ 1)) >> 8));
    // The keys advance on the plain byte, not the encrypted one, so each byte depends on those
    // before it and none can be skipped.
    UpdateKeys(plain);
    return plain;
}

bool TArcZipDecryptor::CheckHeader(const uint8_t header[12], uint8_t checkByte) {
    uint8_t last = 0;
    // All 12 bytes go through even though one is compared, which leaves the keys ready for the
    // first data byte.
    for (int i = 0; i < 12; ++i) last = Decrypt(header[i]);
    return last == checkByte;
}

// ---- TArcUnzipHelper ----------------------------------------------------------

uint32_t TArcUnzipHelper::Execute() {
    TBitReader in(FInput);
    TOutWindow out(FOutput, FSize);
    try {
        if (FMethod == ZipMethodShrunk)
            Unshrink(in, out);
        else if (FMethod >= ZipMethodReduced1 && FMethod <= ZipMethodReduced4)
            Unreduce(in, out, FMethod - 1);
        else if (FMethod == ZipMethodImploded)
            Explode(in, out, FFlags);
        else
            throw EArcZipInvalidMethod();
    } catch (...) {
        out.Flush();  // what was decoded before the damage is kept
        throw;
    }
    // Writes the tail shorter than 32 KiB that Put left pending; the CRC covers flushed bytes
    // only, so it is complete only after this.
    out.Flush();
    return out.Crc();
}

}  // namespace corvale
