/*
 * Compresses a stream into Deflate or Deflate64 blocks and returns the checksum of the input.
 * Deflate either copies the input into stored blocks or runs the match search, where the input
 * window finds repeats, the token buffer collects literals and matches with their symbol counts,
 * and the block writer picks the cheapest enabled block kind once the buffer is full. Everything
 * goes through one bit stream, which must be finished after the last block. Stored blocks chosen
 * in the search path are read again from the source, so that path needs a source that can seek.
 */
#include "archive/ArcDeflate.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "archive/ArcCrc.h"
#include "archive/ArcDfCodes.h"

namespace corvale {

namespace {

const char* const kUnit = "ArcDeflate";
const char* const SOutputFailed = "could not write to the output atream [TArcDfInBitStream.obsEmptyBuffer]";

constexpr int kHashSize = 16384;
// The size must be a power of two for this mask to work. With 14 bits and a shift of 5 per byte, a
// byte is shifted out entirely after three further steps, so the hash depends on the latest three
// bytes alone.
constexpr int kHashMask = kHashSize - 1;
constexpr int kSlideAt = 16384;      // window start offset in the buffer that triggers a slide
constexpr int kStoredPiece = 65535;  // longest stored piece
constexpr int kNone = -1;

// Output bits least significant first, written to the destination in
// buffered pieces.
class TArcDfOutBitStream {
public:
    // The spare 8 bytes let WriteBits store four bytes at once before it checks for a full buffer:
    // starting at kBufSize - 1 it runs 3 bytes past kBufSize.
    explicit TArcDfOutBitStream(TStream& dest) : FDest(dest), FBuf(kBufSize + 8) {}

    // count is 0..32 and bits has no bit at or above count.
    void WriteBits(uint32_t bits, int count) {
        // Fewer than 32 bits are waiting between calls, so 32 more always fit in the 64-bit
        // accumulator. Writing 1 in one bit and then 2 in two bits leaves the value 5 with FCount
        // 3.
        FAcc |= uint64_t(bits) << FCount;
        FCount += count;
        if (FCount >= 32) {
            uint32_t lo = static_cast<uint32_t>(FAcc);
            FBuf[FPos] = uint8_t(lo);
            FBuf[FPos + 1] = uint8_t(lo >> 8);
            FBuf[FPos + 2] = uint8_t(lo >> 16);
            FBuf[FPos + 3] = uint8_t(lo >> 24);
            FPos += 4;
            FAcc >>= 32;
            FCount -= 32;
            if (FPos >= kBufSize) EmptyBuffer();
        }
    }

    void AlignToByte() {
        // Pads with zero bits up to the next byte: with 11 bits waiting, 5 are added and the loop
        // below stores two bytes.
        if (FCount & 7) WriteBits(0, 8 - (FCount & 7));
        while (FCount > 0) {
            FBuf[FPos++] = uint8_t(FAcc);
            FAcc >>= 8;
            FCount -= 8;
        }
        FCount = 0;
        if (FPos >= kBufSize) EmptyBuffer();
    }

    // Whole bytes; the stream must be byte aligned.
    void WriteBuffer(const uint8_t* data, size_t count) {
        CORVALE_ARC_ASSERT((FCount & 7) == 0, "TArcDfOutBitStream.WriteBuffer: must be byte aligned");
        // Whole bytes may still wait in the accumulator; they must reach the buffer first, or the
        // copied data would overtake them. This also leaves FPos below kBufSize, so each pass of
        // the loop copies at least one byte.
        AlignToByte();
        while (count > 0) {
            size_t n = std::min(count, kBufSize - FPos);
            std::memcpy(FBuf.data() + FPos, data, n);
            FPos += n;
            data += n;
            count -= n;
            if (FPos >= kBufSize) EmptyBuffer();
        }
    }

    // Must be called once the last block is written, since no destructor flushes; without it the
    // last buffered bytes would never reach the destination.
    void Finish() {
        AlignToByte();
        EmptyBuffer();
    }

    // Leaves out bits still in the accumulator, so the count is exact only after Finish or another
    // alignment.
    int64_t Written() const { return FWritten + int64_t(FPos); }

private:
    static constexpr size_t kBufSize = 65536;

    void EmptyBuffer() {
        if (FPos == 0) return;
        // A short write counts as a failure; the rest is not retried.
        if (FDest.Write(FBuf.data(), int64_t(FPos)) != int64_t(FPos)) throw EArcDeflateError(SOutputFailed);
        FWritten += int64_t(FPos);
        FPos = 0;
    }

    TStream& FDest;
    std::vector<uint8_t> FBuf;
    size_t FPos = 0;
    uint64_t FAcc = 0;
    int FCount = 0;
    int64_t FWritten = 0;
};

// The limits in force during one call.
struct TDfLimits {
    int Sufficient, Chain, Lazy;
};

void ReportProgress(TArcDeflateHelper& helper, int64_t done) {
    // The size check also guards the division below. The percentage is capped at 100 because the
    // source may hold more than the announced size.
    if (!helper.OnProgress || helper.StreamSize() <= 0) return;
    bool abort = false;  // compression always runs to its end
    helper.OnProgress(static_cast<int>(std::min<int64_t>(100, done * 100 / helper.StreamSize())), abort);
}

// The input with its history: a buffer that slides along the input, the
// hash heads and chains of every position inserted so far, and the checksum
// of everything read.
class TArcDfInputWindow {
public:
    TArcDfInputWindow(TStream& source, TArcDeflateHelper& helper, bool deflate64, bool adler)
        : FSource(source),
          FHelper(helper),
          FWindow(deflate64 ? 65536 : 32768),
          FMaxMatch(deflate64 ? 65536 : 258),
          FAdler(adler),
          FChecksum(adler ? ArcAdler32Init : ArcCrc32Init),
          // Room for a whole window, the slide distance and a full match
          // plus the bytes its last positions hash, so a search never sees
          // less than the input has.
          FBufSize(size_t(FWindow) + kSlideAt + size_t(FMaxMatch) + 16),
          FBuf(FBufSize + 16, 0),
          FHeads(kHashSize, kNone),
          FChains(size_t(FWindow), kNone) {
        Fill();
        // Primes the hash with the first two bytes, so that FindMatch at position 0 adds the third
        // and has a full three-byte hash.
        if (FEnd >= 2) FHash = ((uint32_t(FBuf[0]) << 5) ^ FBuf[1]) & kHashMask;
    }

    int64_t Current() const { return FCur; }
    int64_t Ahead() const { return FEnd - FCur; }
    // This is the size of the whole input only after the source has ended. That is so once Ahead
    // drops below 3, because until then the buffer keeps more than a full match ahead of the
    // current position.
    int64_t BytesRead() const { return FEnd; }
    uint8_t At(int64_t pos) const { return FBuf[size_t(pos - FOrigin)]; }
    // The CRC register is kept raw while reading and complemented only here; Adler-32 needs no
    // final step.
    uint32_t Checksum() const { return FAdler ? FChecksum : ~FChecksum; }

    // Inserts the current position into its hash chain and looks for a match
    // longer than pendingLength; returns its length (0 when none) and sets
    // distance.
    int FindMatch(int pendingLength, const TDfLimits& limits, int& distance) {
        const uint8_t* cur = &FBuf[size_t(FCur - FOrigin)];
        FHash = ((FHash << 5) ^ cur[2]) & kHashMask;
        const int32_t curRel = int32_t(FCur - FPosBase);
        // The old head is read before it is replaced; otherwise the search would start at the
        // current position itself, at distance 0.
        int32_t candidate = FHeads[FHash];
        FChains[size_t(curRel & (FWindow - 1))] = candidate;
        FHeads[FHash] = curRel;

        const int avail = int(std::min<int64_t>(FEnd - FCur, FMaxMatch));
        // Near the end of the input no match can be longer than what is left, so reaching that
        // length also ends the search.
        const int sufficient = std::min(limits.Sufficient, avail);
        // Starting from 2 makes the search accept only lengths of 3 or more, the shortest match
        // the format can hold.
        const int best = pendingLength > 0 ? pendingLength : 2;
        // Fewer bytes are left than the pending match covers, so nothing longer can exist. The
        // position is already in its chain by now, which Advance relies on.
        if (pendingLength > avail) return 0;
        // A pending match that is already good enough is worth only a quarter of the effort to
        // improve.
        const int chain = best >= sufficient ? limits.Chain / 4 : limits.Chain;
        // Matches may reach back one whole window at most: 32768 bytes, or 65536 for Deflate64.
        // Early in the input the limit is the first byte, so the value never becomes negative.
        const int32_t windowStart = int32_t(std::max<int64_t>(0, FCur - FWindow) - FPosBase);
        const uint8_t* base = FBuf.data() - (FOrigin - FPosBase);  // base[rel] is the byte at that position
        int found = 0;
        const int length =
            LongestMatch(base, FChains.data(), FWindow - 1, candidate, windowStart, curRel, avail, best, sufficient, chain, found);
        if (length >= 3 && length > pendingLength) {
            distance = found;
            return length;
        }
        return 0;
    }

    // Moves count positions forward, inserting each position passed that is
    // not inserted yet (the current one is when FindMatch ran there).
    void Advance(int count, bool currentInserted) {
        CORVALE_ARC_ASSERT(count >= 1 && count <= FEnd - FCur, "TArcDfInputWindow.Advance: seem to be advancing into the unknown");
        int64_t from = FCur + (currentInserted ? 1 : 0);
        int64_t to = std::min(FCur + count, FEnd - 2);  // the last two positions have no full hash
        // The hash rolls from byte to byte, so each position with three bytes left must pass
        // through here or FindMatch exactly once and in order. A skipped one would leave wrong
        // bytes in FHash for those that follow.
        for (int64_t p = from; p < to; ++p) {
            const size_t i = size_t(p - FOrigin);
            FHash = ((FHash << 5) ^ FBuf[i + 2]) & kHashMask;
            const int32_t rel = int32_t(p - FPosBase);
            FChains[size_t(rel & (FWindow - 1))] = FHeads[FHash];
            FHeads[FHash] = rel;
        }
        FCur += count;
        // For plain Deflate the first slide comes when the current position passes 32768 + 16384 =
        // 49152. Waiting that long keeps the cost of moving the buffer small per input byte.
        if (FCur - FWindow - FOrigin > kSlideAt) Slide();
    }

private:
    // Follows the hash chain from candidate for a match longer than best;
    // returns the best length with its distance in distance. Candidates are
    // compared only when their first two bytes and the two bytes ending at
    // the length to beat agree.
    static int LongestMatch(const uint8_t* base, const int32_t* chains, int mask, int32_t candidate,
                            int32_t windowStart, int32_t curRel, int avail, int best, int sufficient, int chain,
                            int& distance) {
        const uint8_t* cur = base + curRel;
        const uint16_t head2 = Load16(cur);
        uint16_t tail2 = Load16(cur + best - 1);
        // Positions are never negative, so "none" (-1) fails the window test.
        while (chain-- > 0 && candidate >= windowStart) {
            const uint8_t* c = base + candidate;
            // With best at 2 the two checks cover bytes 1 to 2 and 0 to 1, so a candidate that
            // merely shares the hash is dropped without a full comparison.
            if (Load16(c + best - 1) == tail2 && Load16(c) == head2) {
                // The candidate's bytes may run into the current ones, which the format allows: in
                // a run of equal bytes, distance 1 can give a match of full length.
                const int len = MatchLength(c, cur, avail);
                if (len > best) {
                    best = len;
                    distance = curRel - candidate;
                    // Since sufficient is at most avail, a match that uses up the input also stops
                    // here, before tail2 is loaded from beyond it.
                    if (best >= sufficient) break;
                    tail2 = Load16(cur + best - 1);
                }
            }
            const int32_t next = chains[candidate & mask];
            // A slot reused by a position a whole window later points
            // forward: nothing older is left in the window.
            if (next >= candidate) break;
            candidate = next;
        }
        return best;
    }

    static uint16_t Load16(const uint8_t* p) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }

    // Equal bytes from the start, compared eight at a time, up to limit.
    static int MatchLength(const uint8_t* a, const uint8_t* b, int limit) {
        int n = 0;
        while (n + 8 <= limit) {
            uint64_t x, y;
            std::memcpy(&x, a + n, 8);
            std::memcpy(&y, b + n, 8);
            // The lowest set bit lies in the first differing byte, given little-endian loads. If
            // byte 3 differs first, the bit number is between 24 and 31 and the shift gives 3.
            if (x != y) return n + (__builtin_ctzll(x ^ y) >> 3);
            n += 8;
        }
        while (n < limit && a[n] == b[n]) ++n;
        return n;
    }

    void Fill() {
        bool readSome = false;
        // Reads until the buffer is full, so a source that returns short pieces does not shorten
        // the look-ahead.
        while (!FEof && size_t(FEnd - FOrigin) < FBufSize) {
            size_t at = size_t(FEnd - FOrigin);
            int64_t n = FSource.Read(&FBuf[at], int64_t(FBufSize - at));
            // Zero or a negative count is taken as the end of the input, and FEof keeps the source
            // from being read again.
            if (n <= 0) {
                FEof = true;
                break;
            }
            // Each byte is summed once, as it arrives, so later slides and second reads for stored
            // blocks do not affect the checksum.
            FChecksum = FAdler ? UpdateAdler32(FChecksum, &FBuf[at], size_t(n)) : UpdateCrc32(FChecksum, &FBuf[at], size_t(n));
            FEnd += n;
            readSome = true;
        }
        // Clears what a slide may have left behind the end, so that loads reaching a little past
        // the last byte see zeros and not old input.
        if (FEof) std::memset(&FBuf[size_t(FEnd - FOrigin)], 0, FBuf.size() - size_t(FEnd - FOrigin));
        if (readSome) ReportProgress(FHelper, FEnd);
    }

    // Moves the window down to the buffer's start and reads more input.
    void Slide() {
        const int64_t windowStart = FCur - FWindow;
        const size_t shift = size_t(windowStart - FOrigin);
        // Source and target can overlap, hence memmove. Heads and chains need no change, since
        // they hold input positions and not buffer indexes.
        std::memmove(FBuf.data(), FBuf.data() + shift, size_t(FEnd - windowStart));
        // Must be set before Fill, which works out its write position from FOrigin.
        FOrigin = windowStart;
        Fill();
        // Stored positions are kept relative to a base that moves by whole
        // windows, so chain slots stay where they are; rebase long before
        // the 32-bit range runs out.
        if (FCur - FPosBase > (int64_t(1) << 30)) {
            // A whole number of windows leaves position & (FWindow - 1) unchanged. With a 32768
            // window and a relative position of 2^30 + 1, delta is 32767 windows and the new
            // relative position is 32769, so the full window stays at or above zero.
            const int64_t delta = ((FCur - FPosBase - FWindow) / FWindow) * FWindow;
            // Positions below delta lie outside the window already, so turning them into "none"
            // loses no usable match.
            auto rebase = [delta](int32_t& v) { v = v >= delta ? int32_t(v - delta) : kNone; };
            std::for_each(FHeads.begin(), FHeads.end(), rebase);
            std::for_each(FChains.begin(), FChains.end(), rebase);
            FPosBase += delta;
        }
    }

    TStream& FSource;
    TArcDeflateHelper& FHelper;
    const int FWindow;
    const int FMaxMatch;
    const bool FAdler;
    uint32_t FChecksum;
    const size_t FBufSize;
    std::vector<uint8_t> FBuf;
    std::vector<int32_t> FHeads, FChains;  // positions relative to FPosBase
    int64_t FPosBase = 0;
    int64_t FOrigin = 0;  // input offset of FBuf[0]
    int64_t FCur = 0;
    int64_t FEnd = 0;     // input offset after the last byte read
    bool FEof = false;
    uint32_t FHash = 0;
};

// One block's tokens with their symbol counts.
class TArcDfLZStream {
public:
    static constexpr int kMaxTokens = 32768;

    explicit TArcDfLZStream(bool deflate64) : FDeflate64(deflate64), FItems(kMaxTokens), FDists(kMaxTokens) {
        // The counters have their zero initializers by now, so Clear leaves the block start at 0
        // and only sets up the symbol counts.
        Clear();
    }

    // Each returns true when the token completed the block.
    bool AddLiteral(uint8_t b) {
        FItems[size_t(FCount)] = b;
        ++FLitLen[b];
        ++FLiterals;
        ++FCovered;
        return Added();
    }

    bool AddMatch(int length, int distance) {
        // Storing length - 1 lets the longest Deflate64 match, 65536, fit below the flag as
        // 0xFFFF. A length of 258 is stored as 0x10101.
        FItems[size_t(FCount)] = kMatchFlag | uint32_t(length - 1);
        FDists[size_t(FCount)] = uint16_t(distance - 1);
        ++FLitLen[size_t(TArcDfTranslator::LengthSymbol(length, FDeflate64))];
        int d = TArcDfTranslator::DistanceSymbol(distance);
        CORVALE_ARC_ASSERT(FDeflate64 || d < 30, "TArcDfLZStream.Encode: a Deflate64 distance symbol has been generated for Deflate");
        ++FDist[size_t(d)];
        ++FMatches;
        FCovered += length;
        return Added();
    }

    void Clear() {
        std::fill(std::begin(FLitLen), std::end(FLitLen), 0u);
        std::fill(std::begin(FDist), std::end(FDist), 0u);
        // EmitTokens ends each compressed block with this symbol once, so it must have a code and
        // be part of the cost even when the block has no tokens.
        FLitLen[ArcDfEndOfBlock] = 1;
        FCount = FLiterals = FMatches = 0;
        // The next block starts where this one ended, so this must come before FCovered is reset,
        // and Clear must come after the block is written.
        FStart += FCovered;
        FCovered = 0;
    }

    int Count() const { return FCount; }
    int64_t Covered() const { return FCovered; }
    int64_t Start() const { return FStart; }  // input offset of the block's first byte
    const uint32_t* LitLenCounts() const { return FLitLen; }
    const uint32_t* DistCounts() const { return FDist; }
    bool IsMatch(int i) const { return FItems[size_t(i)] & kMatchFlag; }
    int Literal(int i) const { return int(FItems[size_t(i)] & 0xFF); }
    int Length(int i) const { return int(FItems[size_t(i)] & 0xFFFF) + 1; }
    int Distance(int i) const { return int(FDists[size_t(i)]) + 1; }

private:
    static constexpr uint32_t kMatchFlag = 0x10000;

    bool Added() {
        ++FCount;
        // Every 8192 tokens a block with more literals than matches is closed early if it is
        // shrinking well. With 5000 literals and 3192 matches without extra distance bits the
        // estimate is 81496 bits, or 10187 bytes; if the tokens cover 40000 bytes, that is below
        // half and the block ends.
        if ((FCount & 8191) == 0 && FMatches < FLiterals) {
            int64_t bits = int64_t(FLiterals) * 8 + int64_t(FMatches) * 13;
            // Distance symbols 0 to 3 have no extra bits.
            for (int d = 4; d < ArcDfDistSymbols; ++d) bits += int64_t(FDist[d]) * TArcDfTranslator::DistanceExtraBits(d);
            if (bits / 8 < FCovered / 2) return true;
        }
        // The buffers hold 32768 tokens. Once this returns true the caller must call Clear before
        // adding another, or the next token would be stored past their end.
        return FMatches > 32767 || FCount > 32767;
    }

    const bool FDeflate64;
    std::vector<uint32_t> FItems;  // a literal byte, or the match flag with length - 1
    std::vector<uint16_t> FDists;  // distance - 1 of a match
    uint32_t FLitLen[ArcDfLitLenSymbols];
    uint32_t FDist[ArcDfDistSymbols];
    int FCount = 0, FLiterals = 0, FMatches = 0;
    int64_t FCovered = 0;
    int64_t FStart = 0;
};

// Writes the blocks of a compressed stream from the token buffer.
class TArcDfBlockWriter {
public:
    TArcDfBlockWriter(TArcDfOutBitStream& out, TStream& source, int64_t sourceStart, int32_t options)
        : FOut(out),
          FSource(source),
          FSourceStart(sourceStart),
          FDeflate64(options & dfcUseDeflate64),
          FUseStored(options & dfcCanUseStored),
          FUseStatic(options & dfcCanUseStatic),
          FUseDynamic(options & dfcCanUseDynamic) {}

    void EmitBlock(const TArcDfLZStream& lz, bool final) {
        const uint32_t* litCounts = lz.LitLenCounts();
        const uint32_t* distCounts = lz.DistCounts();
        // A kind that is not enabled keeps the largest cost and so cannot win against an enabled
        // one.
        int64_t staticCost = LLONG_MAX, dynamicCost = LLONG_MAX, storedCost = LLONG_MAX;
        const int kinds = int(FUseStored) + int(FUseStatic) + int(FUseDynamic);
        TDynamicCodes dyn;
        if (FUseDynamic) {
            // Needed even when dynamic is the only kind, since EmitDynamicBlock writes from these
            // tables; only the cost count can be skipped then.
            BuildDynamicCodes(litCounts, distCounts, dyn);
            if (kinds > 1) dynamicCost = DynamicBitCount(litCounts, distCounts, dyn);
        }
        if (FUseStatic && kinds > 1) staticCost = StaticBitCount(litCounts, distCounts);
        // The 4 extra bytes are the length and its complement: 100 covered bytes cost 832 bits.
        // The three header bits common to all kinds are in none of the costs.
        if (FUseStored && kinds > 1) storedCost = (lz.Covered() + 4) * 8;

        enum { kStored, kStatic, kDynamic } kind;
        // In the comparisons below a tie between static and dynamic goes to dynamic, and stored
        // wins only when strictly cheaper.
        if (kinds == 1) kind = FUseStored ? kStored : FUseStatic ? kStatic : kDynamic;
        else if (staticCost < dynamicCost) kind = storedCost < staticCost ? kStored : kStatic;
        else kind = storedCost < dynamicCost ? kStored : kDynamic;

        if (kind == kStored) EmitStoredBlocks(lz, final);
        else if (kind == kStatic) EmitStaticBlock(lz, final);
        else EmitDynamicBlock(lz, dyn, final);
    }

private:
    struct TDynamicCodes {
        std::vector<uint8_t> LitLen, Dist, CodeLen;
        // These are the numbers of lengths actually sent, after unused symbols at the end are cut
        // off; the block header stores them less 257, 1 and 4.
        int HLit = 0, HDist = 0, HCLen = 0;
        std::vector<TArcDfCodeLenItem> Runs;
        uint32_t CodeLenCounts[ArcDfCodeLenSymbols] = {};
    };

    void BuildDynamicCodes(const uint32_t* litCounts, const uint32_t* distCounts, TDynamicCodes& dyn) {
        dyn.LitLen = GenerateCodeLengths(std::vector<uint32_t>(litCounts, litCounts + ArcDfLitLenSymbols), 15);
        dyn.Dist = GenerateCodeLengths(std::vector<uint32_t>(distCounts, distCounts + ArcDfDistSymbols), 15);
        // Trimming stops at the end-of-block symbol at the latest, because its count is at least
        // 1. HLit therefore stays at 257 or more and fits the header's offset.
        dyn.HLit = ArcDfLitLenSymbols;
        while (dyn.HLit > 0 && dyn.LitLen[size_t(dyn.HLit - 1)] == 0) --dyn.HLit;
        // At least one distance length is sent, even when the block has no matches.
        dyn.HDist = ArcDfDistSymbols;
        while (dyn.HDist > 1 && dyn.Dist[size_t(dyn.HDist - 1)] == 0) --dyn.HDist;
        // Both sets of lengths are joined before run coding, so a run may cross from the literal
        // lengths into the distance lengths.
        std::vector<uint8_t> all(dyn.LitLen.begin(), dyn.LitLen.begin() + dyn.HLit);
        all.insert(all.end(), dyn.Dist.begin(), dyn.Dist.begin() + dyn.HDist);
        dyn.Runs = EncodeCodeLengths(all.data(), int(all.size()));
        for (const TArcDfCodeLenItem& r : dyn.Runs) ++dyn.CodeLenCounts[r.Symbol];
        // The limit here is 7 and not 15 because each of these lengths is sent in a 3-bit field.
        dyn.CodeLen = GenerateCodeLengths(
            std::vector<uint32_t>(dyn.CodeLenCounts, dyn.CodeLenCounts + ArcDfCodeLenSymbols), 7);
        dyn.HCLen = ArcDfCodeLenSymbols;
        while (dyn.HCLen > 4 && dyn.CodeLen[ArcDfCodeLenOrder[dyn.HCLen - 1]] == 0) --dyn.HCLen;
    }

    int64_t DynamicBitCount(const uint32_t* litCounts, const uint32_t* distCounts, const TDynamicCodes& dyn) const {
        // The 14 bits are the three count fields of 5, 5 and 4 bits. With HCLen at 18 the sum
        // starts at 68.
        int64_t bits = 3 * dyn.HCLen + 14;
        for (int i = 0; i < dyn.HCLen; ++i) {
            const int sym = ArcDfCodeLenOrder[i];
            const int64_t count = dyn.CodeLenCounts[sym];
            if (count == 0) continue;
            const int len = dyn.CodeLen[size_t(sym)];
            CORVALE_ARC_ASSERT(len > 0, "CalcDynamicBitCount: the index array of codelengths is corrupted");
            // These widths must agree with the repeat fields that EmitDynamicBlock writes, or the
            // comparison of block kinds would be off.
            const int extra = sym == 16 ? 2 : sym == 17 ? 3 : sym == 18 ? 7 : 0;
            bits += count * (len + extra);
        }
        for (int s = 0; s < ArcDfLitLenSymbols; ++s)
            if (litCounts[s] != 0)
                bits += int64_t(litCounts[s]) *
                        (dyn.LitLen[size_t(s)] + (s > 256 ? TArcDfTranslator::LengthExtraBits(s, FDeflate64) : 0));
        for (int d = 0; d < ArcDfDistSymbols; ++d)
            if (distCounts[d] != 0)
                bits += int64_t(distCounts[d]) * (dyn.Dist[size_t(d)] + TArcDfTranslator::DistanceExtraBits(d));
        return bits;
    }

    int64_t StaticBitCount(const uint32_t* litCounts, const uint32_t* distCounts) const {
        int64_t bits = 0;
        for (int s = 0; s < ArcDfLitLenSymbols; ++s) {
            const int64_t count = litCounts[s];
            if (count == 0) continue;
            // The lengths are those of the fixed code. Symbol 285, the last case, has 16 extra
            // bits in Deflate64 and none in Deflate, hence 24 against 8.
            if (s < 144) bits += count * 8;
            else if (s < 256) bits += count * 9;
            else if (s == 256) bits += count * 7;
            else if (s < 280) bits += count * (7 + TArcDfTranslator::LengthExtraBits(s, FDeflate64));
            else if (s < 285) bits += count * (8 + TArcDfTranslator::LengthExtraBits(s, FDeflate64));
            else bits += count * (FDeflate64 ? 24 : 8);
        }
        for (int d = 0; d < ArcDfDistSymbols; ++d)
            bits += int64_t(distCounts[d]) * (5 + TArcDfTranslator::DistanceExtraBits(d));
        return bits;
    }

    void EmitTokens(const TArcDfLZStream& lz, const uint8_t* litLens, const uint16_t* litCodes,
                    const uint8_t* distLens, const uint16_t* distCodes) {
        const int n = lz.Count();
        for (int i = 0; i < n; ++i) {
            if (!lz.IsMatch(i)) {
                const int b = lz.Literal(i);
                // Codes come with their bits reversed, because Huffman codes are sent from the top
                // bit down while WriteBits sends the lowest bit first.
                FOut.WriteBits(litCodes[b], litLens[b]);
                continue;
            }
            // In plain Deflate, length 14 at distance 10 becomes symbol 266 with one extra bit of
            // 1, then distance symbol 6 with two extra bits holding 1. The extra bits are plain
            // numbers and are not reversed.
            const int length = lz.Length(i), distance = lz.Distance(i);
            const int ls = TArcDfTranslator::LengthSymbol(length, FDeflate64);
            FOut.WriteBits(litCodes[ls], litLens[ls]);
            if (int extra = TArcDfTranslator::LengthExtraBits(ls, FDeflate64))
                FOut.WriteBits(uint32_t(length - TArcDfTranslator::LengthBase(ls, FDeflate64)), extra);
            const int ds = TArcDfTranslator::DistanceSymbol(distance);
            FOut.WriteBits(distCodes[ds], distLens[ds]);
            if (int extra = TArcDfTranslator::DistanceExtraBits(ds))
                FOut.WriteBits(uint32_t(distance - TArcDfTranslator::DistanceBase(ds)), extra);
        }
        FOut.WriteBits(litCodes[ArcDfEndOfBlock], litLens[ArcDfEndOfBlock]);
    }

    void EmitDynamicBlock(const TArcDfLZStream& lz, const TDynamicCodes& dyn, bool final) {
        FOut.WriteBits(final ? 1 : 0, 1);
        FOut.WriteBits(2, 2);
        FOut.WriteBits(uint32_t(dyn.HLit - 257), 5);
        FOut.WriteBits(uint32_t(dyn.HDist - 1), 5);
        FOut.WriteBits(uint32_t(dyn.HCLen - 4), 4);
        // The lengths go out in the format's own order, which puts rarely used symbols last so
        // that HCLen can cut them off.
        for (int i = 0; i < dyn.HCLen; ++i) FOut.WriteBits(dyn.CodeLen[ArcDfCodeLenOrder[i]], 3);
        const std::vector<uint16_t> clCodes = CanonicalReversedCodes(dyn.CodeLen.data(), ArcDfCodeLenSymbols);
        for (const TArcDfCodeLenItem& r : dyn.Runs) {
            FOut.WriteBits(clCodes[r.Symbol], dyn.CodeLen[r.Symbol]);
            // Repeat counts are sent less their minimum: 138 zeros under symbol 18 are written as
            // 127 in 7 bits.
            if (r.Symbol == 16) FOut.WriteBits(uint32_t(r.Repeat - 3), 2);
            else if (r.Symbol == 17) FOut.WriteBits(uint32_t(r.Repeat - 3), 3);
            else if (r.Symbol == 18) FOut.WriteBits(uint32_t(r.Repeat - 11), 7);
        }
        const std::vector<uint16_t> litCodes = CanonicalReversedCodes(dyn.LitLen.data(), ArcDfLitLenSymbols);
        const std::vector<uint16_t> distCodes = CanonicalReversedCodes(dyn.Dist.data(), ArcDfDistSymbols);
        EmitTokens(lz, dyn.LitLen.data(), litCodes.data(), dyn.Dist.data(), distCodes.data());
    }

    void EmitStaticBlock(const TArcDfLZStream& lz, bool final) {
        // Built on the first static block and then kept, since the fixed codes do not depend on
        // the data.
        static const std::vector<uint16_t> litCodes =
            CanonicalReversedCodes(ArcDfFixedLitLenLengths, ArcDfFixedLitLenSymbols);
        static const std::vector<uint16_t> distCodes = CanonicalReversedCodes(ArcDfFixedDistLengths, ArcDfDistSymbols);
        FOut.WriteBits(final ? 1 : 0, 1);
        FOut.WriteBits(1, 2);
        EmitTokens(lz, ArcDfFixedLitLenLengths, litCodes.data(), ArcDfFixedDistLengths, distCodes.data());
    }

    // The block's bytes, read again from the input, in stored pieces.
    void EmitStoredBlocks(const TArcDfLZStream& lz, bool final) {
        // The window has read ahead of this block, so the position must be put back afterwards, or
        // its next Fill would read the wrong bytes.
        const int64_t saved = FSource.Position();
        FSource.Seek(FSourceStart + lz.Start(), TSeekOrigin::soBeginning);
        std::vector<uint8_t> piece(kStoredPiece);
        int64_t remaining = lz.Covered();
        // Runs at least once, so an empty final block is still written. A block of 100000 bytes
        // becomes pieces of 65535 and 34465, and only the last can carry the final bit.
        do {
            const int n = int(std::min<int64_t>(remaining, kStoredPiece));
            remaining -= n;
            FOut.WriteBits(final && remaining == 0 ? 1 : 0, 1);
            FOut.WriteBits(0, 2);
            // The length field must start on a byte boundary, after the three header bits.
            FOut.AlignToByte();
            FOut.WriteBits(uint32_t(n), 16);
            FOut.WriteBits(uint32_t(~n & 0xFFFF), 16);
            FSource.ReadBuffer(piece.data(), n);
            FOut.WriteBuffer(piece.data(), size_t(n));
        } while (remaining > 0);
        FSource.Seek(saved, TSeekOrigin::soBeginning);
    }

    TArcDfOutBitStream& FOut;
    TStream& FSource;
    const int64_t FSourceStart;
    const bool FDeflate64, FUseStored, FUseStatic, FUseDynamic;
};

uint32_t DeflateStaticDynamic(TStream& source, TArcDfOutBitStream& out, TArcDeflateHelper& helper) {
    const int32_t options = helper.Options();
    const bool deflate64 = options & dfcUseDeflate64;
    // A setting of -1 means no limit.
    auto unlimited = [](int v) { return v == -1 ? INT_MAX : v; };
    // Without lazy matching every match of 4 or more is taken at once.
    TDfLimits limits{unlimited(helper.SufficientLength()), unlimited(helper.ChainLimit()),
                     (options & dfcUseLazyMatch) ? unlimited(helper.LazyLimit()) : 4};
    char preset = helper.PresetLetter();
    bool doublingChecked = false;

    // Must be taken before the window is built, because its constructor already reads from the
    // source.
    const int64_t sourceStart = source.Position();
    TArcDfInputWindow window(source, helper, deflate64, options & dfcUseAdler32);
    TArcDfLZStream lz(deflate64);
    TArcDfBlockWriter writer(out, source, sourceStart, options);
    // A block is written as soon as the token that fills it is added.
    auto added = [&](bool full) {
        if (full) {
            writer.EmitBlock(lz, false);
            // Clear follows the write at once, so the next token starts an empty block.
            lz.Clear();
        }
    };

    // A pending match starts one byte before the current position. It is held back for one step to
    // see whether the next byte starts a longer one.
    int pendingLength = 0, pendingDistance = 0;
    // FindMatch hashes three bytes, so the last one or two are handled after the loop.
    while (window.Ahead() >= 3) {
        // Data without zero bytes early on (text, mostly) gets the search
        // limits doubled, once.
        if (!doublingChecked && lz.Covered() == 1024) {
            doublingChecked = true;
            if (preset == 'n' && lz.LitLenCounts()[0] == 0) {
                limits.Sufficient *= 2;
                limits.Lazy *= 2;
                limits.Chain *= 2;
                preset = '?';
            }
        }
        int distance = 0;
        int length = window.FindMatch(pendingLength, limits, distance);
        if (length == 3 && distance > 4096) length = 0;  // costs more than three literals
        if (length > 0) {
            // The new match is longer, so the pending one shrinks to a literal of its first byte.
            // With 5 pending from position 100 and 7 found at 101, byte 100 becomes a literal and
            // the 7 is now pending.
            if (pendingLength > 0) added(lz.AddLiteral(window.At(window.Current() - 1)));
            pendingLength = length;
            pendingDistance = distance;
            window.Advance(1, true);
            if (pendingLength >= limits.Lazy) {
                added(lz.AddMatch(pendingLength, pendingDistance));
                // One byte of the match was passed above, so a length of 10 leaves 9 to go. The
                // current position has not been through FindMatch yet, hence false.
                window.Advance(pendingLength - 1, false);
                pendingLength = 0;
            }
        } else if (pendingLength > 0) {
            added(lz.AddMatch(pendingLength, pendingDistance));
            // Nothing longer was found, so the pending match stands. FindMatch has just inserted
            // the current position, and a second insertion would link it to itself.
            window.Advance(pendingLength - 1, true);
            pendingLength = 0;
        } else {
            added(lz.AddLiteral(window.At(window.Current())));
            window.Advance(1, true);
        }
    }
    if (pendingLength > 0) {
        // The loop ends with a match pending only when it was found with exactly three bytes left,
        // so it covers the input to its end and no literals remain.
        CORVALE_ARC_ASSERT(pendingLength == 3, "DeflateStaticDynamic: previous match should be length 3");
        added(lz.AddMatch(pendingLength, pendingDistance));
    } else {
        for (int64_t p = window.Current(); p < window.BytesRead(); ++p) added(lz.AddLiteral(window.At(p)));
    }
    // Written even when no tokens are left, as with empty input or when the last token filled a
    // block, because the stream must end with a block marked final.
    writer.EmitBlock(lz, true);
    helper.SetInputSize(window.BytesRead());
    return window.Checksum();
}

uint32_t DeflateStoredOnly(TStream& source, TArcDfOutBitStream& out, TArcDeflateHelper& helper) {
    const bool adler = helper.Options() & dfcUseAdler32;
    uint32_t checksum = adler ? ArcAdler32Init : ArcCrc32Init;
    // Without an announced size, everything from the current position to the end of the source is
    // taken.
    int64_t remaining = helper.StreamSize() > 0 ? helper.StreamSize() : source.Size() - source.Position();
    if (remaining < 0) remaining = 0;
    std::vector<uint8_t> piece(kStoredPiece);
    int64_t total = 0;
    bool last;
    do {
        const int want = int(std::min<int64_t>(remaining, kStoredPiece));
        int got = 0;
        // The source may return less than asked; only a read of zero or less ends the piece early.
        while (got < want) {
            int64_t n = source.Read(piece.data() + got, want - got);
            if (n <= 0) break;
            got += int(n);
        }
        remaining -= want;
        last = remaining == 0 || got < want;  // a source shorter than announced ends here
        checksum = adler ? UpdateAdler32(checksum, piece.data(), size_t(got)) : UpdateCrc32(checksum, piece.data(), size_t(got));
        total += got;
        // The output is byte aligned here, so one byte holds the final bit, the two zero type bits
        // and the padding. Empty input gives the bytes 01 00 00 FF FF.
        out.WriteBits(last ? 1 : 0, 8);
        out.WriteBits(uint32_t(got), 16);
        out.WriteBits(uint32_t(~got & 0xFFFF), 16);
        out.WriteBuffer(piece.data(), size_t(got));
        ReportProgress(helper, total);
    } while (!last);
    helper.SetInputSize(total);
    return adler ? checksum : ~checksum;
}

}  // namespace

uint32_t Deflate(TStream& source, TStream& dest, TArcDeflateHelper* aHelper) {
    // Works on a copy, so the caller's settings stay as they were; only the two sizes are handed
    // back at the end.
    TArcDeflateHelper helper = aHelper ? *aHelper : TArcDeflateHelper();
    CORVALE_ARC_ASSERT(helper.Options() & (dfcCanUseStored | dfcCanUseStatic | dfcCanUseDynamic),
                       "Deflate: aHelper.Options must enable some kind of archiving");
    TArcDfOutBitStream out(dest);
    uint32_t checksum;
    if ((helper.Options() & 7) == dfcCanUseStored) checksum = DeflateStoredOnly(source, out, helper);
    else checksum = DeflateStaticDynamic(source, out, helper);
    // Must come before Written is read, so that the reported output size includes the last partial
    // byte.
    out.Finish();
    if (aHelper) {
        aHelper->SetInputSize(helper.InputSize());
        aHelper->SetOutputSize(out.Written());
    }
    return checksum;
}

}  // namespace corvale
