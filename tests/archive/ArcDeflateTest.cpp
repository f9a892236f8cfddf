/*
 * Checks the deflate encoder by exact output bytes, by the blocks and tokens it chose, and by
 * round trips through two decoders. A helper carries the preset, options and limits into Deflate
 * and holds the input and output sizes afterwards, so it is set up before the call. TTokenReader
 * then parses the stream apart from the codec, and TokenAt finds the token at a known input
 * offset. Several inputs are laid out so that a limit decides that one token; changing a length or
 * a separator byte there shifts the expected numbers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "archive/ArcCrc.h"
#include "tests/archive/ArcCodecSupport.h"

namespace corvale {
namespace {

using namespace test;

TEST(ArcDeflateHelper, DefaultsPresetsAndLimits) {
    TArcDeflateHelper h;
    EXPECT_EQ(h.Options(), 15);
    EXPECT_EQ(h.SufficientLength(), 8);
    EXPECT_EQ(h.ChainLimit(), 32);
    EXPECT_EQ(h.LazyLimit(), 16);
    EXPECT_EQ(h.WindowSize(), 32768);
    EXPECT_EQ(h.PresetLetter(), 'n');
    EXPECT_EQ(h.StreamSize(), 0);
    EXPECT_EQ(h.PartSize(), 0);

    // The letter already applied changes nothing: the values stay those of
    // the constructor, not those of preset 'n'.
    h.SetPresetLetter('N');
    EXPECT_EQ(h.SufficientLength(), 8);
    EXPECT_EQ(h.LazyLimit(), 16);

    struct TCase {
        char Letter;
        int32_t StartOptions;
        int32_t Options;
        int Sufficient, Chain, Lazy;
    };
    // StartOptions shows which bits a preset touches. '0' clears 2, 4 and 8 from 15 and leaves 1,
    // while '2' turns 0x21 into 0x2F and 'f' turns 0x31 into 0x37: the bits from 0x10 up survive.
    const TCase cases[] = {
        {'0', 15, 0x01, 8, 32, 16},     {'2', 0x21, 0x2F, 8, 32, 16},  {'f', 0x31, 0x37, 4, 32, 6},
        {'F', 0x01, 0x07, 4, 32, 6},    {'n', 0x01, 0x0F, 16, 32, 24}, {'s', 0x09, 0x0F, 4, 4, 4},
        {'x', 0x01, 0x0F, 64, 4096, 258},
    };
    for (const TCase& c : cases) {
        TArcDeflateHelper p;
        p.SetOptions(c.StartOptions);
        p.SetPresetLetter(c.Letter);
        EXPECT_EQ(p.Options(), c.Options) << c.Letter;
        EXPECT_EQ(p.SufficientLength(), c.Sufficient) << c.Letter;
        EXPECT_EQ(p.ChainLimit(), c.Chain) << c.Letter;
        EXPECT_EQ(p.LazyLimit(), c.Lazy) << c.Letter;
        // The letter is kept in lower case, so 'F' and 'f' are one preset.
        EXPECT_EQ(p.PresetLetter(), char(std::tolower(c.Letter)));
    }

    // The archive writer's sequence for its normal setting.
    TArcDeflateHelper zip = PresetHelper('n');
    EXPECT_EQ(zip.Options(), 15);
    EXPECT_EQ(zip.SufficientLength(), 16);
    EXPECT_EQ(zip.ChainLimit(), 32);
    EXPECT_EQ(zip.LazyLimit(), 24);

    // Limits set one by one: at least 4, -1 kept, and the preset forgotten.
    TArcDeflateHelper l = PresetHelper('n');
    l.SetChainLimit(2);
    EXPECT_EQ(l.ChainLimit(), 4);
    EXPECT_EQ(l.PresetLetter(), '?');
    l.SetPresetLetter('n');
    l.SetSufficientLength(-1);
    l.SetLazyLimit(100);
    EXPECT_EQ(l.SufficientLength(), -1);
    EXPECT_EQ(l.LazyLimit(), 100);
    EXPECT_EQ(l.PresetLetter(), '?');
    l.SetPresetLetter('q');  // no such preset
    EXPECT_EQ(l.PresetLetter(), '?');
    EXPECT_EQ(l.LazyLimit(), 100);
}

TEST(ArcDeflate, SmallInputsGiveExactBytes) {
    struct TCase {
        const char* Name;
        TBytes Input;
        char Preset;
        TBytes Expected;
    };
    // The empty input is a final bit, two type bits and the seven-bit end code: 10 bits, so two
    // bytes. "abcabcabc" becomes three literals and a match of 6 at distance 3: 3 + 24 + 7 + 5 + 7
    // = 46 bits, so six bytes. A stored block gives its length and then the complement, low byte
    // first: 02 00 FD FF for "hi".
    const TCase cases[] = {
        {"empty", {}, 'n', {0x03, 0x00}},
        {"one byte", BytesOf("a"), 'n', {0x4B, 0x04, 0x00}},
        {"a repeat", BytesOf("abcabcabc"), 'n', {0x4B, 0x4C, 0x4A, 0x86, 0x20, 0x00}},
        {"empty, stored only", {}, '0', {0x01, 0x00, 0x00, 0xFF, 0xFF}},
        {"stored only", BytesOf("hi"), '0', {0x01, 0x02, 0x00, 0xFD, 0xFF, 'h', 'i'}},
    };
    for (const TCase& c : cases) {
        TArcDeflateHelper h = PresetHelper(c.Preset);
        TDeflated d = DeflateBytes(c.Input, &h);
        EXPECT_EQ(d.Bytes, c.Expected) << c.Name;
        EXPECT_EQ(d.Checksum, Crc32Of(c.Input.data(), c.Input.size())) << c.Name;
        // Deflate reports both sizes through the helper; the output size counts the whole stream,
        // block headers included.
        EXPECT_EQ(h.InputSize(), int64_t(c.Input.size())) << c.Name;
        EXPECT_EQ(h.OutputSize(), int64_t(c.Expected.size())) << c.Name;
    }
    // Without a helper the defaults apply.
    TMemoryStream in, out;
    EXPECT_EQ(Deflate(in, out), 0u);
    EXPECT_EQ(out.Bytes(), TBytes({0x03, 0x00}));
}

TEST(ArcDeflate, BlockKindsFollowTheCosts) {
    struct TCase {
        const char* Name;
        TBytes Input;
        std::set<int> Types;  // block types that occur
    };
    // One repeated byte leaves about 388 matches at some 13 bits each in the fixed code, so a code
    // table of its own pays for itself. Twenty bytes of text cannot earn a table back, and random
    // bytes do not shrink at all, so they are stored.
    const TCase cases[] = {
        {"100 KB of one byte", TBytes(100000, 'A'), {2}},
        {"32 KB of random bytes", RandomBytes(32768, 11), {0}},
        {"text", TextBytes(50000, 2), {2}},
        {"short text", BytesOf("the page of the scan"), {1}},
    };
    for (const TCase& c : cases) {
        TArcDeflateHelper h = PresetHelper('n');
        TDeflated d = DeflateBytes(c.Input, &h);
        std::vector<TBlock> blocks = TTokenReader(d.Bytes).Blocks();
        std::set<int> types;  // of the blocks holding data
        // Empty blocks are left out because the random sample ends with an empty block of type 1,
        // which would otherwise join the expected {0}.
        for (const TBlock& b : blocks)
            if (!b.Tokens.empty()) types.insert(b.Type);
        EXPECT_EQ(types, c.Types) << c.Name;
        ASSERT_FALSE(blocks.empty());
        EXPECT_TRUE(blocks.back().Final) << c.Name;
        TInflated back = InflateBytes(d.Bytes);
        EXPECT_EQ(back.Bytes, c.Input) << c.Name;
        EXPECT_EQ(back.Checksum, d.Checksum) << c.Name;
    }
    // 32768 literals fill a block with the last byte: it is written at once,
    // not final, and the final block that follows is empty.
    {
        TArcDeflateHelper full = PresetHelper('n');
        std::vector<TBlock> blocks = TTokenReader(DeflateBytes(RandomBytes(32768, 11), &full).Bytes).Blocks();
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[0].Type, 0);
        EXPECT_FALSE(blocks[0].Final);
        EXPECT_EQ(blocks[0].Tokens.size(), 32768u);
        EXPECT_EQ(blocks[1].Type, 1);
        EXPECT_TRUE(blocks[1].Tokens.empty());
    }
    // One repeated byte: a literal, then matches of 258 at distance 1.
    TArcDeflateHelper h = PresetHelper('n');
    std::vector<TToken> tokens = AllTokens(TTokenReader(DeflateBytes(TBytes(100000, 'A'), &h).Bytes).Blocks());
    ASSERT_GE(tokens.size(), 3u);
    EXPECT_EQ(tokens[0], Lit('A'));
    EXPECT_EQ(tokens[1], Match(258, 1));
}

TEST(ArcDeflate, LazyMatching) {
    struct TCase {
        const char* Input;
        int32_t Options;
        std::vector<TToken> Expected;
    };
    auto lits = [](const char* s) {
        std::vector<TToken> v;
        for (; *s; ++s) v.push_back(Lit(*s));
        return v;
    };
    auto join = [](std::vector<TToken> a, const std::vector<TToken>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The offsets in the third case show the price of not waiting: "abcd" covers 12 to 15, so
    // "efg" at 16 needs a second match, 8 back. With lazy matching the same seven bytes take one
    // literal and one match of 6.
    const TCase cases[] = {
        // "abc" at 10 is put off for the longer "bcdef" at 11.
        {"abcQbcdefRabcdefS", 15, join(join(lits("abcQbcdefRa"), {Match(5, 7)}), lits("S"))},
        // "abcd" at 12 is put off for "bcdefg" at 13.
        {"abcdXbcdefgYabcdefgZ", 15,
         join(join(join(lits("abcdX"), {Match(3, 4)}), lits("efgYa")), {Match(6, 8), Lit('Z')})},
        // Without lazy matching a match of 4 is taken at once.
        {"abcdXbcdefgYabcdefgZ", 7,
         join(join(join(lits("abcdX"), {Match(3, 4)}), lits("efgY")), {Match(4, 12), Match(3, 8), Lit('Z')})},
    };
    for (const TCase& c : cases) {
        // A new helper without a preset keeps the constructor's limits of 8, 32 and 16, so only
        // the options differ between the cases.
        TArcDeflateHelper h;
        h.SetOptions(c.Options);
        std::vector<TBlock> blocks = TTokenReader(DeflateBytes(BytesOf(c.Input), &h).Bytes).Blocks();
        // With a single block, the tokens of blocks[0] are those of the whole input.
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].Type, 1);
        EXPECT_EQ(blocks[0].Tokens, c.Expected) << c.Input << " options " << c.Options;
    }
}

TEST(ArcDeflate, SearchLimits) {
    // A long match at the start, forty decoys matching four bytes, then the
    // long match again at offset 211.
    std::string s = "abcdefghij";
    // The decoys start at 10, 15 and so on up to 205. Seen from 211 the nearest is 6 back and the
    // first occurrence 211 back, behind all forty decoys: a chain of 32 ends among them and one of
    // 64 gets through.
    for (int i = 0; i < 40; ++i) s += "abcdQ";
    s += "#abcdefghij!";
    const TBytes input = BytesOf(s);
    struct TCase {
        int Chain, Sufficient;
        TToken Expected;
    };
    const TCase cases[] = {
        {32, 8, Match(4, 6)},     // the chain ends before the first occurrence
        {64, 8, Match(10, 211)},  // it reaches it
        {64, 4, Match(4, 6)},     // the first decoy is sufficient
    };
    for (const TCase& c : cases) {
        TArcDeflateHelper h;
        h.SetOptions(7);  // no lazy matching: the match found at 211 is emitted there
        h.SetChainLimit(c.Chain);
        h.SetSufficientLength(c.Sufficient);
        std::vector<TToken> tokens = AllTokens(TTokenReader(DeflateBytes(input, &h).Bytes).Blocks());
        // '#' at 210 occurs nowhere else, so it has to be a literal and a token has to start at
        // 211. Were a match to run across that offset, TokenAt would return length -1 and the
        // comparison would fail.
        EXPECT_EQ(TokenAt(tokens, 211), c.Expected) << "chain " << c.Chain << " sufficient " << c.Sufficient;
        EXPECT_EQ(InflateBytes(DeflateBytes(input, &h).Bytes).Bytes, input);
    }
}

TEST(ArcDeflate, ThreeByteMatchesFartherThan4096AreNotTaken) {
    // The second "xyz" starts at 3 + filler, so its distance is 4096 for 4093 and 4097 for 4094.
    // The filler holds only 'a' and 'b', so no match can run into the 'x', and '!' ends the match
    // at three bytes.
    for (int filler : {4093, 4094}) {
        std::string s = "xyz";
        for (int i = 0; i < filler; ++i) s += "ab"[i % 2];
        s += "xyz!";
        TArcDeflateHelper h = PresetHelper('n');
        std::vector<TToken> tokens = AllTokens(TTokenReader(DeflateBytes(BytesOf(s), &h).Bytes).Blocks());
        TToken expected = filler == 4093 ? Match(3, 4096) : Lit('x');
        EXPECT_EQ(TokenAt(tokens, size_t(3 + filler)), expected) << filler;
    }
}

// The first 1024 bytes of a de Bruijn sequence over 16 letters: no 3 bytes
// repeat, so they become 1024 literals.
TBytes LiteralPrefix() {
    const int k = 16, n = 3;
    // Used from index 1. a[0] stays 0 and is the value that a[1] copies in the first call, db(1,
    // 1).
    std::vector<int> a(size_t(k * n), 0);
    TBytes seq;
    // Builds words in alphabetical order, where t is the next place to fill and p the period so
    // far. A word is written only if its period divides 3, which lets through periods 1 and 3 and
    // drops 2. The output starts "a", "aab", "aac".
    std::function<void(int, int)> db = [&](int t, int p) {
        if (t > n) {
            if (n % p == 0)
                for (int j = 1; j <= p; ++j) seq.push_back(uint8_t('a' + a[size_t(j)]));
        } else {
            a[size_t(t)] = a[size_t(t - p)];
            db(t + 1, p);
            for (int j = a[size_t(t - p)] + 1; j < k; ++j) {
                a[size_t(t)] = j;
                db(t + 1, t);
            }
        }
    };
    db(1, 1);
    // The full sequence has 16 * 16 * 16 = 4096 letters, each three-letter group once, so a
    // shorter prefix has no repeats either.
    seq.resize(1024);
    return seq;
}

TEST(ArcDeflate, SearchLimitsDoubleAfter1024BytesWithoutZeroBytes) {
    // After the prefix: a 40-byte string T, later a decoy holding the first
    // 20 bytes of T, then T again. With the limits of preset 'n' (match 16
    // sufficient, lazy 24) the decoy stops the search and the next position
    // finds T shifted by one; with them doubled T itself is found.
    uint32_t seed = 77;
    // The seed is captured by reference, so the three calls below continue one random sequence and
    // T, s1 and s2 differ. Upper case also keeps them from matching the prefix, which uses 'a' to
    // 'p'.
    auto upper = [&seed](size_t n) {
        TBytes b(n);
        for (auto& c : b) c = uint8_t('A' + NextRandom(seed) % 26);
        return b;
    };
    const TBytes t = upper(40), s1 = upper(50), s2 = upper(50);
    for (bool zeroByte : {false, true}) {
        TBytes input = LiteralPrefix();
        // One zero byte within the first 1024 keeps the limits as they were. It occurs once, so
        // the prefix still yields only literals.
        if (zeroByte) input[5] = 0;
        const size_t tPos = input.size();
        input.insert(input.end(), t.begin(), t.end());
        input.insert(input.end(), s1.begin(), s1.end());
        input.insert(input.end(), t.begin(), t.begin() + 20);
        // Neither digit occurs elsewhere: '0' holds the decoy to exactly 20 bytes, and the '1'
        // after the last T holds that match to 40.
        input.push_back('0');
        input.insert(input.end(), s2.begin(), s2.end());
        const size_t p = input.size();
        input.insert(input.end(), t.begin(), t.end());
        input.push_back('1');

        TArcDeflateHelper h = PresetHelper('n');
        std::vector<TBlock> blocks = TTokenReader(DeflateBytes(input, &h).Bytes).Blocks();
        std::vector<TToken> tokens = AllTokens(blocks);
        // In a stored block the reader returns plain bytes as literals, which would say nothing
        // about the matches chosen.
        EXPECT_NE(blocks[0].Type, 0);
        for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(tokens[i].Length, 0) << i;
        // T starts at 1024 and again at 1185, 161 apart. Doubled, the sufficient length is 32, so
        // the decoy's 20 bytes do not stop the search. Undoubled it is 16 and they do, but 20 is
        // below the lazy limit of 24, so the next position is tried too: there the decoy offers 19
        // bytes and T 39.
        if (!zeroByte) {
            EXPECT_EQ(TokenAt(tokens, p), Match(40, int(p - tPos)));
        } else {
            EXPECT_EQ(TokenAt(tokens, p), Lit(char(t[0])));
            EXPECT_EQ(TokenAt(tokens, p + 1), Match(39, int(p - tPos)));
        }
    }
}

// Literal and match counts of a token range, and the block-end test on them.
bool BlockMayEnd(const std::vector<TToken>& tokens, size_t count) {
    int64_t literals = 0, matches = 0, bits = 0, covered = 0;
    for (size_t i = 0; i < count; ++i) {
        const TToken& t = tokens[i];
        if (t.Length == 0) {
            ++literals;
            ++covered;
            continue;
        }
        ++matches;
        covered += t.Length;
        int d = t.Distance - 1, sym = 0;
        while (sym < 29 && d >= (sym < 4 ? sym + 1 : (1 << (sym / 2 - 1)) * (2 + (sym & 1)))) ++sym;
        bits += sym < 4 ? 0 : sym / 2 - 1;
    }
    bits += literals * 8 + matches * 13;
    // Two conditions: fewer matches than literals, and an estimated size below half the bytes
    // covered. 8192 literals alone fail, 8192 against 4096. 6000 literals and 2192 matches of
    // length 10 at distance 1 pass: 76496 bits are 9562 bytes, and half of the 27920 covered is
    // 13960.
    return matches < literals && bits / 8 < covered / 2;
}

TEST(ArcDeflate, BlocksEndWhereTheTokenCountRuleSays) {
    const TBytes samples[] = {TextBytes(600000, 3), ScanTiff(1000, 500, 4)};
    for (const TBytes& input : samples) {
        TArcDeflateHelper h = PresetHelper('n');
        std::vector<TBlock> blocks = TTokenReader(DeflateBytes(input, &h).Bytes).Blocks();
        ASSERT_GT(blocks.size(), 2u);
        // The last block is left out, since it ends with the input and not by the rule.
        for (size_t b = 0; b + 1 < blocks.size(); ++b) {
            const std::vector<TToken>& tokens = blocks[b].Tokens;
            ASSERT_NE(blocks[b].Type, 0) << "block " << b;
            const size_t n = tokens.size();
            ASSERT_EQ(n % 8192, 0u) << "block " << b;
            ASSERT_LE(n, 32768u);
            // The rule is asked after every 8192 tokens. A block of 24576 must have been refused
            // at 8192 and 16384 and accepted at its end; one of 32768 is full and ends whatever
            // the rule says.
            for (size_t m = 8192; m < n; m += 8192) EXPECT_FALSE(BlockMayEnd(tokens, m)) << "block " << b << " at " << m;
            if (n < 32768) {
                EXPECT_TRUE(BlockMayEnd(tokens, n)) << "block " << b;
            }
        }
    }
}

TEST(ArcDeflate, ReadsFromTheSourcePositionAndStoresFromThere) {
    // Random bytes become stored blocks, whose bytes are read again from the
    // source: offsets count from where deflation began.
    TBytes data = RandomBytes(150000, 21);
    TMemoryStream in = StreamOf(data), out;
    // A start other than 0 tells offsets from the start of deflation apart from positions in the
    // stream: mixing them up would store bytes 1000 places off.
    in.SetPosition(1000);
    TArcDeflateHelper h = PresetHelper('n');
    uint32_t crc = Deflate(in, out, &h);
    TBytes rest(data.begin() + 1000, data.end());
    EXPECT_EQ(crc, Crc32Of(rest.data(), rest.size()));
    // Reading stored bytes again moves the source about, yet it has to end up behind the last
    // input byte.
    EXPECT_EQ(in.Position(), int64_t(data.size()));
    EXPECT_EQ(InflateBytes(out.Bytes()).Bytes, rest);
}

TEST(ArcDeflate, ReportsProgressAgainstTheStreamSize) {
    for (char preset : {'n', '0'}) {
        const TBytes data = TextBytes(500000, 40);
        std::vector<int> seen;
        TArcDeflateHelper h = PresetHelper(preset);
        // The percentage is taken of this size, which is 0 in a new helper, so it is set before
        // the run.
        h.SetStreamSize(int64_t(data.size()));
        h.OnProgress = [&seen](int percent, bool&) { seen.push_back(percent); };
        TDeflated d = DeflateBytes(data, &h);
        ASSERT_GE(seen.size(), 2u) << preset;
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << preset;
        EXPECT_EQ(seen.back(), 100) << preset;
        // Comparing inside EXPECT_TRUE keeps a failure from printing both byte vectors.
        EXPECT_TRUE(InflateBytes(d.Bytes).Bytes == data);
    }
}

// A stream with limited room that takes what still fits and returns that count, without raising
// anything itself. With room for 1000 and 900 bytes held, a write of 400 takes 100 and the next
// returns 0, so the encoder has to notice the short count.
class TShortWriteStream : public TMemoryStream {
public:
    explicit TShortWriteStream(int64_t room) : FRoom(room) {}
    int64_t Write(const void* buffer, int64_t count) override {
        int64_t n = std::min(count, FRoom - Size());
        return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
    }

private:
    int64_t FRoom;
};

TEST(ArcDeflate, FailuresRaiseTheirMessages) {
    TBytes data = TextBytes(300000, 5);
    TMemoryStream in = StreamOf(data);
    TShortWriteStream out(1000);
    try {
        Deflate(in, out);
        FAIL() << "no exception";
    } catch (const EArcDeflateError& e) {
        EXPECT_EQ(e.Message(), "could not write to the output atream [TArcDfInBitStream.obsEmptyBuffer]");
    }

    TArcDeflateHelper h;
    // Lazy matching alone names no block kind: stored (1), static (2) and dynamic (4) are all off,
    // so no block could be written.
    h.SetOptions(dfcUseLazyMatch);
    TMemoryStream in2 = StreamOf(data), out2;
    try {
        Deflate(in2, out2, &h);
        FAIL() << "no exception";
    } catch (const EAssertionFailed& e) {
        EXPECT_NE(e.Message().find("Deflate: aHelper.Options must enable some kind of archiving"), std::string::npos);
    }
}

// Every stream of the encoder, under every setting, decodes to its input
// with both our decoder and zlib's.
TEST(ArcDeflate, RoundTripsOverAVariedCorpus) {
    struct TSample {
        std::string Name;
        TBytes Data;
        bool Large;
    };
    std::vector<TSample> samples = {
        {"text", TextBytes(200000, 1), false},
        {"tiff page", ScanTiff(600, 400, 2), false},
        {"png page", ScanPng(500, 300, 3), false},
        {"random", RandomBytes(70000, 4), false},
        {"zeros", TBytes(200000, 0), false},
    };
    const TBytes mixed = MixedCorpus(3 << 20);
    // Sizes just below, at and just above 1024, where the search limits may double, 32768, the
    // window size and the most tokens in a block, and 65536, one more than a stored block's length
    // field can hold. MixedCorpus begins with 400000 bytes of text, so these prefixes are all
    // text.
    for (size_t size : {1023, 1024, 1025, 32767, 32768, 32769, 65535, 65536, 65537, 140000})
        samples.push_back({"mixed " + std::to_string(size), TBytes(mixed.begin(), mixed.begin() + long(size)), false});
    samples.push_back({"mixed 3 MB", mixed, true});

    struct TSetting {
        const char* Name;
        char Preset;      // or 0
        int32_t Options;  // when no preset
        bool Slow;
    };
    const TSetting settings[] = {
        {"normal", 'n', 0, false},          {"maximum", 'x', 0, true},          {"fast", 'f', 0, false},
        {"super fast", 's', 0, false},      {"stored only", '0', 0, false},     {"preset 2", '2', 0, false},
        {"static only", 0, 2 | 8, true},    {"dynamic only", 0, 4 | 8, true},   {"stored or dynamic", 0, 5, true},
        {"static or dynamic", 0, 6 | 8, true}, {"deflate64", 0, 15 | dfcUseDeflate64, false},
        {"adler-32", 0, 15 | dfcUseAdler32, true},
    };
    for (const TSample& s : samples) {
        const uint32_t crc = Crc32Of(s.Data.data(), s.Data.size());
        const uint32_t adler = UpdateAdler32(ArcAdler32Init, s.Data.data(), s.Data.size());
        for (const TSetting& set : settings) {
            // The 3 MB sample runs under six of the twelve settings, which keeps the test's time
            // down.
            if (s.Large && set.Slow) continue;
            // Preset 0 means none, but the character '0' is not zero, so "stored only" does go
            // through PresetHelper.
            TArcDeflateHelper h = set.Preset ? PresetHelper(set.Preset) : TArcDeflateHelper();
            if (!set.Preset) h.SetOptions(set.Options);
            const TDeflated d = DeflateBytes(s.Data, &h);
            const bool isAdler = h.Options() & dfcUseAdler32;
            SCOPED_TRACE(s.Name + ", " + set.Name);
            EXPECT_EQ(d.Checksum, isAdler ? adler : crc);
            EXPECT_EQ(h.InputSize(), int64_t(s.Data.size()));
            EXPECT_EQ(h.OutputSize(), int64_t(d.Bytes.size()));
            if (set.Preset) {
                // The same helper is used again, so this also shows that nothing left from the
                // first run changes the second.
                EXPECT_EQ(DeflateBytes(s.Data, &h).Bytes, d.Bytes);  // same input, same bytes
            }

            TArcDeflateHelper ih;
            // A raw deflate stream records neither the Deflate64 variant nor the kind of checksum,
            // so the decoder is given the encoder's options.
            ih.SetOptions(h.Options());
            const TInflated back = InflateBytes(d.Bytes, &ih);
            EXPECT_EQ(back.Error, "");
            EXPECT_TRUE(back.Bytes == s.Data);
            EXPECT_EQ(back.Checksum, d.Checksum);
            // zlib's inflate does not read Deflate64, so for that setting only our own decoder
            // checks the stream.
            if (!(h.Options() & dfcUseDeflate64)) {
                TBytes z;
                EXPECT_TRUE(ZlibInflate(d.Bytes, s.Data.size(), z));
                EXPECT_TRUE(z == s.Data);
            }
        }
    }
}

}  // namespace
}  // namespace corvale
