#include "archive/ArcInflate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/ArcCrc.h"
#include "archive/ArcDfCodes.h"

namespace corvale {

namespace {

const char* const kUnit = "ArcInflate";

// Messages of invalid data.
const char* const SNoMoreDataReadBit = "no more compressed data in stream [TArcDfInBitStream.ReadBit]";
const char* const SNoMoreDataReadBits = "no more compressed data in stream [TArcDfInBitStream.ReadBits]";
const char* const SNoMoreDataDiscardBits = "no more compressed data in stream [TArcDfInBitStream.DiscardBits]";
const char* const SNoMoreDataReadBuffer = "no more compressed data in stream [TArcDfInBitStream.ReadBuffer]";
const char* const SInvalidBlockType = "starting new block, but invalid block type [Inflate]";
const char* const SStoredLength = "invalid stored block (length and NOT length do not match) [InflateStoredBlock]";
const char* const STooManyLiteralCodes = "count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]";
const char* const STooManyDistanceCodes = "count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]";
const char* const SCodeLenSymbol = "decoded a symbol not between 0 and 18 {ReadLitDistCodeLengths}";
const char* const SCodeLenRange = "decoded a code length out of range {ReadLitDistCodeLengths}";
const char* const SInvalidLength = "decoded an invalid length symbol: greater than 285 [DecodeData]";
const char* const SInvalidDistance = "decoded an invalid distance symbol: greater than 29 [DecodeData]";
const char* const SInvalidDistance64 = "decoded an invalid distance symbol: greater than 31 [DecodeData]";
// The cases without a check of their own.
const char* const SRepeatWithoutLength = "repeat of a code length with no previous length {ReadLitDistCodeLengths}";
const char* const SRepeatTooLong = "code length repeat runs past the count of codes {ReadLitDistCodeLengths}";
const char* const SOversubscribed = "code lengths describe more codes than their bits allow [InflateDynamicBlock]";
const char* const SNoDistanceCodes = "decoded a length symbol, but the block has no distance codes [DecodeData]";
const char* const SDistanceTooFar = "decoded a distance that reaches before the start of the output [DecodeData]";
const char* const SOutputTooLong = "decoded data is longer than its declared size [DecodeData]";

constexpr int kInputBlock = 16384;
constexpr int kStoredPiece = 16384;

// Ends decoding early without error: part size reached (what was decoded
// up to it is written) or progress stopped (nothing more is written).
struct TInflateStop {
    bool WriteRest;
};

// One decoding table entry: what the code stands for and how many bits it
// takes. A root entry whose Op has kLink points to a second-level table.
struct TEntry {
    uint16_t Value;  // literal byte, symbol, base value, or second-level table offset
    uint8_t Bits;    // code length; the root bits for a link; 0 for an unused index
    uint8_t Op;      // kLiteral, 1 + extra bits of a base value, kEnd, kInvalid, or kLink | table bits
};
constexpr uint8_t kLiteral = 0;
constexpr uint8_t kEnd = 32;
constexpr uint8_t kInvalid = 64;
constexpr uint8_t kLink = 128;

enum class TAlphabet { CodeLen, LitLen, Dist };

// A prefix code's decoding table: the entry of a code of length n stands at
// every index whose low n bits are the reversed code. Codes longer than the
// root bits continue in second-level tables so the root stays small.
class TArcDfDecodeHuffmanTree {
public:
    // False when the lengths describe more codes than their bits allow.
    bool Build(const uint8_t* lengths, int count, TAlphabet alphabet, bool deflate64, int maxRootBits) {
        int blCount[16] = {};
        FLongest = 0;
        for (int i = 0; i < count; ++i) {
            CORVALE_ARC_ASSERT(lengths[i] <= 15, "TArcDfDecodeHuffmanTree.Build: a code length is greater than 15");
            ++blCount[lengths[i]];
            FLongest = std::max<int>(FLongest, lengths[i]);
        }
        FHasCodes = FLongest > 0;
        int left = 1;
        for (int len = 1; len <= 15; ++len) {
            left = (left << 1) - blCount[len];
            if (left < 0) return false;
        }
        FRootBits = std::max(1, std::min(maxRootBits, FLongest));
        const TEntry invalid{0xFFFF, 0, kInvalid};
        FEntries.assign(size_t(1) << FRootBits, invalid);
        if (!FHasCodes) return true;

        const std::vector<uint16_t> codes = CanonicalReversedCodes(lengths, count);
        const uint32_t rootMask = (1u << FRootBits) - 1;
        // Second-level tables: one per root index shared by longer codes,
        // as wide as the longest of them needs.
        std::vector<uint8_t> subBits(size_t(1) << FRootBits, 0);
        for (int s = 0; s < count; ++s)
            if (lengths[s] > FRootBits) {
                uint8_t& b = subBits[codes[size_t(s)] & rootMask];
                b = uint8_t(std::max(int(b), lengths[s] - FRootBits));
            }
        for (uint32_t r = 0; r <= rootMask; ++r) {
            if (subBits[r] == 0) continue;
            FEntries[r] = TEntry{uint16_t(FEntries.size()), uint8_t(FRootBits), uint8_t(kLink | subBits[r])};
            FEntries.resize(FEntries.size() + (size_t(1) << subBits[r]), invalid);
        }
        for (int s = 0; s < count; ++s) {
            const int len = lengths[s];
            if (len == 0) continue;
            const TEntry e = EntryFor(s, len, alphabet, deflate64);
            const uint32_t code = codes[size_t(s)];
            if (len <= FRootBits) {
                for (uint32_t i = code; i <= rootMask; i += 1u << len) FEntries[i] = e;
            } else {
                const TEntry& link = FEntries[code & rootMask];
                const uint32_t size = 1u << (link.Op & 15);
                for (uint32_t i = code >> FRootBits; i < size; i += 1u << (len - FRootBits))
                    FEntries[link.Value + i] = e;
            }
        }
        return true;
    }

    TEntry Lookup(uint64_t bits) const {
        TEntry e = FEntries[bits & ((1u << FRootBits) - 1)];
        if (e.Op & kLink) e = FEntries[e.Value + ((bits >> FRootBits) & ((1u << (e.Op & 15)) - 1))];
        return e;
    }

    int Longest() const { return FLongest; }
    bool HasCodes() const { return FHasCodes; }

private:
    static TEntry EntryFor(int symbol, int len, TAlphabet alphabet, bool deflate64) {
        const uint8_t bits = uint8_t(len);
        switch (alphabet) {
            case TAlphabet::CodeLen:
                return {uint16_t(symbol), bits, kLiteral};
            case TAlphabet::LitLen:
                if (symbol < 256) return {uint16_t(symbol), bits, kLiteral};
                if (symbol == ArcDfEndOfBlock) return {uint16_t(symbol), bits, kEnd};
                if (symbol <= 285)
                    return {uint16_t(TArcDfTranslator::LengthBase(symbol, deflate64)), bits,
                            uint8_t(1 + TArcDfTranslator::LengthExtraBits(symbol, deflate64))};
                return {uint16_t(symbol), bits, kInvalid};
            case TAlphabet::Dist:
                if (symbol < (deflate64 ? 32 : 30))
                    return {uint16_t(TArcDfTranslator::DistanceBase(symbol)), bits,
                            uint8_t(1 + TArcDfTranslator::DistanceExtraBits(symbol))};
                return {uint16_t(symbol), bits, kInvalid};
        }
        return {0xFFFF, 0, kInvalid};
    }

    std::vector<TEntry> FEntries;
    int FRootBits = 1;
    int FLongest = 0;
    bool FHasCodes = false;
};

// The tables of the fixed codes, built once.
struct TFixedTables {
    TArcDfDecodeHuffmanTree LitLen, Dist;
    explicit TFixedTables(bool deflate64) {
        LitLen.Build(ArcDfFixedLitLenLengths, ArcDfFixedLitLenSymbols, TAlphabet::LitLen, deflate64, 10);
        Dist.Build(ArcDfFixedDistLengths, ArcDfDistSymbols, TAlphabet::Dist, deflate64, 8);
    }
};

const TFixedTables& FixedTables(bool deflate64) {
    static const TFixedTables plain(false), wide(true);
    return deflate64 ? wide : plain;
}

// Input bits least significant first, read from the source in blocks.
// Peeking past the end gives zero bits; consuming them is an error.
class TArcDfInBitStream {
public:
    explicit TArcDfInBitStream(TStream& source)
        : FSource(source), FStart(source.Position()), FBuf(kInputBlock + 8, 0) {}

    void Refill() {
        if (FPos + 8 <= FLen) {
            uint64_t w;
            std::memcpy(&w, &FBuf[FPos], 8);
            FBits |= w << FCount;
            FPos += (63 - FCount) >> 3;
            FCount |= 56;
            return;
        }
        while (FCount <= 56) {
            if (FPos == FLen && !ReadBlock()) return;
            FBits |= uint64_t(FBuf[FPos++]) << FCount;
            FCount += 8;
        }
    }

    uint64_t Bits() const { return FBits; }
    int Count() const { return FCount; }

    // The reader's state, for a decoding loop to keep in locals.
    struct TState {
        uint64_t Bits;
        int Count;
        size_t Pos;
    };
    TState Save() const { return {FBits, FCount, FPos}; }
    void Restore(const TState& s) {
        FBits = s.Bits;
        FCount = s.Count;
        FPos = s.Pos;
    }
    const uint8_t* Buffer() const { return FBuf.data(); }
    size_t Length() const { return FLen; }

    // Drops n bits already known to be there.
    void Drop(int n) {
        FBits >>= n;
        FCount -= n;
    }

    // Drops n bits, or fails with the operation's message when the data
    // has fewer.
    void Consume(int n, const char* message) {
        if (n > FCount) throw EArcInflateError(message);
        Drop(n);
    }

    uint32_t ReadBits(int n, const char* message = SNoMoreDataReadBits) {
        if (FCount < n) Refill();
        uint32_t v = uint32_t(FBits & ((uint64_t(1) << n) - 1));
        Consume(n, message);
        return v;
    }

    void AlignToByte() { Drop(FCount & 7); }

    // Whole bytes; the stream must be byte aligned.
    void ReadBuffer(uint8_t* dest, int count) {
        CORVALE_ARC_ASSERT((FCount & 7) == 0,
                           "TArcDfInBitStream.ReadBuffer. cannot read a buffer unless the stream is byte-aligned");
        // Check the whole count first so a short piece delivers nothing.
        if (int64_t(FCount / 8) + int64_t(FLen - FPos) < count) {
            FillForBuffer(count);
            if (int64_t(FCount / 8) + int64_t(FLen - FPos) < count) throw EArcInflateError(SNoMoreDataReadBuffer);
        }
        while (count > 0 && FCount > 0) {
            *dest++ = uint8_t(FBits);
            Drop(8);
            --count;
        }
        if (FCount == 0) FBits = 0;  // a refill may have left the next bytes above the count
        std::memcpy(dest, &FBuf[FPos], size_t(count));
        FPos += size_t(count);
    }

    // Bytes of the source used so far, the partly used last one included.
    int64_t Used() const { return FFetched - int64_t(FLen - FPos) - FCount / 8; }

    // Leaves the source right after the last byte used.
    void Release() { FSource.Seek(FStart + Used(), TSeekOrigin::soBeginning); }

private:
    bool ReadBlock() {
        if (FEof) return false;
        int64_t n = FSource.Read(FBuf.data(), kInputBlock);
        if (n <= 0) {
            FEof = true;
            return false;
        }
        FFetched += n;
        FPos = 0;
        FLen = size_t(n);
        return true;
    }

    // Keeps the unread bytes and appends more until count are there or the
    // source ends.
    void FillForBuffer(int count) {
        std::vector<uint8_t> keep(FBuf.begin() + long(FPos), FBuf.begin() + long(FLen));
        const size_t need = size_t(count) + kInputBlock;
        if (FBuf.size() < need + 8) FBuf.resize(need + 8, 0);
        std::copy(keep.begin(), keep.end(), FBuf.begin());
        FPos = 0;
        FLen = keep.size();
        while (!FEof && FLen < size_t(count)) {
            int64_t n = FSource.Read(&FBuf[FLen], int64_t(FBuf.size() - 8 - FLen));
            if (n <= 0) {
                FEof = true;
                break;
            }
            FFetched += n;
            FLen += size_t(n);
        }
    }

    TStream& FSource;
    const int64_t FStart;
    std::vector<uint8_t> FBuf;
    size_t FPos = 0, FLen = 0;
    int64_t FFetched = 0;
    bool FEof = false;
    uint64_t FBits = 0;
    int FCount = 0;
};

// Decoded bytes with the history matches copy from; full pieces go to the
// destination (or are only counted when testing).
class TArcDfOutputWindow {
public:
    TArcDfOutputWindow(TStream& dest, const TArcDeflateHelper& helper, TArcDfInBitStream& input)
        : FDest(dest),
          FHelper(helper),
          FInput(input),
          FFlushAt(helper.Options() & dfcUseDeflate64 ? 98304 : 65536),
          FAdler(helper.Options() & dfcUseAdler32),
          FTestOnly(helper.Options() & dfcTestOnly),
          FPartSize(helper.PartSize()),
          FOutputLimit(helper.OutputLimit()),
          FChecksum(FAdler ? ArcAdler32Init : ArcCrc32Init),
          // Room for a longest match started just before the flush point,
          // plus the slack of eight-byte copies.
          FBuf(size_t(FFlushAt) + (helper.Options() & dfcUseDeflate64 ? 65538 : 258) + 16, 0) {
        UpdateLimit();
    }

    uint8_t* Data() { return FBuf.data(); }
    size_t Pos() const { return FPos; }
    void SetPos(size_t pos) { FPos = pos; }
    // Decoding runs freely below this position.
    size_t Limit() const { return FLimit; }
    int64_t Total(size_t pos) const { return FFlushed + int64_t(pos); }

    // At the limit: fails beyond the output limit, stops at the part size,
    // else writes pieces until the position is below the flush point again
    // and reports progress. A Deflate64 match is longer than one piece, so
    // one piece is not always enough; what stays keeps a whole window.
    void ReachedLimit() {
        if (FOutputLimit >= 0 && Total(FPos) > FOutputLimit) throw EArcInflateError(SOutputTooLong);
        if (FPartSize > 0 && Total(FPos) >= FPartSize) throw TInflateStop{true};
        if (FPos >= FFlushAt) {
            while (FPos >= FFlushAt) Flush(kPiece);
            if (FHelper.OnProgress) {
                bool abort = false;
                const int64_t size = FHelper.StreamSize();
                int percent = size > 0 ? int(std::min<int64_t>(100, FInput.Used() * 100 / size)) : 0;
                FHelper.OnProgress(percent, abort);
                if (abort) throw TInflateStop{false};
            }
        }
        UpdateLimit();
    }

    // Writes everything decoded, up to the part size and the output limit.
    void FlushAll() {
        size_t n = FPos;
        if (FPartSize > 0 && Total(n) > FPartSize) n = size_t(FPartSize - FFlushed);
        if (FOutputLimit >= 0 && Total(n) > FOutputLimit) n = size_t(FOutputLimit - FFlushed);
        Flush(n);
    }

    bool BeyondOutputLimit() const { return FOutputLimit >= 0 && Total(FPos) > FOutputLimit; }

    uint32_t Checksum() const { return FAdler ? FChecksum : ~FChecksum; }
    int64_t Flushed() const { return FFlushed; }

private:
    static constexpr size_t kPiece = 32768;

    void Flush(size_t n) {
        if (n == 0) return;
        FChecksum = FAdler ? UpdateAdler32(FChecksum, FBuf.data(), n) : UpdateCrc32(FChecksum, FBuf.data(), n);
        if (!FTestOnly) FDest.WriteBuffer(FBuf.data(), int64_t(n));
        FFlushed += int64_t(n);
        std::memmove(FBuf.data(), FBuf.data() + n, FPos - n);
        FPos -= n;
    }

    // One byte past the output limit is let through, so that data ending
    // exactly at the limit still reads its end of block.
    void UpdateLimit() {
        FLimit = FFlushAt;
        if (FPartSize > 0) FLimit = size_t(std::min<int64_t>(int64_t(FLimit), FPartSize - FFlushed));
        if (FOutputLimit >= 0) FLimit = size_t(std::min<int64_t>(int64_t(FLimit), FOutputLimit + 1 - FFlushed));
    }

    TStream& FDest;
    const TArcDeflateHelper& FHelper;
    TArcDfInBitStream& FInput;
    const size_t FFlushAt;
    const bool FAdler, FTestOnly;
    const int64_t FPartSize, FOutputLimit;
    uint32_t FChecksum;
    std::vector<uint8_t> FBuf;
    size_t FPos = 0;
    size_t FLimit = 0;
    int64_t FFlushed = 0;
};

class TInflater {
public:
    TInflater(TArcDfInBitStream& in, TArcDfOutputWindow& out, bool deflate64)
        : FIn(in), FOut(out), FDeflate64(deflate64) {}

    void Run() {
        bool final;
        do {
            final = FIn.ReadBits(1, SNoMoreDataReadBit);
            switch (FIn.ReadBits(2)) {
                case 0:
                    InflateStoredBlock();
                    break;
                case 1: {
                    const TFixedTables& fixed = FixedTables(FDeflate64);
                    DecodeData(fixed.LitLen, fixed.Dist);
                    break;
                }
                case 2:
                    InflateDynamicBlock();
                    break;
                default:
                    throw EArcInflateError(SInvalidBlockType);
            }
        } while (!final);
    }

private:
    void InflateStoredBlock() {
        FIn.AlignToByte();
        const uint32_t len = FIn.ReadBits(16);
        const uint32_t nlen = FIn.ReadBits(16);
        if (nlen != (~len & 0xFFFF)) throw EArcInflateError(SStoredLength);
        uint32_t left = len;
        while (left > 0) {
            if (FOut.Pos() >= FOut.Limit()) FOut.ReachedLimit();
            const int n = int(std::min<size_t>({left, size_t(kStoredPiece), FOut.Limit() - FOut.Pos()}));
            FIn.ReadBuffer(FOut.Data() + FOut.Pos(), n);
            FOut.SetPos(FOut.Pos() + size_t(n));
            left -= uint32_t(n);
        }
    }

    void InflateDynamicBlock() {
        const int hlit = int(FIn.ReadBits(5)) + 257;
        const int hdist = int(FIn.ReadBits(5)) + 1;
        const int hclen = int(FIn.ReadBits(4)) + 4;
        if (hlit > 286) throw EArcInflateError(STooManyLiteralCodes);
        if (!FDeflate64 && hdist > 30) throw EArcInflateError(STooManyDistanceCodes);
        uint8_t clLengths[ArcDfCodeLenSymbols] = {};
        for (int i = 0; i < hclen; ++i) clLengths[ArcDfCodeLenOrder[i]] = uint8_t(FIn.ReadBits(3));
        TArcDfDecodeHuffmanTree clTree;
        if (!clTree.Build(clLengths, ArcDfCodeLenSymbols, TAlphabet::CodeLen, FDeflate64, 7))
            throw EArcInflateError(SOversubscribed);

        uint8_t lengths[ArcDfLitLenSymbols + ArcDfDistSymbols] = {};
        ReadLitDistCodeLengths(clTree, lengths, hlit + hdist);

        uint8_t litLengths[ArcDfLitLenSymbols] = {};
        std::memcpy(litLengths, lengths, size_t(hlit));
        uint8_t distLengths[ArcDfDistSymbols] = {};
        std::memcpy(distLengths, lengths + hlit, size_t(hdist));
        TArcDfDecodeHuffmanTree litTree, distTree;
        if (!litTree.Build(litLengths, ArcDfLitLenSymbols, TAlphabet::LitLen, FDeflate64, 10) ||
            !distTree.Build(distLengths, FDeflate64 ? 32 : 30, TAlphabet::Dist, FDeflate64, 8))
            throw EArcInflateError(SOversubscribed);
        DecodeData(litTree, distTree);
    }

    void ReadLitDistCodeLengths(const TArcDfDecodeHuffmanTree& tree, uint8_t* lengths, int total) {
        int i = 0;
        while (i < total) {
            FIn.Refill();
            const TEntry e = tree.Lookup(FIn.Bits());
            if (e.Value > 18) throw EArcInflateError(SCodeLenSymbol);
            if (e.Bits == 0 || e.Bits > tree.Longest()) throw EArcInflateError(SCodeLenRange);
            FIn.Consume(e.Bits, SNoMoreDataDiscardBits);
            const int symbol = e.Value;
            if (symbol < 16) {
                lengths[i++] = uint8_t(symbol);
                continue;
            }
            uint8_t value = 0;
            int repeat;
            if (symbol == 16) {
                if (i == 0) throw EArcInflateError(SRepeatWithoutLength);
                value = lengths[i - 1];
                repeat = 3 + int(FIn.ReadBits(2));
            } else if (symbol == 17) {
                repeat = 3 + int(FIn.ReadBits(3));
            } else {
                repeat = 11 + int(FIn.ReadBits(7));
            }
            if (i + repeat > total) throw EArcInflateError(SRepeatTooLong);
            std::memset(lengths + i, value, size_t(repeat));
            i += repeat;
        }
    }

    // The symbols of one block. The bit reader's state is kept in locals
    // here and handed back on every way out.
    void DecodeData(const TArcDfDecodeHuffmanTree& lit, const TArcDfDecodeHuffmanTree& dist) {
        uint8_t* const buf = FOut.Data();
        size_t pos = FOut.Pos();
        size_t limit = FOut.Limit();
        TArcDfInBitStream::TState st = FIn.Save();
        const uint8_t* in = FIn.Buffer();
        size_t inLength = FIn.Length();
        // At least 32 bits when the input has them: a code with its extra
        // bits never needs more.
        auto refill = [&]() {
            if (st.Count >= 32) return;
            if (st.Pos + 8 <= inLength) {
                uint64_t w;
                std::memcpy(&w, in + st.Pos, 8);
                st.Bits |= w << st.Count;
                st.Pos += size_t((63 - st.Count) >> 3);
                st.Count |= 56;
                return;
            }
            FIn.Restore(st);
            FIn.Refill();
            st = FIn.Save();
            in = FIn.Buffer();
            inLength = FIn.Length();
        };
        auto fail = [&](const char* message) {
            FIn.Restore(st);
            Fail(pos, message);
        };
        auto drop = [&st](int n) {
            st.Bits >>= n;
            st.Count -= n;
        };
        for (;;) {
            if (pos >= limit) {
                FIn.Restore(st);
                FOut.SetPos(pos);
                FOut.ReachedLimit();
                pos = FOut.Pos();
                limit = FOut.Limit();
            }
            refill();
            uint64_t bits = st.Bits;
            TEntry e = lit.Lookup(bits);
            if (e.Op == kLiteral) {
                if (e.Bits > st.Count) fail(SNoMoreDataDiscardBits);
                drop(e.Bits);
                buf[pos++] = uint8_t(e.Value);
                continue;
            }
            if (e.Op == kEnd) {
                if (e.Bits > st.Count) fail(SNoMoreDataDiscardBits);
                drop(e.Bits);
                break;
            }
            if (e.Op == kInvalid) fail(SInvalidLength);
            int n = e.Bits, extra = e.Op - 1;
            if (n + extra > st.Count) fail(SNoMoreDataDiscardBits);
            const int length = e.Value + int((bits >> n) & ((1u << extra) - 1));
            drop(n + extra);
            if (!dist.HasCodes()) fail(SNoDistanceCodes);

            refill();
            bits = st.Bits;
            e = dist.Lookup(bits);
            if (e.Op == kInvalid) fail(FDeflate64 ? SInvalidDistance64 : SInvalidDistance);
            n = e.Bits;
            extra = e.Op - 1;
            if (n + extra > st.Count) fail(SNoMoreDataDiscardBits);
            const int distance = e.Value + int((bits >> n) & ((1u << extra) - 1));
            drop(n + extra);
            if (distance > FOut.Total(pos)) fail(SDistanceTooFar);

            uint8_t* d = buf + pos;
            const uint8_t* s = d - distance;
            if (distance >= 8) {
                for (int i = 0; i < length; i += 8) std::memcpy(d + i, s + i, 8);
            } else {
                for (int i = 0; i < length; ++i) d[i] = s[i];
            }
            pos += size_t(length);
        }
        FIn.Restore(st);
        FOut.SetPos(pos);
    }

    [[noreturn]] void Fail(size_t pos, const char* message) {
        FOut.SetPos(pos);
        throw EArcInflateError(message);
    }

    TArcDfInBitStream& FIn;
    TArcDfOutputWindow& FOut;
    const bool FDeflate64;
};

}  // namespace

uint32_t Inflate(TStream& source, TStream& dest, TArcDeflateHelper* aHelper) {
    TArcDeflateHelper helper = aHelper ? *aHelper : TArcDeflateHelper();
    TArcDfInBitStream in(source);
    TArcDfOutputWindow out(dest, helper, in);
    TInflater inflater(in, out, helper.Options() & dfcUseDeflate64);
    auto finish = [&]() {
        in.Release();
        if (aHelper) {
            aHelper->SetInputSize(in.Used());
            aHelper->SetOutputSize(out.Flushed());
        }
    };
    bool stopped = false, writeRest = true;
    try {
        inflater.Run();
        if (out.BeyondOutputLimit()) throw EArcInflateError(SOutputTooLong);
    } catch (const TInflateStop& stop) {
        stopped = true;
        writeRest = stop.WriteRest;
    } catch (const EArcInflateError&) {
        // What was decoded before the bad data reaches the destination.
        out.FlushAll();
        finish();
        throw;
    }
    if (writeRest) out.FlushAll();
    finish();
    return stopped ? 0 : out.Checksum();
}

}  // namespace corvale
