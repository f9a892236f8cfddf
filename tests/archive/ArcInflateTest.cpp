/*
 * Tests the inflater on streams built bit by bit, on output of the project's own encoder and of
 * zlib, and on Deflate64 archive members. Hand-built streams pin down the error message and the
 * bytes written before it, while round trips compare data, checksum and the sizes kept in the
 * helper object. Options and limits are set on that helper before decoding, and its counters are
 * read afterwards. Other tests cut, damage or extend streams to check where the source is left and
 * which exception may come out.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "archive/ArcCrc.h"
#include "tests/archive/ArcCodecSupport.h"

namespace corvale {
namespace {

using namespace test;

// Canonical codes of a set of lengths, most significant bit first.
std::vector<uint32_t> Canonical(const std::vector<int>& lengths) {
    // Codes count up within a length in symbol order, and the counter doubles on moving to the
    // next length. Lengths 1, 2, 2 give 0, then (0 + 1) * 2 = 10 and 11 in binary. Symbols of
    // length 0 keep the value 0, which must not be written as a code.
    std::vector<uint32_t> codes(lengths.size());
    uint32_t code = 0;
    for (int len = 1; len <= 15; ++len) {
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == len) codes[s] = code++;
        code <<= 1;
    }
    return codes;
}

// The header of a dynamic block whose code lengths are all written with a
// code-length code giving the symbols 0 to 15 four bits each.
void DynamicHeader(TBitWriter& w, bool final, const std::vector<int>& lit, const std::vector<int>& dist) {
    // The literal count is sent less 257 and the distance count less 1, so lit needs at least 257
    // entries and dist at least one. The final 15 announces all 19 code-length lengths, as that
    // count is sent less 4.
    w.Bits(final, 1).Bits(2, 2).Bits(uint32_t(lit.size() - 257), 5).Bits(uint32_t(dist.size() - 1), 5).Bits(15, 4);
    static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // Sixteen codes of 4 bits fill the code completely, and canonical order makes the code of each
    // symbol equal to the symbol. This is why the loops below can write a length directly as its
    // own code. Symbols 16 to 18 get no code, so no repeats can occur.
    for (int sym : kOrder) w.Bits(sym < 16 ? 4 : 0, 3);
    for (int l : lit) w.Code(uint32_t(l), 4);
    for (int l : dist) w.Code(uint32_t(l), 4);
}

// Gives the listed symbols their lengths and leaves the others of the 286 literal and length
// symbols without a code. The caller must choose lengths that form a valid code, since nothing is
// checked here.
std::vector<int> LitLengths(std::initializer_list<std::pair<int, int>> used) {
    std::vector<int> v(286, 0);
    for (auto [sym, len] : used) v[size_t(sym)] = len;
    return v;
}

TEST(ArcInflate, InvalidDataStopsWithItsMessage) {
    struct TCase {
        const char* Name;
        TBytes Stream;
        std::string Message;
        std::string Written;  // what reaches the destination first
        int32_t Options = 15;
    };
    std::vector<TCase> cases;
    {
        TBitWriter w;
        // A valid stored block comes first: 0xFFFA is the 16-bit complement of 5. Its five bytes
        // must reach the destination even though the next block header fails.
        w.Bits(0, 1).Bits(0, 2).Align().Bits(5, 16).Bits(0xFFFA, 16);
        for (char c : std::string("hello")) w.Byte(uint8_t(c));
        w.Bits(1, 1).Bits(3, 2);
        cases.push_back({"second block of type 3", w.Bytes(), "starting new block, but invalid block type [Inflate]",
                         "hello"});
    }
    {
        TBitWriter w;
        w.Bits(1, 1).Bits(0, 2).Align().Bits(5, 16).Bits(5, 16);
        for (char c : std::string("hello")) w.Byte(uint8_t(c));
        cases.push_back({"NLEN not the complement", w.Bytes(),
                         "invalid stored block (length and NOT length do not match) [InflateStoredBlock]", ""});
    }
    {
        TBitWriter w;
        // 30 + 257 = 287 literal codes, one over the limit. The zero bits that follow keep the
        // stream long enough that running out of data cannot be the cause of the failure.
        w.Bits(1, 1).Bits(2, 2).Bits(30, 5).Bits(0, 5).Bits(0, 4).Bits(0, 32);
        cases.push_back({"HLIT 287", w.Bytes(),
                         "count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]", ""});
    }
    {
        TBitWriter w;
        // 30 + 1 = 31 distance codes, again one too many, with a literal count that is still
        // valid.
        w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(30, 5).Bits(0, 4).Bits(0, 32);
        cases.push_back({"HDIST 31", w.Bytes(),
                         "count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]", ""});
    }
    {
        // Only symbol 18 has a code ("0"); "1" reaches no symbol.
        TBitWriter w;
        // A count field of 0 sends just four code-length lengths, for the symbols 16, 17, 18 and 0
        // in that order. The lengths 0, 0, 1, 0 therefore belong to 18 alone.
        w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(0, 4).Bits(0, 3).Bits(0, 3).Bits(1, 3).Bits(0, 3);
        w.Bits(1, 1).Bits(0, 16);
        cases.push_back({"code-length code reached by no code", w.Bytes(),
                         "decoded a symbol not between 0 and 18 {ReadLitDistCodeLengths}", ""});
    }
    {
        // Symbols 0 ("0") and 16 ("1"); 16 comes first.
        TBitWriter w;
        // Canonical codes go by symbol number and not by the order of sending, so 0 gets "0" and
        // 16 gets "1" although the length of 16 is written first.
        w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(0, 4).Bits(1, 3).Bits(0, 3).Bits(0, 3).Bits(1, 3);
        w.Code(1, 1).Bits(0, 2).Bits(0, 16);
        cases.push_back({"repeat without a previous length", w.Bytes(),
                         "repeat of a code length with no previous length {ReadLitDistCodeLengths}", ""});
    }
    {
        // Symbols 18 ("1") and 0 ("0"): 2 x 138 zeros for 258 lengths.
        TBitWriter w;
        w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(0, 4).Bits(0, 3).Bits(0, 3).Bits(1, 3).Bits(1, 3);
        // Symbol 18 repeats zero 11 + 127 = 138 times. The first run fits, but the second would
        // reach 276, past the 257 + 1 = 258 lengths announced.
        w.Code(1, 1).Bits(127, 7).Code(1, 1).Bits(127, 7).Bits(0, 16);
        cases.push_back({"repeat past the lengths", w.Bytes(),
                         "code length repeat runs past the count of codes {ReadLitDistCodeLengths}", ""});
    }
    {
        TBitWriter w;
        // 16, 17 and 18 each ask for a one-bit code, but one bit has only two values. The error
        // must come from the lengths themselves, before any symbol is decoded with them.
        w.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(0, 4).Bits(1, 3).Bits(1, 3).Bits(1, 3).Bits(0, 3);
        w.Bits(0, 16);
        cases.push_back({"three codes of one bit", w.Bytes(),
                         "code lengths describe more codes than their bits allow [InflateDynamicBlock]", ""});
    }
    {
        TBitWriter w;
        // The fixed code assigns bit patterns to 286 and 287 as well, so the decoder can read 286
        // and has to reject it by value.
        w.Bits(1, 1).Bits(1, 2).Fixed('a').Fixed(286).Bits(0, 16);
        cases.push_back({"fixed code 286", w.Bytes(), "decoded an invalid length symbol: greater than 285 [DecodeData]",
                         "a"});
    }
    {
        TBitWriter w;
        w.Bits(1, 1).Bits(1, 2).Fixed('a').Fixed(257).Code(30, 5).Bits(0, 16);
        cases.push_back({"fixed distance code 30", w.Bytes(),
                         "decoded an invalid distance symbol: greater than 29 [DecodeData]", "a"});
        // In Deflate64 distance symbol 30 is valid and stands for distances from 32769 up. The
        // same bits then pass the symbol check and fail on the distance instead, as only one byte
        // has been written.
        cases.push_back({"the same in Deflate64", w.Bytes(),
                         "decoded a distance that reaches before the start of the output [DecodeData]", "a",
                         15 | dfcUseDeflate64});
    }
    {
        TBitWriter w;
        // Symbol 257 is a match of length 3 and distance symbol 2 means distance 3, one more than
        // the two bytes written so far.
        w.Bits(1, 1).Bits(1, 2).Fixed('a').Fixed('b').Fixed(257).Code(2, 5).Fixed(256);
        cases.push_back({"distance 3 after two bytes", w.Bytes(),
                         "decoded a distance that reaches before the start of the output [DecodeData]", "ab"});
    }
    {
        // 'a' (1 bit), end (2 bits), length 3 (2 bits); no distance code.
        TBitWriter w;
        std::vector<int> lit = LitLengths({{'a', 1}, {256, 2}, {257, 2}}), dist = {0};
        // A single distance length of 0 is legal for a block made of literals only. The header
        // must therefore be accepted, and the error appears only when a length symbol turns up.
        DynamicHeader(w, true, lit, dist);
        std::vector<uint32_t> code = Canonical(lit);
        w.Code(code['a'], 1).Code(code[257], 2).Bits(0, 16);
        cases.push_back({"length without distance codes", w.Bytes(),
                         "decoded a length symbol, but the block has no distance codes [DecodeData]", "a"});
    }
    for (const TCase& c : cases) {
        // Each case gets a new helper, so no option or counter carries over from the previous one.
        TArcDeflateHelper h;
        h.SetOptions(c.Options);
        TInflated r = InflateBytes(c.Stream, &h);
        EXPECT_EQ(r.Error, c.Message) << c.Name;
        EXPECT_EQ(std::string(r.Bytes.begin(), r.Bytes.end()), c.Written) << c.Name;
    }
}

TEST(ArcInflate, HandWrittenDynamicBlockDecodes) {
    // "ab" + match(6, 2) + end, with codes of our own choosing.
    std::vector<int> lit = LitLengths({{'a', 2}, {'b', 2}, {256, 2}, {260, 2}}), dist = {0, 1};
    std::vector<uint32_t> lc = Canonical(lit);
    TBitWriter w;
    DynamicHeader(w, true, lit, dist);
    // Symbol 260 is length 6. Distance symbol 1 is the only one with a code, the single bit 0, and
    // means distance 2. The match is longer than its distance, so it reads bytes it has just
    // produced: "ab" grows to "abababab". An inflater that copies the six bytes as one block would
    // get this wrong.
    w.Code(lc['a'], 2).Code(lc['b'], 2).Code(lc[260], 2).Code(0, 1).Code(lc[256], 2);
    TInflated r = InflateBytes(w.Bytes());
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(std::string(r.Bytes.begin(), r.Bytes.end()), "abababab");
}

TEST(ArcInflate, CutStreamsRunOutOfData) {
    TArcDeflateHelper n = PresetHelper('n');
    struct TCase {
        const char* Name;
        TBytes Stream;
        size_t Step;
    };
    const TCase cases[] = {
        {"dynamic", DeflateBytes(TextBytes(5000, 8), &n).Bytes, 1},
        {"static", DeflateBytes(BytesOf("the scan of the page, the scan"), &n).Bytes, 1},
        {"stored", DeflateBytes(RandomBytes(40000, 8), &n).Bytes, 97},
    };
    // Gathers the distinct messages, so that the checks at the end can prove the cuts hit several
    // different read paths of the bit stream and not just one.
    std::set<std::string> messages;
    for (const TCase& c : cases) {
        // The cuts start at 0, an empty stream, and stop one short of the full size, so each
        // tested stream is incomplete and must fail.
        for (size_t cut = 0; cut < c.Stream.size(); cut += c.Step) {
            TInflated r = InflateBytes(TBytes(c.Stream.begin(), c.Stream.begin() + long(cut)));
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test; the method name after the prefix depends on the cut.
            ASSERT_EQ(r.Error.rfind("no more compressed data in stream [TArcDfInBitStream.", 0), 0u)
                << c.Name << " cut at " << cut << ": " << r.Error;
            messages.insert(r.Error);
        }
    }
    // Cut right after the first of two stored blocks: the next block header
    // is missing.
    TBytes stored = DeflateBytes(RandomBytes(40000, 8), &n).Bytes;
    // A stored block at the start of a stream has 5 bytes before its data: the 3 header bits
    // padded to a byte, then two 16-bit lengths. The first block holds 32768 bytes, so this cut
    // falls exactly between blocks and those bytes must still be delivered.
    TInflated r = InflateBytes(TBytes(stored.begin(), stored.begin() + 5 + 32768));
    EXPECT_EQ(r.Error, "no more compressed data in stream [TArcDfInBitStream.ReadBit]");
    EXPECT_EQ(r.Bytes.size(), 32768u);
    EXPECT_TRUE(messages.count("no more compressed data in stream [TArcDfInBitStream.ReadBits]"));
    EXPECT_TRUE(messages.count("no more compressed data in stream [TArcDfInBitStream.DiscardBits]"));
    EXPECT_TRUE(messages.count("no more compressed data in stream [TArcDfInBitStream.ReadBuffer]"));
}

TEST(ArcInflate, DecodesZlibStreamsOfEveryLevel) {
    const TBytes mixed = MixedCorpus(400000);
    // Mixed data, no data, a single byte, one long run of overlapping matches and bytes that
    // hardly compress; level 0 adds stored blocks for each of them.
    const TBytes samples[] = {mixed, {}, BytesOf("a"), TBytes(70000, 'z'), RandomBytes(100000, 3)};
    for (const TBytes& data : samples) {
        const uint32_t crc = Crc32Of(data.data(), data.size());
        for (int level = 0; level <= 9; ++level) {
            TInflated r = InflateBytes(ZlibDeflate(data, level));
            EXPECT_EQ(r.Error, "") << "level " << level;
            EXPECT_TRUE(r.Bytes == data) << "level " << level << ", " << data.size() << " bytes";
            EXPECT_EQ(r.Checksum, crc) << "level " << level;
        }
    }
    // Fixed codes only, Huffman only and run-length only.
    for (int strategy : {Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE})
        EXPECT_TRUE(InflateBytes(ZlibDeflate(mixed, 6, strategy)).Bytes == mixed) << "strategy " << strategy;
}

// Reads n bytes, at most 4, as a little-endian number, going from the highest byte down: 50 4B 03
// 04 gives 0x04034B50. The caller must keep at + n within the buffer.
uint32_t LE(const TBytes& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + size_t(i)];
    return v;
}

TEST(ArcInflate, DecodesDeflate64MembersOfAnArchive) {
    const std::string folder = std::string(CORVALE_FIXTURE_DIR) + "/zip-legacy/";
    const TBytes zip = ReadFileBytes(folder + "d64.zip");
    ASSERT_GT(zip.size(), 30u);
    int members = 0;
    // Steps from one local file header to the next. The central directory after the last member
    // begins with another signature, which ends the loop.
    for (size_t at = 0; LE(zip, at, 4) == 0x04034B50; ++members) {
        ASSERT_EQ(LE(zip, at + 8, 2), 9u);  // Deflate64
        // The sizes are taken from the local header, so the fixture has to record them there and
        // not in a descriptor after the data.
        const uint32_t crc = LE(zip, at + 14, 4), csize = LE(zip, at + 18, 4), usize = LE(zip, at + 22, 4);
        const std::string name(zip.begin() + long(at + 30), zip.begin() + long(at + 30 + LE(zip, at + 26, 2)));
        // The fixed part of the header is 30 bytes; the name and the extra field follow it, with
        // their lengths at offsets 26 and 28.
        const size_t data = at + 30 + LE(zip, at + 26, 2) + LE(zip, at + 28, 2);
        // Inflate straight from the archive bytes: it must stop at the
        // member's end.
        TMemoryStream in = StreamOf(zip), out;
        in.SetPosition(int64_t(data));
        TArcDeflateHelper h;
        h.SetOptions(15 | dfcUseDeflate64);
        h.SetStreamSize(csize);
        EXPECT_EQ(Inflate(in, out, &h), crc) << name;
        EXPECT_EQ(out.Size(), int64_t(usize)) << name;
        EXPECT_EQ(out.Bytes(), ReadFileBytes(folder + name)) << name;
        // More archive bytes follow the member, so any that were read ahead must be given back to
        // leave the source exactly at the member's end.
        EXPECT_EQ(in.Position(), int64_t(data + csize)) << name;
        EXPECT_EQ(h.InputSize(), int64_t(csize)) << name;
        at = data + csize;
    }
    // Without this count a fixture that starts with something else would skip the loop and pass
    // untested.
    EXPECT_EQ(members, 2);
}

// A one-member ZIP archive around a raw stream, for checking our Deflate64
// output with an outside tool.
TBytes OneMemberZip(const std::string& name, const TBytes& stream, uint16_t method, uint32_t crc, uint32_t size) {
    TBytes z;
    // Local and central headers share the run of fields from the version needed to the extra
    // length. The central one puts another version in front and adds comment length, disk,
    // attributes and header offset; that offset is 0 because the only member starts the file.
    auto header = [&](uint32_t sig, bool central) {
        PutLE32(z, sig);
        if (central) PutLE16(z, 20);
        PutLE16(z, method == 9 ? 21 : 20);
        PutLE16(z, 0);
        PutLE16(z, method);
        PutLE16(z, 0);
        PutLE16(z, 0x21);
        PutLE32(z, crc);
        PutLE32(z, uint32_t(stream.size()));
        PutLE32(z, size);
        PutLE16(z, uint16_t(name.size()));
        PutLE16(z, 0);
        if (central) {
            PutLE16(z, 0);
            PutLE16(z, 0);
            PutLE16(z, 0);
            PutLE32(z, 0);
            PutLE32(z, 0);
        }
        z.insert(z.end(), name.begin(), name.end());
    };
    header(0x04034B50, false);
    z.insert(z.end(), stream.begin(), stream.end());
    const size_t cd = z.size();
    header(0x02014B50, true);
    PutLE32(z, 0x06054B50);
    PutLE16(z, 0);
    PutLE16(z, 0);
    PutLE16(z, 1);
    PutLE16(z, 1);
    // Twelve bytes of the end record are already written at this point, 4 for the signature and 4
    // * 2 for the counts, so they are taken off to leave the size of the central directory alone.
    PutLE32(z, uint32_t(z.size() - cd - 12));
    PutLE32(z, uint32_t(cd));
    PutLE16(z, 0);
    return z;
}

TEST(ArcInflate, Deflate64StreamsReachBeyond32KiB) {
    // A 40000-byte block three times: matches 40000 back, longer than 258.
    TBytes block = RandomBytes(40000, 12), data;
    for (int i = 0; i < 3; ++i) data.insert(data.end(), block.begin(), block.end());
    TArcDeflateHelper h;
    h.SetOptions(15 | dfcUseDeflate64);
    TDeflated d = DeflateBytes(data, &h);
    // Random bytes do not compress, so the first copy costs about 40000 bytes. The two repeats
    // must shrink to matches that fit in the remaining 2000.
    EXPECT_LT(d.Bytes.size(), 40000u + 2000u);
    TArcDeflateHelper ih;
    ih.SetOptions(15 | dfcUseDeflate64);
    EXPECT_TRUE(InflateBytes(d.Bytes, &ih).Bytes == data);
    // Plain deflate cannot reach back that far.
    TArcDeflateHelper plain = PresetHelper('n');
    // The window of plain deflate is 32768 bytes, less than the 40000 between copies, so all three
    // stay nearly full size.
    EXPECT_GT(DeflateBytes(data, &plain).Bytes.size(), 100000u);

    // 7-Zip reads the stream as a Deflate64 member.
    TempDir dir;
    WriteFileBytes(dir / "d64.zip", OneMemberZip("data.bin", d.Bytes, 9, d.Checksum, uint32_t(data.size())));
    // Needs 7z on the path; a missing program also gives a nonzero status and fails the test. The
    // tool compares the data with the CRC in the headers, so the encoder's checksum is tested too.
    EXPECT_EQ(test::Run("7z t " + (dir / "d64.zip") + " >/dev/null 2>&1"), 0);
}

TEST(ArcInflate, LeavesTheSourceRightAfterTheStream) {
    TArcDeflateHelper n = PresetHelper('n');
    const TBytes streams[] = {
        DeflateBytes({}, &n).Bytes,
        DeflateBytes(BytesOf("abc"), &n).Bytes,
        DeflateBytes(TextBytes(300000, 6), &n).Bytes,  // read ahead in many blocks
        DeflateBytes(RandomBytes(50000, 6), &n).Bytes,  // ends with a stored block
        ZlibDeflate(TextBytes(100000, 7), 9),
    };
    for (const TBytes& s : streams) {
        TBytes withTail = s;
        // The tail gives the decoder something to read too far into. A stream may end inside a
        // byte, and the rest of that byte still counts as part of it.
        for (char c : std::string("TRAILER")) withTail.push_back(uint8_t(c));
        TMemoryStream in = StreamOf(withTail), out;
        TArcDeflateHelper h;
        Inflate(in, out, &h);
        EXPECT_EQ(in.Position(), int64_t(s.size()));
        EXPECT_EQ(h.InputSize(), int64_t(s.size()));
        EXPECT_EQ(h.OutputSize(), out.Size());
    }
}

TEST(ArcInflate, PartSizeTestOnlyProgressAndAdler) {
    const TBytes data = TextBytes(200000, 9);
    TArcDeflateHelper n = PresetHelper('n');
    const TBytes stream = DeflateBytes(data, &n).Bytes;
    const uint32_t crc = Crc32Of(data.data(), data.size());

    // Each part is shorter than the 200000 bytes of data, so decoding stops early. The checksum is
    // then 0, as it could not cover the whole output, and callers must not compare it with the
    // stored one.
    for (int64_t part : {1, 1000, 65536, 100000}) {
        TArcDeflateHelper h;
        h.SetPartSize(part);
        TInflated r = InflateBytes(stream, &h);
        EXPECT_EQ(r.Error, "");
        EXPECT_EQ(r.Checksum, 0u) << part;
        EXPECT_TRUE(r.Bytes == TBytes(data.begin(), data.begin() + part)) << part;
        EXPECT_EQ(h.OutputSize(), part);
    }
    {
        TArcDeflateHelper h;
        h.SetPartSize(int64_t(data.size()) + 1);  // never reached
        EXPECT_EQ(InflateBytes(stream, &h).Checksum, crc);
    }
    {
        TArcDeflateHelper h;
        // Test-only decoding still computes the checksum and counts the output, but writes nothing
        // to the destination.
        h.SetOptions(15 | dfcTestOnly);
        TInflated r = InflateBytes(stream, &h);
        EXPECT_EQ(r.Checksum, crc);
        EXPECT_TRUE(r.Bytes.empty());
        EXPECT_EQ(h.OutputSize(), int64_t(data.size()));
    }
    {
        std::vector<int> seen;
        TArcDeflateHelper h;
        h.SetStreamSize(int64_t(stream.size()));
        h.OnProgress = [&seen](int percent, bool& abort) {
            seen.push_back(percent);
            // The first call lets decoding go on and the second stops it. Exactly two recorded
            // percentages show that no further call follows an abort, and the checksum is 0 as
            // with a partial read.
            abort = seen.size() == 2;
        };
        TInflated r = InflateBytes(stream, &h);
        EXPECT_EQ(r.Checksum, 0u);
        EXPECT_EQ(seen.size(), 2u);
        EXPECT_GT(seen[0], 0);
        EXPECT_LE(seen[0], seen[1]);
        EXPECT_EQ(r.Bytes.size(), 65536u);  // two pieces written before the stop
    }
    {
        TArcDeflateHelper h;
        h.SetOptions(15 | dfcUseAdler32);
        TDeflated d = DeflateBytes(data, &h);
        // Computed directly from the data, so an error shared by encoder and decoder would still
        // show up.
        const uint32_t adler = UpdateAdler32(ArcAdler32Init, data.data(), data.size());
        EXPECT_EQ(d.Checksum, adler);
        TArcDeflateHelper ih;
        ih.SetOptions(15 | dfcUseAdler32);
        EXPECT_EQ(InflateBytes(d.Bytes, &ih).Checksum, adler);
    }
}

}  // namespace
}  // namespace corvale

namespace corvale {
namespace {

using namespace test;

// Damaged streams end normally or with EArcInflateError, never with another
// failure; run under the address sanitizer this also shows that no buffer
// is overrun.
TEST(ArcInflate, DamagedStreamsFailCleanly) {
    TArcDeflateHelper n = PresetHelper('n'), d64;
    d64.SetOptions(15 | dfcUseDeflate64);
    TBytes repeated = RandomBytes(3000, 31);
    repeated.insert(repeated.end(), repeated.begin(), repeated.end());
    const TBytes streams[] = {
        DeflateBytes(TextBytes(6000, 30), &n).Bytes,
        DeflateBytes(BytesOf("the scan of the page, the scan of the page"), &n).Bytes,
        DeflateBytes(RandomBytes(300, 32), &n).Bytes,
        DeflateBytes(repeated, &d64).Bytes,
        ZlibDeflate(TextBytes(4000, 33), 9, Z_FIXED),
    };
    // The fixed seed makes each run damage the same bytes, so a failure can be repeated.
    uint32_t seed = 1234;
    for (const TBytes& s : streams) {
        for (int round = 0; round < 300; ++round) {
            TBytes damaged = s;
            // One to four edits per round, always on a new copy of the stream. Every third round
            // overwrites whole bytes; the others flip single bits, which tends to keep more of the
            // stream decodable and takes the damage deeper into it.
            const int edits = 1 + int(NextRandom(seed) % 4);
            for (int e = 0; e < edits; ++e) {
                const size_t at = NextRandom(seed) % damaged.size();
                if (round % 3 == 0) damaged[at] = uint8_t(NextRandom(seed));
                else damaged[at] ^= uint8_t(1u << (NextRandom(seed) % 8));
            }
            // Each damaged stream is read in both modes, so plain streams also meet the Deflate64
            // rules and the other way round.
            for (bool wide : {false, true}) {
                TArcDeflateHelper h;
                h.SetOptions(wide ? 15 | dfcUseDeflate64 : 15);
                TMemoryStream in = StreamOf(damaged), out;
                // Only EArcInflateError is caught. Any other exception leaves the test body and is
                // reported as a failure, while a normal end is accepted because an edit may still
                // leave a valid stream.
                try {
                    Inflate(in, out, &h);
                } catch (const EArcInflateError&) {
                }
                EXPECT_LE(in.Position(), int64_t(damaged.size()));
            }
        }
    }
    // Random bytes that were never a stream.
    for (int round = 0; round < 200; ++round) {
        TMemoryStream in = StreamOf(RandomBytes(1 + NextRandom(seed) % 2000, seed)), out;
        try {
            Inflate(in, out);
        } catch (const EArcInflateError&) {
        }
        // Even after an error the source position must not lie beyond the end of the input.
        EXPECT_LE(in.Position(), in.Size());
    }
}

}  // namespace
}  // namespace corvale
