// PNG writing: the bytes written for each raster, checked by taking them
// apart, by pngcheck, by PIL, and by reading them back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "formats/PngCodec.h"
#include "formats/PngTestSupport.h"
#include "platform/Files.h"

namespace corvale {
namespace {

using namespace test;

// A raster of the format with pseudo-random pixels; indexed rasters get a
// table of their own, not the default one.
void FillRaster(TBitmap& b, TPixelFormat format, int width, int height, uint32_t seed = 1) {
    // The format comes first because the later lines depend on it: the table length and the bits
    // per pixel both follow from it. The rows are fetched after both calls, so they belong to the
    // final layout.
    b.SetFormat(format);
    b.SetSize(width, height);
    if (IsIndexed(format)) {
        std::vector<TRGBQuad> table;
        // Arguments are red, green, blue, each cut to a byte: entry 1 is (10, 254, 13) and entry 5
        // is (38, 250, 65). Since 255 - i differs for every i, no two entries share a colour, so a
        // key colour taken from the table matches exactly one entry.
        for (int i = 0; i < ColorTableSize(format); ++i)
            table.push_back(RGBQuad(uint8_t(i * 7 + 3), uint8_t(255 - i), uint8_t(i * 13)));
        b.SetColorTable(0, int(table.size()), table.data());
    }
    // Rounded up to whole bytes: 37 pixels take 5 bytes at 1 bit, 19 at 4 bits and 111 at 24 bits.
    const size_t rowBytes = (size_t(width) * size_t(b.BitsPerPixel()) + 7) / 8;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = b.Row(y);
        // The generator runs on from row to row, and the shift takes its high bits, which vary
        // better than the low ones. The same seed gives the same raster again, which the tests
        // that compare two outputs rely on.
        for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t((seed = seed * 1103515245u + 12345u) >> 23);
        // Smooth runs too, so that filters matter.
        for (size_t i = rowBytes / 2; i < rowBytes; ++i) row[i] = uint8_t(y + (i / 16));
    }
}

// Level, filters and allocator stay as the caller set them; this merely collects the output in
// memory.
TBytes WritePng(TPngFile& png) {
    TMemoryStream stream;
    png.WriteToStream(stream);
    return stream.Bytes();
}

// Each call uses a fresh TPngFile, so no setting carries over between calls. The default level 7
// equals that of a new TPngFile, which DeflateLevelIsLimitedToNine checks.
TBytes WritePng(const TBitmap& b, uint8_t level = 7) {
    TPngFile png;
    png.AssignFromRaster(b);
    png.SetDeflateLevel(level);
    return WritePng(png);
}

// Comparing the list of types as a whole checks the presence, the order and the absence of chunks
// at once.
std::vector<std::string> Types(const std::vector<TChunkView>& chunks) {
    std::vector<std::string> t;
    for (auto& c : chunks) t.push_back(c.type);
    return t;
}

// Taking the raster writes what copying it writes, key colour included, and
// leaves the raster empty.
TEST(PngWriter, ATakenRasterWritesTheSameBytes) {
    for (TPixelFormat format : {TPixelFormat::Indexed8, TPixelFormat::Indexed1, TPixelFormat::Rgb24}) {
        for (bool keyed : {false, true}) {
            SCOPED_TRACE(testing::Message() << int(format) << (keyed ? " keyed" : ""));
            TBitmap b;
            FillRaster(b, format, 37, 11, 9);
            if (keyed) {
                // The key must be a colour the raster really holds. Byte 9 starts pixel 3 because
                // a pixel takes three bytes; for indexed formats the pointer goes unused and table
                // entry 1 serves, which even the two-entry table has.
                const uint8_t* p = b.Row(4) + 9;  // pixel 3 of an Rgb24 row: blue, green, red
                b.SetKeyColor(IsIndexed(format) ? b.ColorTable()[1] : RGBQuad(p[2], p[1], p[0]));
            }
            // The copying road has to run first, since TakeRaster below empties b.
            const TBytes copied = WritePng(b);
            const std::string text(copied.begin(), copied.end());
            EXPECT_EQ(text.find("tRNS") != std::string::npos, keyed);
            TPngFile png;
            png.TakeRaster(b);
            // The level is set explicitly to that of WritePng(b), because another level could give
            // other bytes for the same pixels.
            png.SetDeflateLevel(7);
            EXPECT_EQ(WritePng(png), copied);
            EXPECT_EQ(b.Width(), 0);
            EXPECT_EQ(b.BitsSize(), 0u);
        }
    }
}

TEST(PngWriter, OnePixelExample) {
    TBitmap b;
    b.SetFormat(TPixelFormat::Rgb24);
    b.SetSize(1, 1);
    b.Row(0)[0] = 30, b.Row(0)[1] = 20, b.Row(0)[2] = 10;  // blue, green, red
    const TBytes png = WritePng(b);
    ASSERT_TRUE(std::equal(kPngSignature.begin(), kPngSignature.end(), png.begin()));
    const auto chunks = ParseChunks(png);
    ASSERT_EQ(Types(chunks), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // Width 1 and height 1 as four bytes each, high byte first, then depth 8, colour type 2
    // (truecolour), and zeros for compression, filter method and no interlacing.
    EXPECT_EQ(chunks[0].data, (TBytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0}));
    // The leading 1 is filter type Sub. The first pixel has no left neighbour to subtract, so its
    // samples appear unchanged, but turned from blue, green, red into red, green, blue.
    EXPECT_EQ(Inflate(chunks[1].data), (TBytes{1, 10, 20, 30}));
    EXPECT_TRUE(chunks[2].data.empty());
    for (auto& c : chunks) EXPECT_TRUE(c.crcOk) << c.type;
    // Signature 8; IHDR 25, being 13 bytes of data plus 12 for length, type and CRC; then IDAT
    // with its 12 and the empty IEND with 12. A sum that fits leaves no room for stray bytes.
    EXPECT_EQ(png.size(), 8 + 25 + 12 + chunks[1].data.size() + 12);
}

TEST(PngWriter, FormOfEachRasterFormat) {
    struct Case {
        TPixelFormat format;
        uint8_t depth, colorType;
        // Palette bytes are three per entry: 2, 16 or 256 entries give 6, 48 or 768. Row bytes
        // leave out the filter byte: 21 pixels need 3 bytes at 1 bit, 11 at 4 bits and 63 as red,
        // green, blue.
        size_t paletteBytes, rowBytes;  // for width 21
    } cases[] = {
        {TPixelFormat::Indexed1, 1, 3, 6, 3},     {TPixelFormat::Indexed4, 4, 3, 48, 11},
        {TPixelFormat::Indexed8, 8, 3, 768, 21},  {TPixelFormat::Rgb15, 8, 2, 0, 63},
        {TPixelFormat::Rgb16, 8, 2, 0, 63},       {TPixelFormat::Rgb24, 8, 2, 0, 63},
        {TPixelFormat::Rgb32, 8, 2, 0, 63},       {TPixelFormat::DeviceFormat, 8, 2, 0, 63},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(int(c.format));
        TBitmap b;
        FillRaster(b, c.format, 21, 5);
        const auto chunks = ParseChunks(WritePng(b));
        ASSERT_GE(chunks.size(), 3u);
        // The depth follows the two four-byte sides in IHDR, so it is byte 8, and the colour type
        // is byte 9.
        EXPECT_EQ(chunks[0].data[8], c.depth);
        EXPECT_EQ(chunks[0].data[9], c.colorType);
        EXPECT_EQ(Types(chunks).front(), "IHDR");
        EXPECT_EQ(Types(chunks).back(), "IEND");
        if (c.paletteBytes) {
            ASSERT_EQ(chunks[1].type, "PLTE");
            // Fatal on a mismatch, because the loop below cuts three bytes per entry out of this
            // data.
            ASSERT_EQ(chunks[1].data.size(), c.paletteBytes);
            // Every entry of the raster's table, in order, red green blue.
            for (size_t i = 0; i < c.paletteBytes / 3; ++i) {
                const TRGBQuad e = b.ColorTable()[i];
                EXPECT_EQ(TBytes(chunks[1].data.begin() + long(3 * i), chunks[1].data.begin() + long(3 * i + 3)),
                          (TBytes{e.rgbRed, e.rgbGreen, e.rgbBlue}));
            }
        } else {
            EXPECT_EQ(chunks[1].type, "IDAT");
        }
        // Every row: filter type 1 and the raster's samples after undoing Sub.
        const TBytes data = ImageData(chunks);
        // Five rows, each with one filter byte in front: an Indexed4 image gives 5 * 12 = 60
        // bytes. The row pointers below count on this size.
        ASSERT_EQ(data.size(), 5 * (c.rowBytes + 1));
        TBitmap rgb;
        // The conversion works on a copy, so b keeps its format. High-colour rasters are thus
        // compared with the bitmap's own widening to 24 bits, while indexed ones are compared byte
        // for byte as packed indices.
        rgb.CopyFrom(b);
        if (c.colorType == 2) rgb.SetFormat(TPixelFormat::Rgb24);
        // Sub subtracts the byte one whole pixel to the left, which is 3 for truecolour. PNG uses
        // 1 for pixels smaller than a byte, so packed indices work on neighbouring bytes.
        const size_t distance = c.colorType == 2 ? 3 : 1;
        for (int y = 0; y < 5; ++y) {
            const uint8_t* row = &data[size_t(y) * (c.rowBytes + 1)];
            EXPECT_EQ(row[0], 1);
            TBytes raw(row + 1, row + 1 + c.rowBytes);
            // Must run from left to right in place, as each byte needs its left neighbour already
            // restored. With distance 3, the bytes 10, 20, 30, 5, 5, 5 become 10, 20, 30, 15, 25,
            // 35.
            for (size_t i = distance; i < raw.size(); ++i) raw[i] = uint8_t(raw[i] + raw[i - distance]);
            for (size_t i = 0; i < raw.size(); ++i) {
                // The index mirrors the position within a pixel, since the file holds red first
                // and the raster blue first: bytes 3, 4, 5 of the file row match bytes 5, 4, 3 of
                // the raster row.
                const uint8_t expected = c.colorType == 2 ? rgb.Row(y)[i - i % 3 + 2 - i % 3] : rgb.Row(y)[i];
                ASSERT_EQ(raw[i], expected) << "row " << y << " byte " << i;
            }
        }
    }
}

TEST(PngWriter, IndexedRasterWithFewColoursStillWritesEveryEntry) {
    TBitmap b;
    b.SetFormat(TPixelFormat::Indexed8);
    b.SetSize(40, 1);
    std::vector<TRGBQuad> table(256, RGBQuad(1, 2, 3));
    // Pixel i uses entry i, so entries 40 to 255 are used by no pixel and keep the colour (1, 2,
    // 3). The last three palette bytes checked below are therefore those of an unused entry.
    for (int i = 0; i < 40; ++i) table[size_t(i)] = RGBQuad(uint8_t(i), 0, 0), b.Row(0)[i] = uint8_t(i);
    b.SetColorTable(0, 256, table.data());
    const auto chunks = ParseChunks(WritePng(b));
    ASSERT_EQ(chunks[1].type, "PLTE");
    ASSERT_EQ(chunks[1].data.size(), 768u);
    EXPECT_EQ(TBytes(chunks[1].data.end() - 3, chunks[1].data.end()), (TBytes{1, 2, 3}));
}

TEST(PngWriter, ImageDataIsCutIntoChunksOf65535Bytes) {
    TBitmap b;
    b.SetFormat(TPixelFormat::Rgb24);
    b.SetSize(250, 200);
    // Noise is needed here: rows that compressed well would not fill two chunks of 65,535 bytes.
    uint32_t seed = 99;
    for (int y = 0; y < 200; ++y)
        for (int i = 0; i < 750; ++i) b.Row(y)[i] = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    const auto chunks = ParseChunks(WritePng(b));
    std::vector<size_t> sizes;
    for (auto& c : chunks)
        if (c.type == "IDAT") sizes.push_back(c.data.size());
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[0], 65535u);
    EXPECT_EQ(sizes[1], 65535u);
    // Together the chunks must hold more than 150,000 bytes, so the last one has over 18,930. The
    // 200 rows of 751 bytes make 150,200 before compression, and deflate can hardly shrink noise.
    EXPECT_GT(sizes[2], 150000u - 131070u);
    // The chunks are pieces of one zlib stream; joined and inflated they must give every row with
    // its filter byte.
    EXPECT_EQ(ImageData(chunks).size(), 200u * 751u);
}

TEST(PngWriter, KeyColourWritesTransparency) {
    struct Case {
        const char* what;
        TPixelFormat format;
        TRGBQuad key;
        std::vector<std::string> order;
        TBytes trns;
    };
    TBitmap probe;
    FillRaster(probe, TPixelFormat::Indexed8, 4, 4);
    // Taken from a probe because the table depends on the format alone, so the raster built later
    // in the loop has the same entry 5.
    const TRGBQuad entry5 = probe.ColorTable()[5];
    // In a truecolour file tRNS holds the key as three 16-bit samples, hence the zero before each
    // value. In a palette file it holds one alpha per entry and may stop early: entry 5 gets 0
    // after five opaque ones, and the rest count as opaque. The colour (1, 1, 1) is in no entry,
    // as green 1 occurs only at entry 254, whose red is 245.
    const Case cases[] = {
        {"truecolour", TPixelFormat::Rgb24, RGBQuad(10, 20, 30), {"IHDR", "tRNS", "IDAT", "IEND"}, {0, 10, 0, 20, 0, 30}},
        {"palette: the first entry of that colour", TPixelFormat::Indexed8, entry5,
         {"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}, {255, 255, 255, 255, 255, 0}},
        {"palette, colour of no entry: nothing is transparent", TPixelFormat::Indexed8, RGBQuad(1, 1, 1),
         {"IHDR", "PLTE", "IDAT", "IEND"}, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        TBitmap b;
        FillRaster(b, c.format, 4, 4);
        b.SetKeyColor(c.key);
        const auto chunks = ParseChunks(WritePng(b));
        EXPECT_EQ(Types(chunks), c.order);
        // The third case has no tRNS chunk, so nothing is compared here; the order check above
        // already proves its absence.
        for (auto& chunk : chunks)
            if (chunk.type == "tRNS") {
                EXPECT_EQ(chunk.data, c.trns);
            }
        // And read back as the same key colour.
        if (!c.trns.empty()) {
            TMemoryStream stream;
            TPngFile out;
            out.AssignFromRaster(b);
            out.WriteToStream(stream);
            // Writing leaves the position at the end, so it has to go back to the signature before
            // reading.
            stream.SetPosition(0);
            TPngFile in;
            in.ReadFromStream(stream);
            TBitmap back;
            in.AssignToRaster(back);
            EXPECT_TRUE(back.HasKeyColor());
            EXPECT_EQ(back.KeyColor(), c.key);
        }
    }
}

TEST(PngWriter, DeflateLevelIsLimitedToNine) {
    TBitmap b;
    FillRaster(b, TPixelFormat::Rgb24, 64, 64);
    TPngFile png;
    png.SetDeflateLevel(200);
    // An excessive level is cut down when it is set, not refused. The next lines show that 200 and
    // 9 give the same file, and that level 0 differs, so the level does reach the compressor.
    EXPECT_EQ(png.DeflateLevel(), 9);
    EXPECT_EQ(WritePng(b, 200), WritePng(b, 9));
    EXPECT_NE(WritePng(b, 0), WritePng(b, 9));
    EXPECT_EQ(TPngFile().DeflateLevel(), 7);
}

TEST(PngWriter, FilterChoiceRule) {
    // Rows of squares: Sub and Up leave no repeats on the first row (so it
    // falls back to None), Up leaves zeros on every later row.
    TBitmap b;
    b.SetFormat(TPixelFormat::Indexed8);
    b.SetSize(16, 4);
    // All four rows are equal, and 15 * 15 = 225 still fits a byte. Sub turns a row into 0, 1, 3,
    // 5 and so on up to 29, all different, while Up turns every row after the first into zeros.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) b.Row(y)[x] = uint8_t(x * x);
    struct Case {
        TPngFilterSet set;
        TBytes types;
    } cases[] = {
        {0, {0, 0, 0, 0}},
        {PngFilterBit(pfNone), {0, 0, 0, 0}},
        {PngFilterBit(pfPaeth), {4, 4, 4, 4}},
        {PngFilterBit(pfSub) | PngFilterBit(pfUp), {0, 2, 2, 2}},
        {0x1F, {0, 2, 2, 2}},
    };
    // An empty set writes type 0 throughout, and a set of one filter is used on each row without a
    // choice, as the Paeth case shows. With several filters the writer decides row by row, and may
    // take None for the first row although the set of Sub and Up lacks it.
    for (auto& c : cases) {
        SCOPED_TRACE(int(c.set));
        TPngFile png;
        png.AssignFromRaster(b);
        png.SetRowFilters(c.set);
        const TBytes data = ImageData(ParseChunks(WritePng(png)));
        ASSERT_EQ(data.size(), 4u * 17u);
        TBytes types;
        // Each row is 17 bytes, the filter type and 16 indices, so the types stand at 0, 17, 34
        // and 51.
        for (int y = 0; y < 4; ++y) types.push_back(data[size_t(y) * 17]);
        EXPECT_EQ(types, c.types);
    }
}

// Every raster format the batch run writes, with each filter type: pngcheck
// accepts the file, PIL and our reader read back the raster's colours.
TEST(PngWriter, WrittenFilesPassPngcheckAndReadBackInPilAndOurReader) {
    TempDir dir;
    struct Written {
        std::string path;
        TPixelFormat format;
        std::unique_ptr<TBitmap> raster;
    };
    std::vector<Written> written;
    const TPixelFormat formats[] = {TPixelFormat::Indexed1, TPixelFormat::Indexed4, TPixelFormat::Indexed8,
                                    TPixelFormat::Rgb24, TPixelFormat::Rgb15, TPixelFormat::Rgb32};
    for (TPixelFormat format : formats)
        for (int filter = 0; filter <= 5; ++filter) {
            // The raster is kept on the heap and moved into the list, because the comparison comes
            // after all files are written and checked.
            auto b = std::make_unique<TBitmap>();
            FillRaster(*b, format, 37, 23, uint32_t(filter + 10));
            TPngFile png;
            png.AssignFromRaster(*b);
            // Values 0 to 4 force one PNG filter type on the whole image; 5 passes the set 0x1F,
            // which lets the writer choose per row.
            png.SetRowFilters(filter == 5 ? TPngFilterSet(0x1F) : PngFilterBit(TPngFilter(filter)));
            // Format and filter together make the name unique. It has to be, since the pixels from
            // PIL are looked up by file name without the folder.
            std::string path = dir / Format("f%d-%d.png", int(format), filter);
            png.WriteToFile(path);
            written.push_back({path, format, std::move(b)});
        }
    std::vector<std::string> paths;
    for (auto& w : written) paths.push_back(w.path);
    std::string command = "pngcheck -q";
    for (auto& p : paths) command += " '" + p + "'";
    // One run covers all 36 files, as does the PIL call below, which spares starting a process for
    // each file. A failure ends the test before the pixels are compared.
    ASSERT_EQ(test::Run(command), 0);
    const auto pil = PilPixels(paths);
    for (auto& w : written) {
        SCOPED_TRACE(w.path);
        TBitmap expected;
        expected.CopyFrom(*w.raster);
        expected.SetFormat(TPixelFormat::Rgb24);
        ASSERT_TRUE(pil.count(w.path.substr(w.path.find_last_of('/') + 1)));
        EXPECT_EQ(CountMismatches(expected, pil.at(w.path.substr(w.path.find_last_of('/') + 1))), 0);

        TPngFile png;
        png.LoadFromFile(w.path);
        TBitmap back;
        png.AssignToRaster(back);
        if (IsIndexed(w.format)) {
            // Indices and table come back unchanged.
            ASSERT_EQ(back.Format(), w.format);
            EXPECT_EQ(back.ColorTable(), w.raster->ColorTable());
            for (int y = 0; y < back.Height(); ++y)
                for (int x = 0; x < back.Width(); ++x) ASSERT_EQ(back.PixelColor(x, y), w.raster->PixelColor(x, y));
        } else {
            // The high-colour and 32-bit rasters do not come back in their own format, because the
            // file stores them as 8-bit red, green, blue. They are therefore compared with the
            // converted copy.
            ASSERT_EQ(back.Format(), TPixelFormat::Rgb24);
            for (int y = 0; y < back.Height(); ++y)
                ASSERT_TRUE(std::equal(back.Row(y), back.Row(y) + 3 * back.Width(), expected.Row(y))) << y;
        }
    }
}

// ---- Pages of the kinds the batch run writes --------------------------------------------

uint32_t NextRandom(uint32_t& seed) { return seed = seed * 1103515245u + 12345u; }

// Darkness of a printed text page at (x, y): lines of word-like blocks with
// strokes of several widths.
int TextInk(int x, int y, int width, int height) {
    // Margins stay blank: 12 rows above and about as many below, 10 columns at the left and about
    // as many at the right.
    if (y < 12 || y > height - 12 || x < 10 || x > width - 10) return 0;
    const int line = y % 18, column = x % 57;
    // Each 18-row line has ink in rows 4 to 13, and each 57-column cell begins with a word. The
    // word is 45 to 53 columns wide, depending on the line, so the gaps do not repeat from line to
    // line.
    if (line < 4 || line > 13 || column > 44 + (y / 18) % 9) return 0;
    // Halving x makes strokes at least two pixels wide, and y / 3 slants them. At (20, 24) on a
    // large page the sum is 10 + 8 + 1 = 19, stroke 1, so the ink is 110.
    const int stroke = (x / 2 + y / 3 + y / 18) % 6;
    return stroke == 0 ? 200 : stroke == 1 ? 110 : stroke == 2 ? 40 : 0;
}

// A greyscale scan as the run writes it: an 8-bit palette page with a grey
// ramp, paper noise and text.
void GreyScan(TBitmap& b, int width, int height) {
    b.SetFormat(TPixelFormat::Indexed8);
    b.SetSize(width, height);
    std::vector<TRGBQuad> grey(256);
    // Each index equals its grey level, so the pixel loop can store brightness directly.
    for (int i = 0; i < 256; ++i) grey[size_t(i)] = RGBQuad(uint8_t(i), uint8_t(i), uint8_t(i));
    b.SetColorTable(0, 256, grey.data());
    // A fixed seed makes the page the same on each run. The shift by 28 leaves 0 to 15, so paper
    // is 240 to 255 and the darkest strokes are 40 to 55.
    uint32_t seed = 3;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            b.Row(y)[x] = uint8_t(std::clamp(240 + int(NextRandom(seed) >> 28) - TextInk(x, y, width, height), 0, 255));
}

// A reduced colour page: 16 colours of a table, in bands and text.
void PaletteScan(TBitmap& b, int width, int height) {
    b.SetFormat(TPixelFormat::Indexed8);
    b.SetSize(width, height);
    std::vector<TRGBQuad> table(256);
    for (int i = 0; i < 256; ++i) table[size_t(i)] = RGBQuad(uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 73));
    b.SetColorTable(0, 256, table.data());
    uint32_t seed = 5;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int ink = TextInk(x, y, width, height);
            // The top three random bits are zero about one time in eight, which turns index 0 into
            // 1.
            const int paper = (NextRandom(seed) >> 29) == 0 ? 1 : 0;  // speckles
            // Ink of 40, 110 and 200 becomes index 9, 10 and 13. Without ink, the top fifth has
            // four bands with indices 2 to 5 and the rest is paper with 0 or 1, so each index
            // stays below 16.
            b.Row(y)[x] = uint8_t(ink ? 8 + ink / 40 : y < height / 5 ? 2 + (x * 4 / width) : paper);
        }
}

// A fax page: one bit per pixel, text on white.
void BilevelScan(TBitmap& b, int width, int height) {
    b.SetFormat(TPixelFormat::Indexed1);
    // The loop below only sets bits and clears none, so it counts on the rows starting as zeros,
    // which the table makes white.
    b.SetSize(width, height);
    const TRGBQuad table[2] = {RGBQuad(255, 255, 255), RGBQuad(0, 0, 0)};
    b.SetColorTable(0, 2, table);
    uint32_t seed = 7;
    // Strokes of 110 and 200 turn black and those of 40 drop out. Elsewhere about one pixel in
    // 1024 becomes a speck. The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (TextInk(x, y, width, height) > 60 || (NextRandom(seed) >> 22) == 0)
                b.Row(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
}

// A colour scan: slightly yellow paper with noise, text, and a picture.
void ColourScan(TBitmap& b, int width, int height) {
    b.SetFormat(TPixelFormat::Rgb24);
    b.SetSize(width, height);
    uint32_t seed = 11;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int noise = int(NextRandom(seed) >> 29);
            int r = 244 + noise, g = 240 + noise, bl = 226 + noise;
            // The picture lies in the upper half, inside side margins of an eighth, and is drawn
            // without text. Elsewhere the paper colour stands unless there is ink.
            if (y > height / 6 && y < height / 2 && x > width / 8 && x < width * 7 / 8) {
                r = (x * 255 / width + noise * 3) % 256;
                g = (y * 200 / height + (x ^ y) % 40) % 256;
                bl = (128 + (x - y) / 4 + noise * 5) % 256;
            } else {
                const int ink = TextInk(x, y, width, height);
                // Blue loses half as much as red and green, so text is bluish: full ink of 200
                // leaves red at 44 to 51 but blue at 126 to 133.
                r -= ink, g -= ink, bl -= ink / 2;
            }
            uint8_t* p = b.Row(y) + 3 * x;
            p[0] = uint8_t(std::clamp(bl, 0, 255)), p[1] = uint8_t(std::clamp(g, 0, 255)), p[2] = uint8_t(std::clamp(r, 0, 255));
        }
}

// A photograph: smooth shapes with grain, no flat paper.
void PhotoScan(TBitmap& b, int width, int height) {
    b.SetFormat(TPixelFormat::Rgb24);
    b.SetSize(width, height);
    uint32_t seed = 13;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double dx = x - width * 0.4, dy = y - height * 0.55;
            const double d = std::sqrt(dx * dx + dy * dy);
            // Five random bits less 16 give -16 to 15. The clamps below are needed: blue can fall
            // to 90 - 80 - 16 = -6, which would wrap to a bright value in a byte.
            const int grain = int(NextRandom(seed) >> 27) - 16;
            uint8_t* p = b.Row(y) + 3 * x;
            p[0] = uint8_t(std::clamp(int(90 + 80 * std::sin(d / 17.0)) + grain, 0, 255));
            p[1] = uint8_t(std::clamp(int(120 + y * 100 / height - d / 6) + grain, 0, 255));
            p[2] = uint8_t(std::clamp(int(200 - x * 120 / width + 30 * std::cos(x / 23.0)) + grain / 2, 0, 255));
        }
}

// The image data as zlib at that level compresses it: window 15, memory
// level 8, a row at a time, output taken 65,535 bytes at a time.
size_t ZlibImageDataSize(const TBytes& rows, size_t rowSize, int level) {
    // Zeroed fields make zlib use its own allocator; deflateInit2 reads them, so they must be set
    // beforehand.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    TBytes out(65535);
    size_t total = 0;
    for (size_t at = 0;; at += rowSize) {
        // The last row has to be known before compressing, as it is the one passed with Z_FINISH,
        // which makes zlib write the rest and the trailer.
        const bool last = at + rowSize >= rows.size();
        z.next_in = const_cast<uint8_t*>(rows.data() + at);
        z.avail_in = uInt(std::min(rowSize, rows.size() - at));
        int rc;
        // One row can yield more than one buffer of output, or none. Before the last row the loop
        // goes on while input is left or the buffer came back full; on the last row it goes on
        // while deflate returns Z_OK, and Z_STREAM_END ends it.
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            // Only the length matters, so the next call may overwrite the buffer.
            total += out.size() - z.avail_out;
        } while (last ? rc == Z_OK : z.avail_in > 0 || z.avail_out == 0);
        if (last) break;
    }
    deflateEnd(&z);
    return total;
}

// Every level writes the very rows the zlib road writes (so the same pixels),
// as one well-formed zlib stream (header, Adler-32) no larger than zlib's at
// that level, on a page of each kind; pngcheck, PIL and our reader accept
// every file.
TEST(PngWriter, EveryLevelWritesTheSameRowsNoLargerThanZlib) {
    const struct {
        const char* Name;
        void (*Make)(TBitmap&, int, int);
    } pages[] = {{"colour", ColourScan}, {"grey", GreyScan}, {"palette", PaletteScan},
                 {"bilevel", BilevelScan}, {"photo", PhotoScan}};
    TempDir dir;
    std::vector<std::string> paths;
    // The ten files of a page share one raster, held here by plain pointer. The list below owns
    // the rasters, and moving a unique_ptr into it does not move the bitmap, so the pointers stay
    // valid.
    std::vector<const TBitmap*> rasters;
    std::vector<std::unique_ptr<TBitmap>> keep;
    for (const auto& page : pages) {
        auto raster = std::make_unique<TBitmap>();
        page.Make(*raster, page.Name == std::string("bilevel") ? 1200 : 420, page.Name == std::string("bilevel") ? 900 : 300);
        TBytes zlibRows;  // level 0: zlib's stored blocks, as always
        for (int level = 0; level <= 9; ++level) {
            SCOPED_TRACE(testing::Message() << page.Name << " level " << level);
            const TBytes png = WritePng(*raster, uint8_t(level));
            const auto chunks = ParseChunks(png);
            TBytes packed;
            for (auto& c : chunks)
                if (c.type == "IDAT") packed.insert(packed.end(), c.data.begin(), c.data.end());
            // A zlib stream has at least two header bytes and four of Adler-32; the header checks
            // below index into it.
            ASSERT_GE(packed.size(), 6u);
            EXPECT_EQ(packed[0], 0x78);  // deflate, 32 KiB window
            // The second header byte is chosen so that the pair is a multiple of 31: 0x78 0x9C is
            // 30876 = 31 * 996.
            EXPECT_EQ((packed[0] * 256 + packed[1]) % 31, 0);
            EXPECT_EQ(packed[1] & 0x20, 0);  // no preset dictionary
            // The limit of 24 reflects that a 32-bit raster is written with three bytes per pixel.
            // One is added for the filter type: the 420-pixel colour page has rows of 1261 bytes,
            // the 1200-pixel bilevel page 151.
            const size_t rowSize = (size_t(raster->Width()) * size_t(std::min(raster->BitsPerPixel(), 24)) + 7) / 8 + 1;
            TBytes rows(rowSize * size_t(raster->Height()));
            // Passed in as the room available and returned as the length unpacked, so a short
            // stream shows in the check after the call.
            uLongf size = uLongf(rows.size());
            // uncompress checks the Adler-32 and that the stream ends there.
            ASSERT_EQ(uncompress(rows.data(), &size, packed.data(), uLong(packed.size())), Z_OK);
            ASSERT_EQ(size, rows.size());
            if (level == 0) {
                zlibRows = rows;
                // Level 0 runs first and supplies the reference rows for levels 1 to 9. Its filter
                // bytes are checked here, and the comparison with it covers those of the later
                // levels.
                for (size_t at = 0; at < rows.size(); at += rowSize) ASSERT_EQ(rows[at], pfSub);
            } else {
                EXPECT_TRUE(rows == zlibRows);
                // zlib is given the very rows taken from our stream, so the two sizes differ by
                // the compression alone, not by the filtering.
                EXPECT_LE(packed.size(), ZlibImageDataSize(rows, rowSize, level));
            }
            paths.push_back(dir / Format("%s-%d.png", page.Name, level));
            rasters.push_back(raster.get());
            WriteFileBytes(paths.back(), png);
        }
        keep.push_back(std::move(raster));
    }
    std::string command = "pngcheck -q";
    for (auto& p : paths) command += " '" + p + "'";
    EXPECT_EQ(test::Run(command), 0);
    const auto pil = PilPixels(paths);
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        TBitmap expected;
        expected.CopyFrom(*rasters[i]);
        expected.SetFormat(TPixelFormat::Rgb24);
        const std::string name = paths[i].substr(paths[i].find_last_of('/') + 1);
        ASSERT_TRUE(pil.count(name));
        EXPECT_EQ(CountMismatches(expected, pil.at(name)), 0);
        TPngFile png;
        png.LoadFromFile(paths[i]);
        TBitmap back;
        png.AssignToRaster(back);
        // Palette pages come back indexed; converting both sides lets one comparison serve all
        // five kinds of page.
        back.SetFormat(TPixelFormat::Rgb24);
        ASSERT_EQ(back.Height(), expected.Height());
        for (int y = 0; y < back.Height(); ++y)
            ASSERT_TRUE(std::equal(back.Row(y), back.Row(y) + 3 * back.Width(), expected.Row(y))) << y;
    }
}

TEST(PngWriter, FileThatCannotBeCreated) {
    TBitmap b;
    FillRaster(b, TPixelFormat::Indexed8, 2, 2);
    TPngFile png;
    png.AssignFromRaster(b);
    const std::string path = "/nonexistent-folder/page.png";
    // Caught by hand because the message is checked too. Returning normally counts as a failure,
    // and an exception of another type leaves the test and fails it.
    try {
        png.WriteToFile(path);
        ADD_FAILURE();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Impossible de créer le fichier " + path);
    }
}

// Grants a number of allocations, then refuses every one.
struct TRationedMemory {
    // Grants still to be given. Free does not add to it, so memory handed back does not buy
    // another allocation.
    int Left;
    static void* Alloc(void* opaque, unsigned items, unsigned size) {
        auto* ration = static_cast<TRationedMemory*>(opaque);
        // A null pointer is how a zlib allocator reports that memory has run out; zlib then
        // returns Z_MEM_ERROR.
        if (ration->Left <= 0) return nullptr;
        --ration->Left;
        return std::calloc(items, size);
    }
    static void Free(void*, void* address) { std::free(address); }
};

// Whichever allocation of the compressor fails, writing raises with zlib's
// message instead of producing a shorter, well-formed image; a file being
// written is removed, even when it held an earlier image.
TEST(PngWriter, ACompressorFailureRaisesAndLeavesNoFile) {
    TBitmap b;
    FillRaster(b, TPixelFormat::Rgb24, 300, 200);
    const TBytes expected = WritePng(b);
    TempDir dir;
    const std::string path = dir / "page.png";
    int granted = 0;
    // The first round grants nothing, and each failure grants one more, so each allocation in turn
    // is the one refused. The first success ends the loop, and the limit of 50 keeps it from
    // running forever.
    for (;; ++granted) {
        ASSERT_LT(granted, 50) << "the compressor never got enough memory";
        SCOPED_TRACE(granted);
        TPngFile png;
        png.AssignFromRaster(b);
        TRationedMemory ration{granted};
        png.SetZlibAllocator(&TRationedMemory::Alloc, &TRationedMemory::Free, &ration);
        // A file already stands at the path, so its absence after a failure proves removal and not
        // merely that nothing was created.
        WriteFileBytes(path, {1, 2, 3});
        try {
            png.WriteToFile(path);
        } catch (const EPngZLIBError& e) {
            EXPECT_NE(e.Message().find("Could not compress"), std::string::npos) << e.Message();
            EXPECT_NE(e.Message().find("(-4)"), std::string::npos) << e.Message();  // Z_MEM_ERROR
            EXPECT_FALSE(FileExists(path));
            TMemoryStream stream;
            // The failed file write used up the ration, so it is filled again to make the stream
            // write fail at the same allocation.
            ration.Left = granted;
            EXPECT_THROW(png.WriteToStream(stream), EPngZLIBError);
            continue;
        }
        // With enough grants the file must equal the one made with the default allocator, with
        // nothing left of the three old bytes.
        EXPECT_EQ(ReadFileBytes(path), expected);
        break;
    }
    // If the writer ignored the allocator, the round with no grants would succeed and the test
    // would prove nothing.
    EXPECT_GT(granted, 0);
}

// Sides beyond 65535 pixels, which PNG readers (ours too) refuse, are refused
// before anything is written: no bytes in the stream, no file created.
TEST(PngWriter, SidesBeyond65535PixelsAreRefusedBeforeWriting) {
    TempDir dir;
    const struct {
        int Width, Height;
        bool Fits;
    } cases[] = {{65535, 2, true}, {2, 65535, true}, {65536, 2, false}, {2, 65536, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height);
        TBitmap b;
        // One bit per pixel keeps these long sides small: a row of 65,536 pixels is 8192 bytes.
        FillRaster(b, TPixelFormat::Indexed1, c.Width, c.Height);
        TPngFile png;
        png.AssignFromRaster(b);
        TMemoryStream stream;
        const std::string path = dir / "wide.png";
        if (c.Fits) {
            png.WriteToStream(stream);
            stream.SetPosition(0);
            TPngFile back;
            back.LoadFromStream(stream);
            TBitmap raster;
            back.AssignToRaster(raster);
            EXPECT_EQ(raster.Width(), c.Width);
            EXPECT_EQ(raster.Height(), c.Height);
            continue;
        }
        EXPECT_THROW(png.WriteToStream(stream), EPngSizeExceeds);
        // The size shows that not even the signature was written before the refusal.
        EXPECT_EQ(stream.Size(), 0);
        EXPECT_THROW(png.WriteToFile(path), EPngSizeExceeds);
        EXPECT_FALSE(FileExists(path));
    }
}

TEST(PngWriter, AssignAgainReplacesEverything) {
    TBitmap a, b;
    FillRaster(a, TPixelFormat::Indexed8, 3, 3);
    // The first raster would bring both a PLTE and a tRNS chunk, so anything left from it shows in
    // the chunk list after the second assignment.
    a.SetKeyColor(a.ColorTable()[0]);
    FillRaster(b, TPixelFormat::Rgb24, 5, 2);
    TPngFile png;
    png.AssignFromRaster(a);
    png.AssignFromRaster(b);
    const auto chunks = ParseChunks(WritePng(png));
    EXPECT_EQ(Types(chunks), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // Width 5 and height 2 of the second raster, with depth 8 and colour type 2 in place of the
    // palette type 3.
    EXPECT_EQ(chunks[0].data, (TBytes{0, 0, 0, 5, 0, 0, 0, 2, 8, 2, 0, 0, 0}));
}

}  // namespace
}  // namespace corvale
