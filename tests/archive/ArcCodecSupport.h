// Helpers of the deflate codec tests: running the codec and zlib on byte
// vectors, writing bit streams by hand, and reading the blocks and tokens of
// a stream, written independently of the codec.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "archive/ArcDeflate.h"
#include "archive/ArcInflate.h"
#include "tests/archive/ArcCorpus.h"

namespace corvale::test {

inline TMemoryStream StreamOf(const TBytes& data) {
    TMemoryStream s;
    if (!data.empty()) s.WriteBuffer(data.data(), int64_t(data.size()));
    s.SetPosition(0);
    return s;
}

inline TBytes BytesOf(const std::string& text) { return TBytes(text.begin(), text.end()); }

// The helper the archive writer prepares for a member.
inline TArcDeflateHelper PresetHelper(char letter) {
    TArcDeflateHelper h;
    h.SetPresetLetter('0');
    h.SetPresetLetter(letter);
    return h;
}

struct TDeflated {
    TBytes Bytes;
    uint32_t Checksum = 0;
};

inline TDeflated DeflateBytes(const TBytes& data, TArcDeflateHelper* helper) {
    TMemoryStream in = StreamOf(data), out;
    TDeflated r;
    r.Checksum = Deflate(in, out, helper);
    r.Bytes = out.Bytes();
    return r;
}

struct TInflated {
    TBytes Bytes;
    uint32_t Checksum = 0;
    std::string Error;  // message of EArcInflateError, "" when none
    int64_t SourcePosition = 0;
};

inline TInflated InflateBytes(const TBytes& stream, TArcDeflateHelper* helper = nullptr) {
    TMemoryStream in = StreamOf(stream), out;
    TInflated r;
    try {
        r.Checksum = Inflate(in, out, helper);
    } catch (const EArcInflateError& e) {
        r.Error = e.Message();
    }
    r.Bytes = out.Bytes();
    r.SourcePosition = in.Position();
    return r;
}

// zlib's raw inflate; returns false when zlib rejects the stream.
inline bool ZlibInflate(const TBytes& stream, size_t expectedSize, TBytes& out) {
    out.assign(expectedSize + 64, 0);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    bool ok = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return ok;
}

// Writes bits least significant first, as deflate streams are laid out.
class TBitWriter {
public:
    TBitWriter& Bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            if (FBit == 0) FBytes.push_back(0);
            FBytes.back() |= uint8_t(((value >> i) & 1) << FBit);
            FBit = (FBit + 1) & 7;
        }
        return *this;
    }
    // A prefix code, most significant bit first.
    TBitWriter& Code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) Bits((code >> i) & 1, 1);
        return *this;
    }
    TBitWriter& Align() {
        FBit = 0;
        return *this;
    }
    TBitWriter& Byte(uint8_t b) {
        Align();
        FBytes.push_back(b);
        return *this;
    }
    // A literal/length symbol in the fixed code.
    TBitWriter& Fixed(int symbol) {
        if (symbol < 144) return Code(uint32_t(0x30 + symbol), 8);
        if (symbol < 256) return Code(uint32_t(0x190 + symbol - 144), 9);
        if (symbol < 280) return Code(uint32_t(symbol - 256), 7);
        return Code(uint32_t(0xC0 + symbol - 280), 8);
    }
    const TBytes& Bytes() const { return FBytes; }

private:
    TBytes FBytes;
    int FBit = 0;
};

// A token of a deflate stream: a literal (Length 0) or a match.
struct TToken {
    int Literal = 0;
    int Length = 0;
    int Distance = 0;
    bool operator==(const TToken&) const = default;
};
inline TToken Lit(char c) { return {uint8_t(c), 0, 0}; }
inline TToken Match(int length, int distance) { return {0, length, distance}; }
inline std::ostream& operator<<(std::ostream& os, const TToken& t) {
    if (t.Length == 0) return os << "lit(" << t.Literal << ")";
    return os << "match(" << t.Length << "," << t.Distance << ")";
}

// One block of a stream as written: its type and, for coded blocks, its
// tokens; for stored blocks the stored bytes as literals.
struct TBlock {
    int Type = 0;
    bool Final = false;
    std::vector<TToken> Tokens;
};

// Reads a (plain) deflate stream into its blocks and tokens. Written
// separately from the codec, bit by bit, so that the tests can check which
// tokens the encoder chose.
class TTokenReader {
public:
    explicit TTokenReader(const TBytes& stream) : FIn(stream) {}

    std::vector<TBlock> Blocks() {
        std::vector<TBlock> blocks;
        bool final = false;
        while (!final && FPos < FIn.size() * 8) {
            TBlock block;
            block.Final = final = Bits(1);
            block.Type = int(Bits(2));
            if (block.Type == 0) {
                FPos = (FPos + 7) & ~size_t(7);
                uint32_t len = Bits(16);
                Bits(16);
                for (uint32_t i = 0; i < len; ++i) block.Tokens.push_back({int(Bits(8)), 0, 0});
            } else if (block.Type == 1) {
                std::vector<int> lit(288), dist(32, 5);
                for (int i = 0; i < 288; ++i) lit[size_t(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
                ReadTokens(TCode(lit), TCode(dist), block.Tokens);
            } else if (block.Type == 2) {
                int hlit = int(Bits(5)) + 257, hdist = int(Bits(5)) + 1, hclen = int(Bits(4)) + 4;
                static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
                std::vector<int> cl(19, 0);
                for (int i = 0; i < hclen; ++i) cl[size_t(kOrder[i])] = int(Bits(3));
                TCode clCode(cl);
                std::vector<int> lengths;
                while (int(lengths.size()) < hlit + hdist) {
                    int sym = clCode.Decode(*this);
                    if (sym < 16) lengths.push_back(sym);
                    else if (sym == 16) lengths.insert(lengths.end(), 3 + Bits(2), lengths.back());
                    else if (sym == 17) lengths.insert(lengths.end(), 3 + Bits(3), 0);
                    else lengths.insert(lengths.end(), 11 + Bits(7), 0);
                }
                ReadTokens(TCode({lengths.begin(), lengths.begin() + hlit}),
                           TCode({lengths.begin() + hlit, lengths.end()}), block.Tokens);
            } else {
                ADD_FAILURE() << "block type 3";
                break;
            }
            blocks.push_back(std::move(block));
        }
        return blocks;
    }

private:
    // A canonical prefix code decoded bit by bit.
    class TCode {
    public:
        explicit TCode(const std::vector<int>& lengths) {
            int code = 0;
            for (int len = 1; len <= 15; ++len) {
                for (size_t s = 0; s < lengths.size(); ++s)
                    if (lengths[s] == len) FCodes[{len, code++}] = int(s);
                code <<= 1;
            }
        }
        int Decode(TTokenReader& r) const {
            int code = 0;
            for (int len = 1; len <= 15; ++len) {
                code = (code << 1) | int(r.Bits(1));
                auto it = FCodes.find({len, code});
                if (it != FCodes.end()) return it->second;
            }
            ADD_FAILURE() << "no code";
            return 256;
        }

    private:
        std::map<std::pair<int, int>, int> FCodes;
    };

    void ReadTokens(const TCode& lit, const TCode& dist, std::vector<TToken>& out) {
        static const int kBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const int kExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        for (;;) {
            int sym = lit.Decode(*this);
            if (sym < 256) {
                out.push_back({sym, 0, 0});
                continue;
            }
            if (sym == 256 || sym > 285) return;
            int length = kBase[sym - 257] + int(Bits(kExtra[sym - 257]));
            int dsym = dist.Decode(*this);
            int dextra = dsym < 4 ? 0 : dsym / 2 - 1;
            int dbase = 1;
            for (int d = 0; d < dsym; ++d) dbase += 1 << (d < 4 ? 0 : d / 2 - 1);
            out.push_back({0, length, dbase + int(Bits(dextra))});
        }
    }

    uint32_t Bits(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            size_t byte = FPos >> 3;
            uint32_t bit = byte < FIn.size() ? (FIn[byte] >> (FPos & 7)) & 1 : 0;
            v |= bit << i;
            ++FPos;
        }
        return v;
    }

    const TBytes& FIn;
    size_t FPos = 0;
};

inline std::vector<TToken> AllTokens(const std::vector<TBlock>& blocks) {
    std::vector<TToken> all;
    for (const auto& b : blocks) all.insert(all.end(), b.Tokens.begin(), b.Tokens.end());
    return all;
}

// The token that starts at an input offset, or a token of length -1.
inline TToken TokenAt(const std::vector<TToken>& tokens, size_t offset) {
    size_t at = 0;
    for (const TToken& t : tokens) {
        if (at == offset) return t;
        at += t.Length == 0 ? 1 : size_t(t.Length);
        if (at > offset) break;
    }
    return {0, -1, 0};
}

}  // namespace corvale::test
