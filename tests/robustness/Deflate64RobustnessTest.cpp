// Deflate64 matches are longer than the piece the decoder writes out at a
// time. Streams of the longest matches, placed around the point where the
// output window is written out, decode to the right bytes without touching
// memory outside the window; under the sanitizers any overrun shows. The
// same streams as ZIP members extract, or fail as damaged members do.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/ArcCrc.h"
#include "archive/ArcInflate.h"
#include "archive/ArcZipKit.h"
#include "archive/ZipTestSupport.h"
#include "platform/Files.h"
#include "tests/archive/ArcCodecSupport.h"

namespace corvale {
namespace {

using namespace test;

constexpr int kFixed = 1, kDynamic = 2, kStored = 0;

struct TPlainBlock {
    int Type = kFixed;
    std::vector<TToken> Tokens;  // coded blocks
    TBytes Stored;               // stored blocks
};

// Deflate64 distance codes: base and extra bits.
int DistanceSymbol(int distance, int& extra, int& base) {
    static const int kBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,
                                  49,   65,   97,   129,  193,  257,   385,   513,   769,   1025,  1537,
                                  2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
    int s = 31;
    while (kBase[s] > distance) --s;
    extra = s < 4 ? 0 : s / 2 - 1;
    base = kBase[s];
    return s;
}

// A raw Deflate64 stream of the blocks, the last one final. Every match is
// written with length symbol 285 (3 + 16 extra bits). Dynamic blocks give
// all 286 literal/length symbols 9 bits and all 32 distance symbols 5 bits.
TBytes Deflate64Stream(const std::vector<TPlainBlock>& blocks) {
    TBitWriter w;
    for (size_t b = 0; b < blocks.size(); ++b) {
        const TPlainBlock& block = blocks[b];
        w.Bits(b + 1 == blocks.size(), 1).Bits(uint32_t(block.Type), 2);
        if (block.Type == kStored) {
            w.Align().Bits(uint32_t(block.Stored.size()), 16).Bits(uint32_t(~block.Stored.size()) & 0xFFFF, 16);
            for (uint8_t c : block.Stored) w.Byte(c);
            continue;
        }
        const bool dynamic = block.Type == kDynamic;
        if (dynamic) {
            // Code-length code: symbols 5 and 9 of length 1.
            w.Bits(286 - 257, 5).Bits(32 - 1, 5).Bits(15 - 4, 4);
            static const int kOrder[15] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13};
            for (int sym : kOrder) w.Bits(sym == 5 || sym == 9 ? 1 : 0, 3);
            for (int i = 0; i < 286; ++i) w.Code(1, 1);  // 9 (code 1)
            for (int i = 0; i < 32; ++i) w.Code(0, 1);   // 5 (code 0)
        }
        auto lit = [&](int symbol) {
            if (dynamic)
                w.Code(uint32_t(symbol), 9);
            else
                w.Fixed(symbol);
        };
        for (const TToken& t : block.Tokens) {
            if (t.Length == 0) {
                lit(t.Literal);
                continue;
            }
            lit(285);
            w.Bits(uint32_t(t.Length - 3), 16);
            int extra = 0, base = 0;
            const int ds = DistanceSymbol(t.Distance, extra, base);
            w.Code(uint32_t(ds), 5);
            if (extra) w.Bits(uint32_t(t.Distance - base), extra);
        }
        lit(256);
    }
    return w.Bytes();
}

// What the blocks decode to, worked out token by token.
TBytes Expected(const std::vector<TPlainBlock>& blocks) {
    TBytes out;
    for (const TPlainBlock& block : blocks) {
        out.insert(out.end(), block.Stored.begin(), block.Stored.end());
        for (const TToken& t : block.Tokens) {
            if (t.Length == 0) {
                out.push_back(uint8_t(t.Literal));
                continue;
            }
            for (int i = 0; i < t.Length; ++i) out.push_back(out[out.size() - size_t(t.Distance)]);
        }
    }
    return out;
}

std::vector<TToken> RandomLiterals(size_t n, uint32_t seed) {
    std::vector<TToken> tokens;
    for (uint8_t b : RandomBytes(n, seed)) tokens.push_back({b, 0, 0});
    return tokens;
}

using TTokens = std::vector<TToken>;

TTokens operator+(TTokens a, const TTokens& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<TToken> Repeat(int n, TToken t) { return std::vector<TToken>(size_t(n), t); }

struct TStreamCase {
    std::string Name;
    std::vector<TPlainBlock> Blocks;
};

// The window is written out once 98304 bytes are decoded; a longest match is
// 65538 bytes.
std::vector<TStreamCase> Cases() {
    const TToken longest1 = Match(65538, 1);
    std::vector<TStreamCase> cases = {
        {"one literal, four longest matches", {{kFixed, TTokens{Lit('A')} + Repeat(4, longest1), {}}}},
        {"the same with dynamic codes", {{kDynamic, TTokens{Lit('A')} + Repeat(4, longest1), {}}}},
        // 1 + 65538 + 32764 = 98303: the next match starts one byte before
        // the flush point and ends 65537 bytes past it.
        {"longest matches from one byte below the flush point",
         {{kFixed, TTokens{Lit('A'), longest1, Match(32764, 1)} + Repeat(6, Match(65538, 1)), {}}}},
        {"longest matches from exactly the flush point",
         {{kFixed, TTokens{Lit('A'), longest1, Match(32765, 1)} + Repeat(6, longest1), {}}}},
        // Distinct bytes far back: a wrong history would change the output.
        {"matches reaching a whole window back after long ones",
         {{kDynamic,
           RandomLiterals(70000, 5) + Repeat(3, Match(65538, 65536)) + RandomLiterals(100, 6) +
               TTokens{Match(65538, 49153), Match(65538, 65535), Match(40000, 7), Match(65538, 65536)},
           {}}}},
        {"a stored block after a long match",
         {{kFixed, {Lit('x'), longest1, Match(32764, 1)}, {}},
          {kStored, {}, RandomBytes(60000, 7)},
          {kFixed, Repeat(3, Match(65538, 60000)), {}}}},
    };
    // Random mixes of literals and long matches, all in range.
    uint32_t seed = 77;
    for (int n = 0; n < 3; ++n) {
        std::vector<TToken> tokens = RandomLiterals(1 + NextRandom(seed) % 3000, seed);
        int64_t total = int64_t(tokens.size());
        for (int k = 0; k < 24; ++k) {
            if (NextRandom(seed) % 4 == 0) {
                tokens = tokens + RandomLiterals(1 + NextRandom(seed) % 500, seed);
            } else {
                const int length = NextRandom(seed) % 2 ? 65538 : 3 + int(NextRandom(seed) % 65536);
                const int distance = 1 + int(NextRandom(seed) % uint32_t(std::min<int64_t>(total, 65536)));
                tokens.push_back(Match(length, distance));
            }
            total = 0;
            for (const TToken& t : tokens) total += t.Length ? t.Length : 1;
        }
        cases.push_back({"random mix " + std::to_string(n), {{n % 2 ? kDynamic : kFixed, tokens, {}}}});
    }
    return cases;
}

TArcDeflateHelper Deflate64Helper() {
    TArcDeflateHelper h;
    h.SetOptions(15 | dfcUseDeflate64);
    return h;
}

TEST(Deflate64Robustness, LongestMatchesAroundTheFlushPointDecode) {
    for (const TStreamCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        const TBytes stream = Deflate64Stream(c.Blocks), expected = Expected(c.Blocks);
        if (c.Name == "one literal, four longest matches") {
            EXPECT_EQ(stream.size(), 17u);
        }
        TArcDeflateHelper h = Deflate64Helper();
        const TInflated r = InflateBytes(stream, &h);
        EXPECT_EQ(r.Error, "");
        EXPECT_TRUE(r.Bytes == expected) << r.Bytes.size() << " bytes, expected " << expected.size();
        EXPECT_EQ(r.Checksum, Crc32Of(expected.data(), expected.size()));
        EXPECT_EQ(r.SourcePosition, int64_t(stream.size()));
    }
}

// Cut short, or with a match reaching before the output's start, the same
// streams fail with the inflate error and keep what came before.
TEST(Deflate64Robustness, DamagedLongMatchStreamsFailCleanly) {
    for (const TStreamCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        const TBytes stream = Deflate64Stream(c.Blocks), expected = Expected(c.Blocks);
        for (size_t cut : {stream.size() / 3, stream.size() - 1}) {
            TArcDeflateHelper h = Deflate64Helper();
            const TInflated r = InflateBytes(TBytes(stream.begin(), stream.begin() + long(cut)), &h);
            EXPECT_NE(r.Error, "");
            EXPECT_TRUE(std::equal(r.Bytes.begin(), r.Bytes.end(), expected.begin()));
        }
    }
    std::vector<TPlainBlock> tooFar = {{kFixed, {Lit('A'), Match(1000, 1), Match(65538, 2000)}, {}}};
    TArcDeflateHelper h = Deflate64Helper();
    const TInflated r = InflateBytes(Deflate64Stream(tooFar), &h);
    EXPECT_EQ(r.Error, "decoded a distance that reaches before the start of the output [DecodeData]");
    EXPECT_EQ(r.Bytes, TBytes(1001, 'A'));
}

// Output past a limit is damaged data: it stops there with the bytes up to
// the limit written; exactly the limit is fine.
TEST(Deflate64Robustness, OutputLimitStopsAtTheLimit) {
    for (const TStreamCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        const TBytes stream = Deflate64Stream(c.Blocks), expected = Expected(c.Blocks);
        for (int64_t limit : {int64_t(0), int64_t(1000), int64_t(98304), int64_t(expected.size()) - 1,
                              int64_t(expected.size())}) {
            if (limit > int64_t(expected.size())) continue;
            TArcDeflateHelper h = Deflate64Helper();
            h.SetOutputLimit(limit);
            const TInflated r = InflateBytes(stream, &h);
            if (limit == int64_t(expected.size())) {
                EXPECT_EQ(r.Error, "");
                EXPECT_TRUE(r.Bytes == expected);
            } else {
                EXPECT_EQ(r.Error, "decoded data is longer than its declared size [DecodeData]") << limit;
                EXPECT_EQ(int64_t(r.Bytes.size()), limit);
                EXPECT_TRUE(std::equal(r.Bytes.begin(), r.Bytes.end(), expected.begin()));
            }
        }
    }
}

// A one-member ZIP archive: the member stored with method 9 and the given
// declared size.
TBytes Deflate64Zip(const TBytes& stream, uint32_t crc, uint32_t declared) {
    TBytes z;
    auto header = [&](uint32_t signature, bool central) {
        PutLE32(z, signature);
        if (central) PutLE16(z, 21);
        PutLE16(z, 21);
        PutLE16(z, 0);
        PutLE16(z, 9);
        PutLE16(z, 0);
        PutLE16(z, 0x21);
        PutLE32(z, crc);
        PutLE32(z, uint32_t(stream.size()));
        PutLE32(z, declared);
        PutLE16(z, 5);
        PutLE16(z, 0);
        if (central) {
            for (int i = 0; i < 3; ++i) PutLE16(z, 0);
            PutLE32(z, 0);
            PutLE32(z, 0);
        }
        for (char c : std::string("p.tif")) z.push_back(uint8_t(c));
    };
    header(0x04034B50, false);
    z.insert(z.end(), stream.begin(), stream.end());
    const size_t directory = z.size();
    header(0x02014B50, true);
    const size_t directorySize = z.size() - directory;
    PutLE32(z, 0x06054B50);
    PutLE16(z, 0);
    PutLE16(z, 0);
    PutLE16(z, 1);
    PutLE16(z, 1);
    PutLE32(z, uint32_t(directorySize));
    PutLE32(z, uint32_t(directory));
    PutLE16(z, 0);
    return z;
}

TEST(Deflate64Robustness, LongMatchMembersExtractOrFailAsDamaged) {
    TempDir dir;
    for (const TStreamCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        const TBytes stream = Deflate64Stream(c.Blocks), expected = Expected(c.Blocks);
        const uint32_t crc = Crc32Of(expected.data(), expected.size());
        const struct {
            const char* What;
            uint32_t Declared;
            size_t Extracted;
            bool Fails;
        } members[] = {
            {"declared size right", uint32_t(expected.size()), expected.size(), false},
            {"declared 1000 bytes", 1000, 1000, true},
            {"declared one byte short", uint32_t(expected.size() - 1), expected.size() - 1, true},
        };
        for (const auto& m : members) {
            SCOPED_TRACE(m.What);
            const TBytes zip = Deflate64Zip(stream, crc, m.Declared);
            if (c.Name == "one literal, four longest matches") {
                EXPECT_EQ(zip.size(), 125u);
            }
            DeleteFile(dir / "a.zip");
            WriteFileBytes(dir / "a.zip", zip);
            TArcZipKit kit;
            kit.SetFileName(dir / "a.zip");
            int failures = 0;
            kit.OnProcessItemFailure = [&](TArcBaseBrowser&, TArcArchiveItem*, TArcProcessType, TArcErrorClass,
                                           int) { ++failures; };
            TMemoryStream out;
            EXPECT_NO_THROW(kit.ExtractMember("p.tif", &out));
            EXPECT_EQ(failures, m.Fails ? 1 : 0);
            // Nothing beyond the declared size reaches the stream.
            EXPECT_EQ(size_t(out.Size()), m.Extracted);
            const TBytes bytes = out.Bytes();
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin()));
        }
    }
}

}  // namespace
}  // namespace corvale
