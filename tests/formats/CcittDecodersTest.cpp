// Fax decoders against rows encoded here from the T.4 code table and against
// files written by tiffcp, whose uncompressed copy is the expected result.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "DecoderTestSupport.h"
#include "FaxTestEncoder.h"
#include "formats/CcittDecoders.h"
#include "formats/ImageReaders.h"
#include "platform/Classes.h"

namespace corvale {
namespace {

using Bytes = std::vector<uint8_t>;
using test::BitWriter;
using test::EncodeRow;
using test::kEol;
using test::PackRows;
using test::ReadTiffStrips;
using test::Runs;
using test::TempDir;

enum class Kind { MH, MHWord, Fax3, Fax3TwoD, Fax4 };

// Decodes one block with a fresh decoder; the output is checked to stay in
// place and the prefilled buffer to be cleared where nothing is written.
Bytes Decode(Kind kind, uint32_t width, bool reversed, const Bytes& packed, size_t unpackedSize,
             uint32_t options = 0) {
    std::unique_ptr<TDecoder> d;
    if (kind == Kind::Fax3)
        d = std::make_unique<TCCITTFax3Decoder>(options, reversed, false, width);
    else if (kind == Kind::Fax3TwoD)
        d = std::make_unique<TCCITTFax3Decoder>(options | 1, reversed, false, width);
    else if (kind == Kind::Fax4)
        d = std::make_unique<TCCITTFax4Decoder>(options, reversed, width);
    else
        d = std::make_unique<TCCITTMHDecoder>(options, reversed, kind == Kind::MHWord, width);
    d->StartDecoding();
    Bytes out = test::DecodeGuarded(*d, packed, unpackedSize);
    d->FinishDecoding();
    return out;
}

// Rows of random runs with the shapes that matter: long make-up runs, a
// first black run, all white, all black, single pixels.
std::vector<Runs> SampleRows(int64_t width, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Runs> rows = {{width}, {0, width}};
    if (width >= 3) rows.push_back({0, 1, width - 2, 1});
    for (int64_t maxRun : {int64_t(3), int64_t(70), int64_t(700), width}) {
        Runs row;
        for (int64_t x = 0; x < width;) {
            int64_t run = std::min<int64_t>(width - x, std::uniform_int_distribution<int64_t>(row.empty() ? 0 : 1, maxRun)(rng));
            row.push_back(run);
            x += run;
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(CcittDecoders, EncodedRowsDecodeExactly) {
    struct Case {
        Kind kind;
        int64_t width;
        bool reversed;
    };
    const Case cases[] = {
        {Kind::MH, 1728, false},    {Kind::MH, 1728, true},   {Kind::MHWord, 1728, false},
        {Kind::MHWord, 13, true},   {Kind::MH, 13, false},    {Kind::MH, 1, false},
        {Kind::MH, 2480, false},    {Kind::MHWord, 2480, true}, {Kind::MH, 6000, false},
        {Kind::Fax3, 1728, false},  {Kind::Fax3, 1728, true}, {Kind::Fax3, 13, false},
        {Kind::Fax3, 6000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(int(c.kind)) + " width " + std::to_string(c.width) +
                     (c.reversed ? " reversed" : ""));
        std::vector<Runs> rows = SampleRows(c.width, uint32_t(c.width));
        BitWriter w;
        for (const Runs& row : rows) {
            if (c.kind == Kind::Fax3) w.Put(kEol);
            EncodeRow(w, row);
            if (c.kind == Kind::MH) w.AlignByte();
            if (c.kind == Kind::MHWord) w.AlignWord();
        }
        Bytes expected = PackRows(rows, c.width);
        EXPECT_EQ(Decode(c.kind, uint32_t(c.width), c.reversed, w.Take(c.reversed), expected.size()), expected);
    }
}

// One row holding every terminating and make-up code of both colours.
TEST(CcittDecoders, EveryT4CodeDecodes) {
    Runs row;
    for (int64_t run = 0; run < 64; ++run) row.insert(row.end(), {run, run});
    for (int64_t run = 64; run <= 2560; run += 64) row.insert(row.end(), {run + run / 64 % 64, run + 63 - run / 64 % 64});
    int64_t width = 0;
    for (int64_t r : row) width += r;
    Bytes expected = PackRows({row, row}, width);
    for (Kind kind : {Kind::MH, Kind::Fax3}) {
        BitWriter w;
        for (int i = 0; i < 2; ++i) {
            if (kind == Kind::Fax3) w.Put(kEol);
            EncodeRow(w, row);
            w.AlignByte();
        }
        EXPECT_EQ(Decode(kind, uint32_t(width), false, w.Take(false), expected.size()), expected);
    }
}

Bytes Repeat(std::initializer_list<std::pair<int, uint8_t>> runs) {
    Bytes out;
    for (auto [count, value] : runs) out.insert(out.end(), size_t(count), value);
    return out;
}

// Hand-written bit strings for the cases the decoders must get right.
TEST(CcittDecoders, HandWrittenStrips) {
    const std::string white0 = "00110101", black8 = "000101", white8 = "10011", black0 = "0000110111";
    const std::string white1728 = "010011011", black1728 = "0000001100101";
    struct Case {
        const char* name;
        Kind kind;
        uint32_t width;
        bool reversed;
        Bytes input;  // when empty, bits is used
        std::string bits;
        Bytes expected;
    };
    auto bits = [](const std::string& s) {
        BitWriter w;
        w.Put(s);
        return w.Take(false);
    };
    const Case cases[] = {
        {"row beginning with black", Kind::MH, 16, false, {}, white0 + black8 + white8, {0xFF, 0x00}},
        // 0xAC reversed is 0x35, the white code for a run of 0.
        {"reversed bit order", Kind::MH, 8, true, {0xAC, 0x28}, "", {0xFF}},
        {"row of 1728 white as make-up and terminating 0", Kind::MH, 1728, false, {},
         white1728 + white0 + "0000000" + white0 + black1728 + black0, Repeat({{216, 0x00}, {216, 0xFF}})},
        {"word-aligned rows start at even offsets", Kind::MHWord, 8, false, {},
         white8 + "000" + "11111111" + white0 + black8 + "00", {0x00, 0xFF}},
        {"fill bits before the first end of line", Kind::Fax3, 16, false, {},
         "0000000000000000000" + kEol + white8 + black8 + "000", {0x00, 0xFF, 0, 0}},
        // An end of line right after another is no row: the six that end a
        // page give nothing, and rows after them follow on.
        {"six end-of-line codes give no rows", Kind::Fax3, 16, false, {},
         kEol + white8 + black8 + kEol + kEol + kEol + kEol + kEol + kEol + kEol + white0 + "11" + "1011" + "011" +
             "1110",
         {0x00, 0xFF, 0xC3, 0xC0, 0, 0}},
        // Rows cut short as libtiff decodes them: the rest of the row white,
        // the next row in its place and decoded from its first bit.
        {"row cut short by an end of line", Kind::Fax3, 16, false, {},
         kEol + "0111" + "10" + kEol + white8 + black8 + kEol + white0 + black8 + white8,
         {0x38, 0x00, 0x00, 0xFF, 0xFF, 0x00}},
        {"row cut short by fill and an end of line", Kind::Fax3, 16, false, {},
         kEol + "0111" + "10" + "0000" + kEol + white8 + black8 + kEol + white0 + black8 + white8,
         {0x38, 0x00, 0x00, 0xFF, 0xFF, 0x00}},
        {"row cut short by an invalid code", Kind::Fax3, 16, false, {},
         kEol + white0 + "010" + "000000001" + "0101" + kEol + white8 + black8 + kEol + white0 + black8 + white8,
         {0x80, 0x00, 0x00, 0xFF, 0xFF, 0x00}},
        // The last code (black 4) lies wholly in the last byte and ends on its last bit.
        {"codes in the last input byte count", Kind::MH, 16, false, {}, white8 + "10" + "000111" + "011",
         {0x00, 0xEF}},
        {"runs past the row's end are clipped", Kind::MH, 8, false, {}, "1100" + std::string("011"), {0x07}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes input = c.input.empty() ? bits(c.bits) : c.input;
        EXPECT_EQ(Decode(c.kind, c.width, c.reversed, input, c.expected.size()), c.expected);
    }
}

// Two-dimensional rows written by hand, 16 pixels wide: each mode, the
// reference row's elements past its end, rows beginning black, and how
// damaged rows and the end of the data end decoding.
TEST(CcittDecoders, TwoDimensionalModes) {
    const std::string V0 = "1", VR1 = "011", VR2 = "000011", VR3 = "0000011", VL1 = "010", VL2 = "000010",
                      VL3 = "0000010", H = "001", P = "0001", uncompressed = "0000001111", eofb = kEol + kEol;
    const std::string white0 = "00110101", white3 = "1000", white4 = "1011", white8 = "10011", white16 = "101010",
                      black2 = "11", black4 = "011", black16 = "0000010111";
    // Rows 0F00 040C 3F80 000C 0003: each row after the first coded against the one above.
    const std::string row1 = white4 + black4 + white8;                    // 0000 1111 0000 0000
    const std::string row2 = VR1 + VL2 + V0;                              // 0000 0100 0000 0000
    const std::string row3 = VL3 + VR3 + V0;                              // 0011 1111 1000 0000
    const std::string row4 = P + H + white3 + black2 + V0;                // 0000 0000 0000 1100
    const std::string row5 = VR2 + V0;                                    // 0000 0000 0000 0011
    const Bytes rows = {0x0F, 0x00, 0x04, 0x00, 0x3F, 0x80, 0x00, 0x0C, 0x00, 0x03};
    auto g3 = [&](std::initializer_list<std::string> codedRows) {
        std::string bits;
        for (const std::string& r : codedRows) bits += kEol + r;
        return bits;
    };
    auto with = [](Bytes b, std::initializer_list<uint8_t> more) {
        b.insert(b.end(), more);
        return b;
    };
    struct Case {
        const char* name;
        Kind kind;
        std::string bits;
        Bytes expected;
    };
    const Case cases[] = {
        {"Group 3: vertical, pass and horizontal modes", Kind::Fax3TwoD,
         g3({"1" + row1, "0" + row2, "0" + row3, "0" + row4, "0" + row5}), rows},
        {"Group 3 with fill before each end of line", Kind::Fax3TwoD,
         g3({"1" + row1 + "00000", "0" + row2 + "0", "0" + row3, "0" + row4 + "000000000000000", "0" + row5}), rows},
        {"Group 4: the first row against an all white row", Kind::Fax4,
         H + white4 + black4 + V0 + row2 + row3 + row4 + row5, rows},
        // The reference row's first element is at 0: b1 = 0 for the first code.
        {"reference row beginning black", Kind::Fax3TwoD,
         g3({"1" + white0 + black4 + "001000", "0" + V0 + V0 + V0, "0" + VL1}), {0xF0, 0x00, 0xF0, 0x00, 0x00, 0x00}},
        {"horizontal mode beginning black", Kind::Fax4, H + white0 + black16 + V0 + V0 + V0, {0xFF, 0xFF, 0xFF, 0xFF}},
        // A horizontal first run that completes the row still reads its partner.
        {"horizontal mode completing the row with its first run", Kind::Fax4,
         H + white16 + black2 + H + white16 + "0000110111" + H + white4 + black4 + V0, {0, 0, 0, 0, 0x0F, 0x00}},
        // Uncompressed mode is not decoded: the row keeps what it has, the
        // rest white, and is the reference of the next 2-D row.
        {"Group 3: uncompressed mode damages the row", Kind::Fax3TwoD,
         g3({"1" + row1, "0" + VR1 + VL2 + uncompressed + "0111" + "0000", "0" + V0 + V0 + V0,
             "1" + white0 + black16}),
         {0x0F, 0x00, 0x04, 0x00, 0x04, 0x00, 0xFF, 0xFF}},
        // An end of line inside a 2-D row: the row ends white there, the next follows.
        {"Group 3: a 2-D row cut short by an end of line", Kind::Fax3TwoD,
         g3({"1" + row1, "0" + VR1 + VL2, "0" + V0 + V0 + V0}), {0x0F, 0x00, 0x04, 0x00, 0x04, 0x00}},
        {"Group 3: a horizontal run cut by an end of line", Kind::Fax3TwoD,
         g3({"1" + row1, "0" + H + white3, "0" + VL1 + V0}), {0x0F, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {"Group 4: uncompressed mode ends the strip", Kind::Fax4,
         H + white4 + black4 + V0 + VR1 + VL2 + uncompressed + V0 + V0 + V0 + row3, with(Bytes{0x0F, 0x00, 0x04}, {0, 0, 0})},
        {"Group 4: an end-of-facsimile-block ends the strip", Kind::Fax4,
         H + white4 + black4 + V0 + row2 + eofb + V0 + V0 + V0 + V0 + V0 + V0, {0x0F, 0x00, 0x04, 0x00, 0, 0}},
        {"Group 4: a vertical mode past the row's end ends the strip", Kind::Fax4,
         H + white4 + black4 + V0 + V0 + V0 + VR1 + V0 + V0 + V0, {0x0F, 0x00, 0x0F, 0x00, 0, 0}},
        {"Group 4: input ending inside a row leaves the rest white", Kind::Fax4, H + white4 + black4,
         {0x0F, 0x00, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        w.Put(c.bits);
        for (bool reversed : {false, true})
            EXPECT_EQ(Decode(c.kind, 16, reversed, w.Take(reversed), c.expected.size()), c.expected);
    }
}

// Corrupt and truncated data stays inside the output and never hangs.
TEST(CcittDecoders, GarbageStaysInsideTheOutput) {
    std::mt19937 rng(7);
    std::vector<Bytes> inputs = {Bytes(4000, 0x00), Bytes(4000, 0xFF), Bytes(4000, 0x01), Bytes{0x00, 0x10}, Bytes{}};
    Bytes random(20000);
    for (uint8_t& b : random) b = uint8_t(rng());
    inputs.push_back(random);
    // A long row cut at every length.
    BitWriter w;
    w.Put(kEol);
    EncodeRow(w, {3000, 5000, 1, 2, 2000});
    Bytes valid = w.Take(false);
    for (size_t n = 0; n < valid.size(); ++n) inputs.emplace_back(valid.begin(), valid.begin() + long(n));
    for (Kind kind : {Kind::MH, Kind::MHWord, Kind::Fax3, Kind::Fax3TwoD, Kind::Fax4})
        for (uint32_t width : {1u, 9u, 1728u, 10001u})
            for (const Bytes& in : inputs)
                for (size_t size : {size_t(0), size_t(1), size_t(width + 7) / 8 * 3 - 1, size_t(5000)})
                    Decode(kind, width, rng() & 1, in, size);
    // Width 0 decodes nothing.
    EXPECT_EQ(Decode(Kind::MH, 0, false, random, 10), Bytes(10, 0));
}

// Fax pages written by tiffcp from a scan-like bilevel page.
class CcittTiffcpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = new TempDir;
        std::string text;
        for (int i = 1; i <= 24; ++i)
            text += "Line " + std::to_string(i) + ": The quick brown fox jumps over the lazy dog, 0123456789; ref. A-" +
                    std::to_string(i) + "/7\n";
        // A text page with skew and speckles (min-is-white, fax width) and a
        // dithered picture of odd width (min-is-black): long and short runs.
        ASSERT_EQ(test::Run("convert -size 1728x640 xc:white -font Times-Roman -pointsize 22 -fill black -annotate +60+80 '" +
                      text +
                      "' -rotate 0.6 -attenuate 0.2 +noise Impulse -threshold 60% -gravity center -extent 1728x640 "
                      "-type bilevel -depth 1 -define quantum:polarity=min-is-white -compress none " +
                      *Dir / "text.tif"),
                  0);
        ASSERT_EQ(test::Run("convert logo: -resize 1001x -colorspace gray -monochrome -depth 1 -compress none " +
                      *Dir / "dither.tif"),
                  0);
        // Random pixels in rows of 13 and of 1 pixel: elements at both ends of every row.
        for (const char* width : {"13", "1"})
            ASSERT_EQ(test::Run("convert -seed 7 -size " + std::string(width) +
                                "x60 xc:gray50 +noise Random -colorspace gray -threshold 50% -type bilevel -depth 1 "
                                "-compress none " + *Dir / ("narrow" + std::string(width) + ".tif")),
                      0);
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    static TempDir* Dir;
};
TempDir* CcittTiffcpTest::Dir = nullptr;

// Loads a file with the TIFF reader; the raster's rows as packed bits (the
// bits past the width cleared) and its colour table.
struct LoadedBilevel {
    TPixelFormat format;
    std::vector<TRGBQuad> colours;
    Bytes rows;
};
LoadedBilevel LoadBilevel(const std::string& path) {
    TTIFFGraphic reader;
    TMemoryStream stream;
    stream.LoadFromFile(path);
    reader.ReadImage(stream);
    LoadedBilevel out{reader.Format(), reader.ColorTable(), {}};
    size_t rowBytes = (size_t(reader.Width()) + 7) / 8;
    uint8_t lastMask = uint8_t(0xFF << ((8 - reader.Width() % 8) % 8));
    for (int y = 0; y < reader.Height(); ++y) {
        const uint8_t* row = reader.Row(y);
        out.rows.insert(out.rows.end(), row, row + rowBytes);
        out.rows.back() &= lastMask;
    }
    return out;
}

void ExpectBilevelTable(const std::vector<TRGBQuad>& colours, bool zeroIsWhite) {
    ASSERT_EQ(colours.size(), 2u);
    uint8_t first = zeroIsWhite ? 255 : 0;
    EXPECT_EQ(colours[0].rgbRed, first);
    EXPECT_EQ(colours[0].rgbBlue, first);
    EXPECT_EQ(colours[1].rgbGreen, uint8_t(255 - first));
}

// Every combination tiffcp writes, through the TIFF reader: the raster holds
// the bits libtiff decodes (1 = black for photometric 0, white for 1).
TEST_F(CcittTiffcpTest, Group3OneDimensionalMatchesLibtiff) {
    for (const char* source : {"text.tif", "dither.tif"}) {
        for (const char* options : {"-c g3:1d", "-c g3:1d:fill", "-c g3:1d -f lsb2msb", "-c g3:1d:fill -f lsb2msb"}) {
            SCOPED_TRACE(std::string(source) + " " + options);
            std::string fax = *Dir / "fax.tif", plain = *Dir / "plain.tif";
            ASSERT_EQ(test::Run(std::string("tiffcp ") + options + " " + *Dir / source + " " + fax), 0);
            ASSERT_EQ(test::Run("tiffcp -c none -f msb2lsb " + fax + " " + plain), 0);
            test::TiffStripFile f = ReadTiffStrips(fax);
            ASSERT_EQ(f.compression, 3u);
            ASSERT_GT(f.strips.size(), 1u);
            LoadedBilevel loaded = LoadBilevel(fax);
            EXPECT_EQ(loaded.format, TPixelFormat::Indexed1);
            ExpectBilevelTable(loaded.colours, f.photometric == 0);
            EXPECT_TRUE(loaded.rows == test::ReadUncompressedRows(plain, (f.width + 7) / 8))
                << "decoded pixels differ from libtiff's";
        }
    }
}

// tiffcp cannot write modified Huffman from another compression: the page's
// rows as libtiff stores them are coded here row by row into strips of
// compression 2 or 32771, which the reader decodes to those rows. libtiff
// decodes the compression 2 files alike. Its decoder misreads multi-row
// 32771 strips (also its own), but a file of one row per strip it reads,
// and recompresses with its own encoder: the reader decodes that file too.
TEST_F(CcittTiffcpTest, ModifiedHuffmanOfAScanDecodesExactly) {
    std::string plain = *Dir / "text-plain.tif";
    ASSERT_EQ(test::Run("tiffcp -c none -r 50 " + *Dir / "text.tif" + " " + plain), 0);
    test::TiffStripFile f = ReadTiffStrips(plain);
    size_t rowBytes = (f.width + 7) / 8;
    const Bytes expected = test::ReadUncompressedRows(plain, rowBytes);
    auto write = [&](const std::string& path, uint32_t compression, uint32_t fillOrder, uint32_t rowsPerStrip) {
        std::vector<Bytes> strips;
        for (size_t row = 0; row < f.height; row += rowsPerStrip)
            strips.push_back(test::EncodeModifiedHuffman(expected.data() + row * rowBytes,
                                                         std::min<size_t>(rowsPerStrip, f.height - row), f.width,
                                                         compression == 32771, fillOrder == 2));
        test::WriteTiff(path,
                        {{256, 3, {f.width}}, {257, 3, {f.height}}, {258, 3, {1}}, {259, 3, {compression}},
                         {262, 3, {0}}, {266, 3, {fillOrder}}, {277, 3, {1}}, {278, 3, {rowsPerStrip}}},
                        strips);
    };
    for (uint32_t compression : {2u, 32771u}) {
        for (uint32_t fillOrder : {1u, 2u}) {
            SCOPED_TRACE(std::to_string(compression) + " fill order " + std::to_string(fillOrder));
            std::string path = *Dir / "mh.tif", libtiff = *Dir / "mh-libtiff.tif";
            write(path, compression, fillOrder, 50);
            LoadedBilevel loaded = LoadBilevel(path);
            EXPECT_EQ(loaded.format, TPixelFormat::Indexed1);
            ExpectBilevelTable(loaded.colours, true);
            EXPECT_TRUE(loaded.rows == expected) << "decoded pixels differ";
            if (compression == 2) {
                ASSERT_EQ(test::Run("tiffcp -c none -f msb2lsb " + path + " " + libtiff), 0);
                EXPECT_TRUE(test::ReadUncompressedRows(libtiff, rowBytes) == expected) << "libtiff decodes otherwise";
            } else {
                write(path, compression, fillOrder, 1);
                ASSERT_EQ(test::Run("tiffcp -r 50 " + path + " " + libtiff), 0);
                test::TiffStripFile written = ReadTiffStrips(libtiff);
                ASSERT_EQ(written.compression, 32771u);
                ASSERT_EQ(written.rowsPerStrip, 50u);
                EXPECT_TRUE(LoadBilevel(libtiff).rows == expected) << "libtiff's own encoding decodes otherwise";
            }
        }
    }
}

// Two-dimensional Group 3 (rows coded against the row above between
// one-dimensional rows, as tiffcp writes them), through the TIFF reader.
TEST_F(CcittTiffcpTest, Group3TwoDimensionalMatchesLibtiff) {
    for (const char* source : {"text.tif", "dither.tif", "narrow13.tif", "narrow1.tif"}) {
        for (const char* options : {"-c g3:2d", "-c g3:2d:fill", "-c g3:2d -f lsb2msb", "-c g3:2d:fill -f lsb2msb"}) {
            SCOPED_TRACE(std::string(source) + " " + options);
            std::string fax = *Dir / "fax2d.tif", plain = *Dir / "plain2d.tif";
            const char* strips = std::string(source).starts_with("narrow") ? " -r 16 " : " ";
            ASSERT_EQ(test::Run(std::string("tiffcp ") + options + strips + *Dir / source + " " + fax), 0);
            ASSERT_EQ(test::Run("tiffcp -c none -f msb2lsb " + fax + " " + plain), 0);
            test::TiffStripFile f = ReadTiffStrips(fax);
            ASSERT_EQ(f.compression, 3u);
            ASSERT_EQ(f.t4Options & 1, 1u);
            ASSERT_GT(f.strips.size(), 1u);
            LoadedBilevel loaded = LoadBilevel(fax);
            EXPECT_EQ(loaded.format, TPixelFormat::Indexed1);
            ExpectBilevelTable(loaded.colours, f.photometric == 0);
            EXPECT_TRUE(loaded.rows == test::ReadUncompressedRows(plain, (f.width + 7) / 8))
                << "decoded pixels differ from libtiff's";
        }
    }
}

// Group 4 strips written by tiffcp, decoded strip by strip (the reader does
// not take Group 4): one strip for the page, and strips of 37 rows, each
// coded from an all white row of its own.
TEST_F(CcittTiffcpTest, Group4StripsMatchLibtiff) {
    for (const char* source : {"text.tif", "dither.tif", "narrow13.tif", "narrow1.tif"}) {
        for (const char* options : {"-c g4 -r 100000", "-c g4 -r 100000 -f lsb2msb", "-c g4 -r 37 -f lsb2msb"}) {
            SCOPED_TRACE(std::string(source) + " " + options);
            std::string fax = *Dir / "g4.tif", plain = *Dir / "plain-g4.tif";
            ASSERT_EQ(test::Run(std::string("tiffcp ") + options + " " + *Dir / source + " " + fax), 0);
            ASSERT_EQ(test::Run("tiffcp -c none -f msb2lsb " + fax + " " + plain), 0);
            test::TiffStripFile f = ReadTiffStrips(fax);
            ASSERT_EQ(f.compression, 4u);
            ASSERT_EQ(f.strips.size(), f.rowsPerStrip == f.height ? 1u : (f.height + 36) / 37);
            const size_t rowBytes = (f.width + 7) / 8;
            TCCITTFax4Decoder decoder(0, f.fillOrder == 2, f.width);
            Bytes decoded;
            for (size_t s = 0; s < f.strips.size(); ++s) {
                const size_t rows = std::min<size_t>(f.rowsPerStrip, f.height - s * f.rowsPerStrip);
                const Bytes strip = test::DecodeGuarded(decoder, f.strips[s], rows * rowBytes);
                decoded.insert(decoded.end(), strip.begin(), strip.end());
            }
            // Bits past the width are padding.
            const uint8_t lastMask = uint8_t(0xFF << ((8 - f.width % 8) % 8));
            for (size_t y = 0; y < f.height; ++y) decoded[y * rowBytes + rowBytes - 1] &= lastMask;
            EXPECT_TRUE(decoded == test::ReadUncompressedRows(plain, rowBytes)) << "decoded pixels differ from libtiff's";
        }
    }
}

}  // namespace
}  // namespace corvale
