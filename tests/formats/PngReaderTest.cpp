// PNG reading: the public PNG test suite against PIL, and hand-made PNG data
// for each decoding rule and each failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "formats/ImageLoading.h"
#include "formats/PngCodec.h"
#include "formats/PngTestSupport.h"
#include "PageSink.h"
#include "platform/Files.h"

namespace corvale {
namespace {

using namespace test;

// The macro must expand to a string literal, because it is joined to "/pngsuite" by literal
// concatenation. The tests add "/" and a file name to the result themselves.
const std::string kSuite = CORVALE_FIXTURE_DIR "/pngsuite";

// The suite marks its damaged files with a leading 'x' in the name, so one listing serves both the
// tests of valid files and the tests of broken ones. The paths are sorted because a directory
// iterator gives no fixed order, and a stable one keeps failure reports comparable from run to
// run.
std::vector<std::string> SuiteFiles(bool broken) {
    std::vector<std::string> files;
    for (auto& entry : std::filesystem::directory_iterator(kSuite)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.ends_with(".png") && (name[0] == 'x') == broken) files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The raster format a suite file must load as, from its colour type and bit
// depth in the name (for example basn0g16: type 0, depth 16).
TPixelFormat SuiteFormat(const std::string& name) {
    // In basn0g16 character 4 is the colour type digit and characters 6 and 7 are the depth, so
    // the result is type 0 and depth 16. A name that does not follow this pattern would give a
    // meaningless type or make stoi throw.
    int type = name[4] - '0', depth = std::stoi(name.substr(6, 2));
    if (type == 2 || type == 6) return TPixelFormat::Rgb24;
    // Grey with alpha loads as plain grey, and 16-bit grey is reduced to its high byte, so both
    // end as 8-bit indices. Basn0g16 and basn4a08 therefore give Indexed8.
    if (type == 4 || depth >= 8) return TPixelFormat::Indexed8;
    // Depth 2 shares the 4-bit format with depth 4, since 2-bit samples are widened when they are
    // read. Only depth 1 keeps its own format.
    return depth == 1 ? TPixelFormat::Indexed1 : TPixelFormat::Indexed4;
}


// Taking the decoded image gives what copying it gives, palette and key
// colour included, and leaves the file without pixels.
TEST(PngReader, TakingTheImageGivesTheCopiedRaster) {
    for (const char* name : {"tbbn3p08.png", "tbbn2c16.png", "basn0g08.png"}) {
        SCOPED_TRACE(name);
        TPngFile png;
        png.LoadFromFile(kSuite + "/" + name);
        TBitmap copied, taken;
        // The copy has to be made before the take. After TakeIntoRaster the file has no pixels
        // left, and there would be nothing to compare with.
        png.AssignToRaster(copied);
        png.TakeIntoRaster(taken);
        EXPECT_EQ(taken.Format(), copied.Format());
        EXPECT_EQ(taken.Width(), copied.Width());
        EXPECT_TRUE(taken.ColorTable() == copied.ColorTable());
        EXPECT_EQ(taken.HasKeyColor(), copied.HasKeyColor());
        if (copied.HasKeyColor()) {
            EXPECT_TRUE(taken.KeyColor() == copied.KeyColor());
        }
        // The sizes must agree before std::equal runs, because it walks the length of taken and
        // reads just as many bytes from copied. A shorter copy would be read past its end.
        ASSERT_EQ(taken.BitsSize(), copied.BitsSize());
        EXPECT_TRUE(std::equal(taken.Bits(), taken.Bits() + taken.BitsSize(), copied.Bits()));
    }
}

// Each valid file is checked against pixels decoded independently by PIL, so a mistake in this
// decoder cannot hide in its own expected values. The format is checked apart from the pixels,
// because the same colours could also come from a raster of another format.
TEST(PngSuite, EveryValidFileLoadsWithPilsPixels) {
    const auto files = SuiteFiles(false);
    // An empty or half-filled fixture directory would make the loop below pass without testing
    // anything, so a minimum number of files is demanded first.
    ASSERT_GT(files.size(), 100u);
    const auto reference = PilPixels(files);
    ASSERT_EQ(reference.size(), files.size()) << "PIL could not read every valid file";
    for (auto& path : files) {
        const std::string name = path.substr(path.find_last_of('/') + 1);
        SCOPED_TRACE(name);
        TBitmap bitmap;
        ASSERT_TRUE(LoadImageFromFile(path, bitmap));
        const TPilImage& pil = reference.at(name);
        EXPECT_EQ(bitmap.Format(), SuiteFormat(name));
        // Width and height are asserted, not just expected, so that the pixel comparison below
        // runs on images of equal size. A wrong format alone lets the comparison go on.
        ASSERT_EQ(bitmap.Width(), pil.width);
        ASSERT_EQ(bitmap.Height(), pil.height);
        EXPECT_EQ(CountMismatches(bitmap, pil), 0);
    }
}

// Both ways of loading are tested on each broken file: LoadImageFromFile has to report false, and
// TPngFile has to throw an EPngError carrying the exact reason. The expected texts come from the
// exception classes, so rewording a message needs no change here.
TEST(PngSuite, BrokenFilesFailWithTheirReason) {
    const std::map<std::string, std::string> reasons = {
        {"xc1n0g08.png", EPngInvalidIHDR().Message()},       {"xc9n2c08.png", EPngInvalidIHDR().Message()},
        {"xcrn0g04.png", EPngInvalidFileHeader().Message()}, {"xcsn0g01.png", EPngInvalidCRC().Message()},
        {"xd0n2c08.png", EPngInvalidIHDR().Message()},       {"xd3n2c08.png", EPngInvalidIHDR().Message()},
        {"xd9n2c08.png", EPngInvalidIHDR().Message()},       {"xdtn0g01.png", EPngNoImageData().Message()},
        {"xhdn0g08.png", EPngInvalidCRC().Message()},        {"xlfn0g04.png", EPngInvalidFileHeader().Message()},
        {"xs1n0g01.png", EPngInvalidFileHeader().Message()}, {"xs2n0g01.png", EPngInvalidFileHeader().Message()},
        {"xs4n0g01.png", EPngInvalidFileHeader().Message()}, {"xs7n0g01.png", EPngInvalidFileHeader().Message()},
    };
    const auto files = SuiteFiles(true);
    // The counts must match so that the table and the directory cover each other. A file without
    // an entry would make reasons.at throw std::out_of_range, which the handler below does not
    // catch.
    ASSERT_EQ(files.size(), reasons.size());
    for (auto& path : files) {
        const std::string name = path.substr(path.find_last_of('/') + 1);
        SCOPED_TRACE(name);
        TBitmap bitmap;
        EXPECT_FALSE(LoadImageFromFile(path, bitmap));
        TPngFile png;
        try {
            png.LoadFromFile(path);
            ADD_FAILURE() << "read without failure";
        } catch (const EPngError& e) {
            EXPECT_EQ(e.Message(), reasons.at(name));
        }
    }
}

// The mode is read from the file object, then its effect on the raster is checked: a key colour is
// set for ptmKeyColor alone. Partial transparency leaves the bitmap without one, even though the
// PNG does hold alpha values.
TEST(PngSuite, TransparencyModes) {
    struct Case {
        const char* file;
        TPngTransparencyMode mode;
    } cases[] = {
        {"basn3p08.png", TPngTransparencyMode::ptmNone},     {"basn0g08.png", TPngTransparencyMode::ptmNone},
        {"tbbn0g04.png", TPngTransparencyMode::ptmKeyColor}, {"tbrn2c08.png", TPngTransparencyMode::ptmKeyColor},
        {"tbbn3p08.png", TPngTransparencyMode::ptmKeyColor}, {"tm3n3p02.png", TPngTransparencyMode::ptmPartial},
        {"basn4a08.png", TPngTransparencyMode::ptmPartial},  {"basn6a16.png", TPngTransparencyMode::ptmPartial},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        TPngFile png;
        png.LoadFromFile(kSuite + "/" + c.file);
        EXPECT_EQ(png.TransparencyMode(), c.mode);
        TBitmap bitmap;
        png.AssignToRaster(bitmap);
        EXPECT_EQ(bitmap.HasKeyColor(), c.mode == TPngTransparencyMode::ptmKeyColor);
    }
}

// ---- Hand-made data -------------------------------------------------------------------

void ReadPng(const TBytes& bytes, TPngFile& png, TBitmap& bitmap) {
    // ReadPng works on TPngFile directly and not through LoadImageFromStream, so a decoding
    // failure reaches the test as an exception with its reason instead of as a plain false.
    TMemoryStream stream;
    LoadBytes(stream, bytes);
    png.ReadFromStream(stream);
    png.AssignToRaster(bitmap);
}

// Unpacks one row into an index per pixel so that packed formats can be compared with a plain
// list. It is meant for indexed bitmaps: an Rgb24 row would fall into the default case and yield
// raw colour bytes.
std::vector<int> Indices(const TBitmap& b, int y) {
    std::vector<int> out;
    const uint8_t* row = b.Row(y);
    for (int x = 0; x < b.Width(); ++x) {
        switch (b.Format()) {
            // The leftmost pixel sits in the highest bit. For x = 10 the byte is 10 >> 3 = 1 and
            // the shift is 7 - 2 = 5. The single byte 0b10100000 gives 1, 0, 1 for a row of three
            // pixels.
            case TPixelFormat::Indexed1: out.push_back((row[x >> 3] >> (7 - (x & 7))) & 1); break;
            // Even pixels take the high half of the byte and odd ones the low half, so 0x3C
            // unpacks to 3 and 12.
            case TPixelFormat::Indexed4: out.push_back((x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4); break;
            default: out.push_back(row[x]); break;
        }
    }
    return out;
}

// Builds a PLTE chunk with three bytes per entry in the order red, green, blue, so entry i fills
// bytes 3i to 3i + 2. The members are written one by one, which keeps the chunk independent of the
// order in which TRGBQuad stores them and leaves its fourth byte out.
TBytes Palette(std::initializer_list<TRGBQuad> colours) {
    TBytes d;
    for (auto& c : colours) d.insert(d.end(), {c.rgbRed, c.rgbGreen, c.rgbBlue});
    return MakeChunk("PLTE", d);
}

// One-row images pin down how samples become indices and colours. Packed grey samples are scaled
// to the table, palette samples keep their value, 16-bit samples lose their low byte and alpha is
// dropped.
TEST(PngReader, DecodesEachColourTypeIntoItsOwnIndicesAndTable) {
    struct Case {
        const char* what;
        TBytes png;
        TPixelFormat format;
        // Left empty for Rgb24 cases, which makes the loop skip the checks of indices and colour
        // table.
        std::vector<int> indices;          // of the single row, when indexed
        std::vector<TRGBQuad> colours;     // of the single row
    };
    const TRGBQuad black = RGBQuad(0, 0, 0), white = RGBQuad(255, 255, 255);
    auto grey = [](int v) { return RGBQuad(uint8_t(v), uint8_t(v), uint8_t(v)); };
    // The first byte of each raw row is its filter type. Grey 2-bit 0b00011011 holds samples 0, 1,
    // 2, 3, which become indices 0, 5, 10, 15 and greys 0, 85, 170, 255. The 2-bit palette row
    // 0b11100100 stays 3, 2, 1. With 16-bit samples 0x12FF gives 0x12, cut and not rounded. Filter
    // Sub adds the pixel to the left, so 10, 20, 30 followed by 5, 5, 5 gives 15, 25, 35.
    const Case cases[] = {
        {"grey 1-bit", MakePng(IhdrData(3, 1, 1, 0), {0, 0b10100000}), TPixelFormat::Indexed1, {1, 0, 1},
         {white, black, white}},
        {"grey 2-bit ramp 0 85 170 255", MakePng(IhdrData(4, 1, 2, 0), {0, 0b00011011}), TPixelFormat::Indexed4,
         {0, 5, 10, 15}, {grey(0), grey(85), grey(170), grey(255)}},
        {"grey 4-bit", MakePng(IhdrData(2, 1, 4, 0), {0, 0x3C}), TPixelFormat::Indexed4, {3, 12}, {grey(51), grey(204)}},
        {"grey 8-bit keeps every level", MakePng(IhdrData(3, 1, 8, 0), {0, 1, 2, 253}), TPixelFormat::Indexed8,
         {1, 2, 253}, {grey(1), grey(2), grey(253)}},
        {"grey 16-bit high byte", MakePng(IhdrData(2, 1, 16, 0), {0, 0x12, 0xFF, 0xAB, 0x01}), TPixelFormat::Indexed8,
         {0x12, 0xAB}, {grey(0x12), grey(0xAB)}},
        {"palette 2-bit", MakePng(IhdrData(3, 1, 2, 3), {0, 0b11100100}, Palette({RGBQuad(1, 2, 3), RGBQuad(4, 5, 6), RGBQuad(7, 8, 9), RGBQuad(10, 11, 12)})),
         TPixelFormat::Indexed4, {3, 2, 1}, {RGBQuad(10, 11, 12), RGBQuad(7, 8, 9), RGBQuad(4, 5, 6)}},
        {"palette 8-bit", MakePng(IhdrData(2, 1, 8, 3), {0, 1, 0}, Palette({RGBQuad(9, 8, 7), RGBQuad(200, 100, 50)})),
         TPixelFormat::Indexed8, {1, 0}, {RGBQuad(200, 100, 50), RGBQuad(9, 8, 7)}},
        {"grey+alpha: grey kept, alpha dropped", MakePng(IhdrData(2, 1, 8, 4), {0, 30, 0, 40, 255}),
         TPixelFormat::Indexed8, {30, 40}, {grey(30), grey(40)}},
        {"truecolour 16-bit high byte", MakePng(IhdrData(1, 1, 16, 2), {0, 0x12, 0xFF, 0x34, 0x00, 0x56, 0x78}),
         TPixelFormat::Rgb24, {}, {RGBQuad(0x12, 0x34, 0x56)}},
        {"RGBA colour unchanged without blending", MakePng(IhdrData(2, 1, 8, 6), {0, 10, 20, 30, 0, 40, 50, 60, 128}),
         TPixelFormat::Rgb24, {}, {RGBQuad(10, 20, 30), RGBQuad(40, 50, 60)}},
        {"filter Sub", MakePng(IhdrData(2, 1, 8, 2), {1, 10, 20, 30, 5, 5, 5}), TPixelFormat::Rgb24, {},
         {RGBQuad(10, 20, 30), RGBQuad(15, 25, 35)}},
        {"unknown filter type leaves the row", MakePng(IhdrData(2, 1, 8, 0), {9, 7, 8}), TPixelFormat::Indexed8, {7, 8},
         {grey(7), grey(8)}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPngFile png;
        TBitmap b;
        ReadPng(c.png, png, b);
        ASSERT_EQ(b.Format(), c.format);
        if (!c.indices.empty()) {
            EXPECT_EQ(Indices(b, 0), c.indices);
            // The table has the full size for its format even when the PLTE has fewer entries, as
            // in the 8-bit palette case with just two colours.
            EXPECT_EQ(b.ColorTable().size(), size_t(ColorTableSize(c.format)));
        }
        for (size_t x = 0; x < c.colours.size(); ++x) EXPECT_EQ(b.PixelColor(int(x), 0), c.colours[x]) << "x=" << x;
        // No case here carries a tRNS chunk, so even the images with an alpha channel must come
        // out without a key colour.
        EXPECT_FALSE(b.HasKeyColor());
    }
}

TEST(PngReader, GreyTableIsTheFullRampNotAFixedTable) {
    // Every one of 256 grey levels must survive: a fixed platform table would
    // merge neighbouring levels.
    TBytes row = {0};
    // After the filter byte the row holds every level once, so the pixel at x has level x. Both
    // the index and the table entry can then be checked with the same loop variable.
    for (int v = 0; v < 256; ++v) row.push_back(uint8_t(v));
    TPngFile png;
    TBitmap b;
        ReadPng(MakePng(IhdrData(256, 1, 8, 0), row), png, b);
    ASSERT_EQ(b.Format(), TPixelFormat::Indexed8);
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(b.Row(0)[v], v);
        EXPECT_EQ(b.ColorTable()[size_t(v)], RGBQuad(uint8_t(v), uint8_t(v), uint8_t(v)));
    }
}

// A key colour needs exactly one transparent colour. Grey and truecolour images name it in tRNS as
// 16-bit samples, while a palette image gives one alpha value per entry, and a single entry below
// 255 becomes the key.
TEST(PngReader, KeyColourFromTransparency) {
    struct Case {
        const char* what;
        TBytes png;
        TPngTransparencyMode mode;
        TRGBQuad key;
    };
    const TBytes pal = Palette({RGBQuad(1, 2, 3), RGBQuad(40, 50, 60), RGBQuad(7, 8, 9)});
    // Puts tRNS behind PLTE, because its bytes refer to palette entries that have to be known by
    // then. Grey and truecolour cases pass an empty first argument and get the tRNS chunk alone.
    auto withTrns = [](const TBytes& plte, const TBytes& trns) {
        TBytes before = plte;
        TBytes t = MakeChunk("tRNS", trns);
        before.insert(before.end(), t.begin(), t.end());
        return before;
    };
    // A 2-bit grey key of 2 must match the ramp, so it becomes 2 * 85 = 170. For 16-bit samples
    // the high byte counts, and 0x1234 gives 0x12. In a palette the alphas 255, 255, 128 single
    // out entry 2, which is (7, 8, 9), although it is only half transparent. Two transparent
    // entries give ptmPartial, and so does a tRNS whose entries are all opaque.
    const Case cases[] = {
        {"grey 8-bit", MakePng(IhdrData(1, 1, 8, 0), {0, 0}, withTrns({}, {0, 128})), TPngTransparencyMode::ptmKeyColor,
         RGBQuad(128, 128, 128)},
        {"grey 2-bit: the ramp colour of the sample", MakePng(IhdrData(1, 1, 2, 0), {0, 0}, withTrns({}, {0, 2})),
         TPngTransparencyMode::ptmKeyColor, RGBQuad(170, 170, 170)},
        {"grey 16-bit: high byte", MakePng(IhdrData(1, 1, 16, 0), {0, 0, 0}, withTrns({}, {0x12, 0x34})),
         TPngTransparencyMode::ptmKeyColor, RGBQuad(0x12, 0x12, 0x12)},
        {"truecolour 8-bit", MakePng(IhdrData(1, 1, 8, 2), {0, 0, 0, 0}, withTrns({}, {0, 10, 0, 20, 0, 30})),
         TPngTransparencyMode::ptmKeyColor, RGBQuad(10, 20, 30)},
        {"truecolour 16-bit", MakePng(IhdrData(1, 1, 16, 2), {0, 0, 0, 0, 0, 0, 0}, withTrns({}, {0x12, 0xFF, 0x34, 0xFF, 0x56, 0xFF})),
         TPngTransparencyMode::ptmKeyColor, RGBQuad(0x12, 0x34, 0x56)},
        {"palette, one entry 0", MakePng(IhdrData(1, 1, 8, 3), {0, 0}, withTrns(pal, {255, 0})),
         TPngTransparencyMode::ptmKeyColor, RGBQuad(40, 50, 60)},
        {"palette, one entry half", MakePng(IhdrData(1, 1, 8, 3), {0, 0}, withTrns(pal, {255, 255, 128})),
         TPngTransparencyMode::ptmKeyColor, RGBQuad(7, 8, 9)},
        {"palette, two entries", MakePng(IhdrData(1, 1, 8, 3), {0, 0}, withTrns(pal, {0, 0})),
         TPngTransparencyMode::ptmPartial, {}},
        {"palette, all opaque", MakePng(IhdrData(1, 1, 8, 3), {0, 0}, withTrns(pal, {255, 255})),
         TPngTransparencyMode::ptmPartial, {}},
        {"grey+alpha", MakePng(IhdrData(1, 1, 8, 4), {0, 0, 0}), TPngTransparencyMode::ptmPartial, {}},
        {"no tRNS", MakePng(IhdrData(1, 1, 8, 3), {0, 0}, pal), TPngTransparencyMode::ptmNone, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPngFile png;
        TBitmap b;
        ReadPng(c.png, png, b);
        EXPECT_EQ(png.TransparencyMode(), c.mode);
        EXPECT_EQ(b.HasKeyColor(), c.mode == TPngTransparencyMode::ptmKeyColor);
        // The other modes leave c.key at its default value, so comparing it would mean nothing.
        if (c.mode == TPngTransparencyMode::ptmKeyColor) {
            EXPECT_EQ(b.KeyColor(), c.key);
        }
    }
}

// Gamma is applied while later chunks are read and not to what is already stored, so the order of
// gAMA and PLTE decides the colours. In a truecolour image the samples themselves are changed.
TEST(PngReader, GammaAppliesToWhatIsReadAfterIt) {
    // The gAMA chunk stores gamma times 100000 as a big-endian 32-bit number, so 100000 stands for
    // 1.0 and 250000 for 2.5.
    auto gama = [](uint32_t g) {
        TBytes d;
        AppendBE32(d, g);
        return MakeChunk("gAMA", d);
    };
    const TBytes plte = Palette({RGBQuad(64, 128, 254)});
    {
        TBytes before = gama(100000);
        before.insert(before.end(), plte.begin(), plte.end());
        TPngFile png;
        TBitmap b;
        ReadPng(MakePng(IhdrData(1, 1, 8, 3), {0, 0}, before), png, b);
        // The values fit 255 * (v / 255) ^ (1 / 2.2), rounded: 64 gives 136, 128 gives 186 and 254
        // gives 255.
        EXPECT_EQ(b.PixelColor(0, 0), RGBQuad(136, 186, 255));
        EXPECT_EQ(png.GammaTable()[1], 21);
        // By the same formula both 127 and 128 round to 186, so the way back is not unique. The
        // test fixes it at 128.
        EXPECT_EQ(png.InverseGammaTable()[186], 128);
    }
    {
        TBytes before = plte;
        TBytes g = gama(100000);
        before.insert(before.end(), g.begin(), g.end());
        TPngFile png;
        TBitmap b;
        ReadPng(MakePng(IhdrData(1, 1, 8, 3), {0, 0}, before), png, b);
        EXPECT_EQ(b.PixelColor(0, 0), RGBQuad(64, 128, 254)) << "a gAMA after PLTE must not change it";
    }
    {
        TPngFile png;
        TBitmap b;
        ReadPng(MakePng(IhdrData(1, 1, 8, 2), {0, 1, 64, 128}, gama(250000)), png, b);
        // With gamma 2.5 the exponent becomes 1 / (2.5 * 2.2) = 1 / 5.5, which lifts dark samples
        // strongly: 1 gives 93, 64 gives 198 and 128 gives 225.
        EXPECT_EQ(b.PixelColor(0, 0), RGBQuad(93, 198, 225));
    }
}

// The same compressed stream is read as one chunk, as many chunks of growing size, and with empty
// chunks in between. All three must give identical bitmaps, because the limits between IDAT chunks
// have no meaning for the zlib stream.
TEST(PngReader, ImageDataSplitOverChunksDecodesLikeOneChunk) {
    // A noisy 300x300 RGB image: more than 65,535 compressed bytes.
    const uint32_t w = 300, h = 300;
    TBytes raw;
    // A fixed seed gives the same noise on each run. The top byte of the generator's state is
    // used, since its low bits repeat after short periods and would compress too well to pass the
    // size check below.
    uint32_t seed = 7;
    for (uint32_t y = 0; y < h; ++y) {
        // The remainder by five runs through all five PNG filter types, 0 to 4. Random bytes are
        // valid input for each of them.
        raw.push_back(uint8_t(y % 5));
        for (uint32_t x = 0; x < 3 * w; ++x) raw.push_back(uint8_t((seed = seed * 1103515245u + 12345u) >> 24));
    }
    const TBytes whole = MakePng(IhdrData(w, h, 8, 2), raw);
    const TBytes packed = Deflate(raw);
    ASSERT_GT(packed.size(), 65535u);
    TBytes split = kPngSignature;
    auto add = [&](const TBytes& b) { split.insert(split.end(), b.begin(), b.end()); };
    add(MakeChunk("IHDR", IhdrData(w, h, 8, 2)));
    // The sizes run 1, 4, 13, 40 and so on, so the first chunk splits even the two-byte zlib
    // header. The body cuts n down to what was really taken before the loop adds it to p, which
    // makes p land exactly on the end of the data.
    for (size_t p = 0, n = 1; p < packed.size(); p += n, n = n * 3 + 1) {
        size_t end = std::min(packed.size(), p + n);
        add(MakeChunk("IDAT", TBytes(packed.begin() + long(p), packed.begin() + long(end))));
        n = end - p;
    }
    add(MakeChunk("IEND", {}));
    // Empty image data chunks, which writers may leave between the others.
    TBytes withEmpty = kPngSignature;
    for (const TChunkView& c : ParseChunks(split)) {
        const TBytes chunk = MakeChunk(c.type, c.data);
        withEmpty.insert(withEmpty.end(), chunk.begin(), chunk.end());
        // An empty chunk follows IHDR and every IDAT. One therefore comes before any image data,
        // and the last one comes after the complete stream.
        if (c.type == "IDAT" || c.type == "IHDR") {
            const TBytes empty = MakeChunk("IDAT", {});
            withEmpty.insert(withEmpty.end(), empty.begin(), empty.end());
        }
    }
    TPngFile a;
    TBitmap one;
    ReadPng(whole, a, one);
    // This ties the result to the source bytes. Without it, three equally wrong images would still
    // agree. raw[0] is the filter type and raw[1] the first red sample.
    EXPECT_EQ(one.PixelColor(0, 0).rgbRed, raw[1]);  // row 0 is unfiltered
    for (const TBytes* png : {&split, &withEmpty}) {
        TPngFile b;
        TBitmap many;
        ReadPng(*png, b, many);
        ASSERT_EQ(one.BitsSize(), many.BitsSize());
        EXPECT_TRUE(std::equal(one.Bits(), one.Bits() + one.BitsSize(), many.Bits()));
    }
}

// Ancillary chunks with contents worth keeping stay in the list in file order and can be read
// back, including a private type. A damaged compressed text must not stop the image from loading.
TEST(PngReader, KeepsTextTimeAndPrivateChunks) {
    TBytes before;
    auto add = [&](const TBytes& b) { before.insert(before.end(), b.begin(), b.end()); };
    add(MakeChunk("tEXt", {'T', 'i', 't', 'l', 'e', 0, 'P', 'a', 'g', 'e'}));
    // After the keyword come its terminating zero and the compression method 0, and then the zlib
    // stream.
    TBytes z = {'N', 'o', 't', 'e', 0, 0};
    TBytes packed = Deflate({'h', 'e', 'l', 'l', 'o'});
    z.insert(z.end(), packed.begin(), packed.end());
    add(MakeChunk("zTXt", z));
    // The bytes 1, 2, 3 are no zlib stream. The chunk is still listed, with an empty text.
    add(MakeChunk("zTXt", {'B', 'a', 'd', 0, 0, 1, 2, 3}));
    // The year is a big-endian 16-bit number: 0x07E8 is 7 * 256 + 232 = 2024.
    add(MakeChunk("tIME", {0x07, 0xE8, 2, 29, 23, 59, 58}));
    add(MakeChunk("prVt", {1, 2, 3}));
    add(MakeChunk("cHRM", TBytes(32, 0)));
    TPngFile png;
    TBitmap b;
    ReadPng(MakePng(IhdrData(1, 1, 8, 0), {0, 0}, before), png, b);
    std::vector<std::string> types;
    for (auto& c : png.Chunks()) types.push_back(c->Type());
    // The cHRM chunk does not appear, although it was written behind prVt: it is skipped, while
    // the private chunk is kept.
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "tEXt", "zTXt", "zTXt", "tIME", "prVt", "IDAT", "IEND"}));
    auto* text = png.FindChunk<TChunktEXt>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->Keyword, "Title");
    EXPECT_EQ(text->Text, "Page");
    // There are two zTXt chunks, so they are fetched by their place in the list checked above
    // instead of by type.
    auto* ztxt = dynamic_cast<const TChunkzTXt*>(png.Chunks()[2].get());
    auto* bad = dynamic_cast<const TChunkzTXt*>(png.Chunks()[3].get());
    ASSERT_TRUE(ztxt && bad);
    EXPECT_EQ(ztxt->Keyword, "Note");
    EXPECT_EQ(ztxt->Text, "hello");
    EXPECT_EQ(bad->Text, "");
    auto* time = png.FindChunk<TChunktIME>();
    ASSERT_TRUE(time);
    EXPECT_EQ(time->Year, 2024);
    EXPECT_EQ(time->Second, 58);
    EXPECT_EQ(png.Chunks()[5]->Data(), (TBytes{1, 2, 3}));
}

// Compressed text is kept up to 16 MiB; a small chunk that would inflate
// further is kept without its text, and the image still loads.
TEST(PngReader, CompressedTextBeyondItsLimitIsDropped) {
    struct TCase {
        size_t Length;
        bool Kept;
    };
    // The limit itself is included: 16 << 20 = 16,777,216 characters are kept in full. At 17 MiB
    // the text is dropped completely and not cut off at the limit, while the keyword remains.
    for (const TCase& c : {TCase{size_t(16) << 20, true}, TCase{size_t(17) << 20, false}}) {
        SCOPED_TRACE(c.Length);
        TBytes z = {'B', 'i', 'g', 0, 0};
        // One repeated letter deflates to a tiny fraction of its length, so the chunk says little
        // about how large its text will become.
        const TBytes packed = Deflate(TBytes(c.Length, 'a'));
        z.insert(z.end(), packed.begin(), packed.end());
        TPngFile png;
        TBitmap b;
        ReadPng(MakePng(IhdrData(1, 1, 8, 0), {0, 7}, MakeChunk("zTXt", z)), png, b);
        const auto* text = png.FindChunk<TChunkzTXt>();
        ASSERT_TRUE(text);
        EXPECT_EQ(text->Keyword, "Big");
        EXPECT_EQ(text->Text.size(), c.Kept ? c.Length : 0u);
        EXPECT_EQ(b.Width(), 1);
    }
}

TEST(PngReader, LargestSizeAccepted) {
    // One filter byte plus the packed pixels: 65535 / 8 is 8191 in whole numbers, and one more
    // byte holds the seven remaining pixels, 8193 bytes in all. A width of 65536 is refused in the
    // test of failures.
    TBytes row(1 + 65535 / 8 + 1, 0);
    TPngFile png;
    TBitmap b;
        ReadPng(MakePng(IhdrData(65535, 1, 1, 0), row), png, b);
    EXPECT_EQ(b.Width(), 65535);
}

// Each case changes one thing in an otherwise valid 2 x 2 grey image or a similarly small one, so
// the message can be traced to a single cause. The valid image is read at the end as a control.
TEST(PngReader, FailuresAndTheirTexts) {
    const TBytes goodIhdr = IhdrData(2, 2, 8, 0);
    const TBytes rows = {0, 1, 2, 0, 3, 4};
    const TBytes good = MakePng(goodIhdr, rows);
    // Joins finished chunks behind the signature without checking them, so that wrong orders,
    // absent chunks and bad checksums can be put together. MakePng is used where the damage lies
    // in the header or in the chunks before the image data.
    auto build = [&](std::initializer_list<TBytes> chunks) {
        TBytes png = kPngSignature;
        for (auto& c : chunks) png.insert(png.end(), c.begin(), c.end());
        return png;
    };
    // The CRC is the last four bytes of a chunk, so changing one bit of the last byte spoils the
    // checksum and leaves length, type and data intact. The chunk is taken by value, which keeps
    // the caller's copy valid for other cases.
    auto flipCrc = [](TBytes chunk) {
        chunk.back() ^= 1;
        return chunk;
    };
    const TBytes ihdr = MakeChunk("IHDR", goodIhdr), iend = MakeChunk("IEND", {});
    const TBytes packed = Deflate(rows);
    const TBytes idat = MakeChunk("IDAT", packed);
    const TBytes idat1 = MakeChunk("IDAT", TBytes(packed.begin(), packed.begin() + 3));
    const TBytes idat2 = MakeChunk("IDAT", TBytes(packed.begin() + 3, packed.end()));
    // The header announces two rows but this stream ends properly after one, with stray bytes
    // behind it. The reader must notice the lack of rows rather than accept the end of the stream.
    TBytes shortStream = Deflate({0, 1, 2});  // ends after one row
    shortStream.insert(shortStream.end(), {9, 9, 9});
    // Every row decoded, but the stream's check value is wrong, or missing.
    TBytes wrongAdler = packed;
    wrongAdler.back() ^= 1;
    const TBytes noAdler(packed.begin(), packed.end() - 4);
    // A length of nearly 4 GiB followed by eight bytes: the type and four more. The length must
    // not be taken at its word, and the failure shows as a CRC error.
    TBytes hugeText;
    AppendBE32(hugeText, 0xFFFFFFF0u);
    hugeText.insert(hugeText.end(), {'t', 'E', 'X', 't', 0, 0, 0, 0});

    // The cuts follow the layout: 8 bytes of signature, 25 for IHDR (12 around 13 of data), then 8
    // for the length and type of IDAT. Adding 4 ends the file inside the data, and adding
    // packed.size() - 4 ends it just before the Adler-32. An empty IEND is 12 bytes, which the
    // case without IEND removes. The PLTE of 771 bytes has 3 * 257 entries' worth, one entry too
    // many.
    struct Case {
        const char* what;
        TBytes png;
        std::string message;
    } cases[] = {
        {"signature", TBytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, EPngInvalidFileHeader().Message()},
        {"signature alone", kPngSignature, EPngUnexpectedEnd().Message()},
        {"no IEND", TBytes(good.begin(), good.end() - 12), EPngUnexpectedEnd().Message()},
        {"first chunk not IHDR", build({MakeChunk("gAMA", {0, 1, 0, 0}), ihdr, idat, iend}), EPngIHDRNotFirst().Message()},
        {"unknown critical chunk", build({ihdr, MakeChunk("ABCD", {}), idat, iend}), EPngUnknownCriticalChunk().Message()},
        {"no IDAT", build({ihdr, iend}), EPngNoImageData().Message()},
        {"CRC of an ancillary chunk", build({ihdr, flipCrc(MakeChunk("tEXt", {'a', 0})), idat, iend}), EPngInvalidCRC().Message()},
        {"CRC of the first IDAT of two", build({ihdr, flipCrc(idat1), idat2, iend}), EPngInvalidCRC().Message()},
        {"CRC of the last IDAT of two", build({ihdr, idat1, flipCrc(idat2), iend}), EPngInvalidCRC().Message()},
        {"file ends inside the image data", TBytes(good.begin(), good.begin() + 8 + 25 + 8 + 4), EPngInvalidCRC().Message()},
        {"chunk longer than the file", build({ihdr, hugeText}), EPngInvalidCRC().Message()},
        {"IHDR of 12 bytes", build({MakeChunk("IHDR", TBytes(goodIhdr.begin(), goodIhdr.end() - 1)), idat, iend}), EPngInvalidIHDR().Message()},
        {"width 65536", MakePng(IhdrData(65536, 1, 8, 0), {0, 0}), EPngSizeExceeds().Message()},
        {"65535x65535 announced by a few bytes", MakePng(IhdrData(65535, 65535, 8, 2), {0, 1, 2, 3}), EPngUnexpectedEnd().Message()},
        {"height 2^32-1", MakePng(IhdrData(1, 0xFFFFFFFFu, 8, 0), {0, 0}), EPngSizeExceeds().Message()},
        {"compression 1", MakePng({0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 1, 0, 0}, {0, 0}), EPngUnknownCompression().Message()},
        {"interlace 2", MakePng(IhdrData(1, 1, 8, 0, 2), {0, 0}), EPngUnknownInterlace().Message()},
        {"width 0", MakePng(IhdrData(0, 1, 8, 0), {0}), EPngInvalidIHDR().Message()},
        {"colour type 5", MakePng(IhdrData(1, 1, 8, 5), {0, 0}), EPngInvalidIHDR().Message()},
        {"truecolour at depth 4", MakePng(IhdrData(1, 1, 4, 2), {0, 0}), EPngInvalidIHDR().Message()},
        {"palette at depth 16", MakePng(IhdrData(1, 1, 16, 3), {0, 0, 0}), EPngInvalidIHDR().Message()},
        {"PLTE of 4 bytes", MakePng(IhdrData(1, 1, 8, 3), {0, 0}, MakeChunk("PLTE", {1, 2, 3, 4})), EPngInvalidPalette().Message()},
        {"PLTE of 257 entries", MakePng(IhdrData(1, 1, 8, 3), {0, 0}, MakeChunk("PLTE", TBytes(771, 0))), EPngInvalidPalette().Message()},
        {"tRNS of 257 bytes", MakePng(IhdrData(1, 1, 8, 3), {0, 0}, MakeChunk("tRNS", TBytes(257, 0))), EPngInvalidPalette().Message()},
        {"another chunk inside the image data", build({ihdr, idat1, MakeChunk("tEXt", {'a', 0}), idat2, iend}), EPngMissingMultipleIDAT().Message()},
        {"compressed data ends before the image", build({ihdr, MakeChunk("IDAT", shortStream), iend}), EPngMissingMultipleIDAT().Message()},
        {"not zlib data", build({ihdr, MakeChunk("IDAT", {0xFF, 0xFF, 0xFF, 0xFF}), iend}),
         "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
        {"Adler-32 of the image data", build({ihdr, MakeChunk("IDAT", wrongAdler), iend}),
         "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
        {"wrong Adler-32 in an IDAT chunk of its own",
         build({ihdr, MakeChunk("IDAT", noAdler), MakeChunk("IDAT", TBytes(wrongAdler.end() - 4, wrongAdler.end())), iend}),
         "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error (-3)"},
        {"image data cut before its Adler-32", build({ihdr, MakeChunk("IDAT", noAdler), iend}),
         EPngMissingMultipleIDAT().Message()},
        {"file ends before the Adler-32", TBytes(good.begin(), good.begin() + 8 + 25 + 8 + long(packed.size()) - 4),
         EPngInvalidCRC().Message()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream stream;
        LoadBytes(stream, c.png);
        TPngFile png;
        try {
            png.ReadFromStream(stream);
            ADD_FAILURE() << "read without failure";
        } catch (const EPngError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        TBitmap bitmap;
        // The first read has moved the position, so the stream is rewound before the same bytes go
        // through the general loader, which has to report false instead of throwing.
        stream.SetPosition(0);
        EXPECT_FALSE(LoadImageFromStream(stream, bitmap));
    }
    TMemoryStream stream;
    LoadBytes(stream, good);
    TPngFile png;
    EXPECT_NO_THROW(png.ReadFromStream(stream)) << "the cases above must be all that is wrong";
}

// The suite's own files with the Adler-32 of their image data changed, or
// cut off: a page whose decoded rows cannot be trusted is refused, whether
// the image data is one chunk or many, interlaced or not.
TEST(PngSuite, AWrongOrMissingAdler32IsDamage) {
    // Counts the files that also went through the two variants with the checksum removed or moved,
    // so that the last check can prove these were really exercised.
    int cut = 0;
    for (const std::string& file : SuiteFiles(false)) {
        SCOPED_TRACE(file);
        const TBytes bytes = ReadFileBytes(file);
        // The stream's last four bytes are the Adler-32, at the end of the
        // last IDAT chunk's data (the suite has no data after the stream).
        size_t lastIdat = 0, idats = 0;
        // Walks the chunks from behind the 8-byte signature. A chunk takes 12 bytes plus its data,
        // and the loop condition keeps the length and type inside the file. Since the first chunk
        // starts at 8, a lastIdat of 0 means that no IDAT was found.
        for (size_t p = 8; p + 12 <= bytes.size(); p += 12 + BE32(&bytes[p]))
            if (std::equal(bytes.begin() + long(p) + 4, bytes.begin() + long(p) + 8, "IDAT")) lastIdat = p, ++idats;
        ASSERT_GT(lastIdat, 0u);
        const uint32_t length = BE32(&bytes[lastIdat]);
        // Replaces the last IDAT with one that holds the given data and a fresh CRC. With the CRC
        // right, the reader gets past the chunk checks, and the Adler-32 is what is left to object
        // to.
        auto rechunk = [&](const TBytes& data) {
            TBytes png(bytes.begin(), bytes.begin() + long(lastIdat));
            const TBytes chunk = MakeChunk("IDAT", data);
            png.insert(png.end(), chunk.begin(), chunk.end());
            png.insert(png.end(), bytes.begin() + long(lastIdat + 12 + length), bytes.end());
            return png;
        };
        TBytes data(bytes.begin() + long(lastIdat) + 8, bytes.begin() + long(lastIdat + 8 + length));
        std::vector<std::pair<const char*, TBytes>> damaged;
        TBytes flipped = data;
        flipped.back() ^= 0x10;
        damaged.push_back({"Adler-32 changed", rechunk(flipped)});
        // With a single IDAT of more than four bytes the whole Adler-32 lies in it and can be cut
        // off. If the data is spread over several chunks, the four bytes may be spread too, and
        // such files get the changed byte alone.
        if (idats == 1 && data.size() > 4) {
            const TBytes rows(data.begin(), data.end() - 4);
            damaged.push_back({"Adler-32 cut off", rechunk(rows)});
            // Read after the last row, from the next chunk.
            TBytes apart = rechunk(rows);
            const TBytes check = MakeChunk("IDAT", TBytes(flipped.end() - 4, flipped.end()));
            // The rebuilt IDAT is 12 + rows.size() bytes long, so this offset is right behind it,
            // where the next IDAT has to start to continue the stream.
            apart.insert(apart.begin() + long(lastIdat + 12 + rows.size()), check.begin(), check.end());
            damaged.push_back({"Adler-32 changed, in an IDAT chunk of its own", apart});
            ++cut;
        }
        // Putting the unchanged data back must reproduce the file exactly. Otherwise a failure
        // below could come from the rebuilding and not from the damaged checksum.
        EXPECT_EQ(rechunk(data), bytes);
        for (const auto& [what, png] : damaged) {
            SCOPED_TRACE(what);
            TMemoryStream stream;
            LoadBytes(stream, png);
            TBitmap bitmap;
            std::string reason;
            EXPECT_FALSE(LoadImageFromStream(stream, bitmap, {}, &reason));
            // A wrong checksum is reported by zlib as a data error, while a stream that stops
            // before its checksum counts as image data that is not complete. Either reason is
            // accepted for each variant.
            EXPECT_TRUE(reason == EPngZLIBError(Z_DATA_ERROR).Message() || reason == EPngMissingMultipleIDAT().Message())
                << reason;
        }
    }
    EXPECT_GT(cut, 100);
}

// ---- Rows handed to a row sink ---------------------------------------------------------

// The bytes of row y that hold pixels, without the bits past the last pixel.
TBytes PixelBytes(const TBitmap& b, int y) {
    const size_t bits = size_t(b.Width()) * size_t(BitsPerPixel(b.Format()));
    TBytes row(b.Row(y), b.Row(y) + (bits + 7) / 8);
    // Keeps the bits that belong to pixels and clears the rest of the last byte. A width of 37 at
    // 4 bits has 148 bits, 4 of them in the last byte, so the mask is 0xF0. Three 1-bit pixels
    // give 0xE0.
    if (bits % 8) row.back() &= uint8_t(0xFF << (8 - bits % 8));
    return row;
}

// Reads png twice, kept whole and with a row sink: a non-interlaced image
// goes to the sink, every row once, and the sink holds the very rows, format
// and colour table of the whole image; an interlaced one is kept whole.
void ExpectSinkGetsTheWholeImage(const TBytes& bytes, bool interlaced) {
    // The image read whole is the reference, so this helper compares two paths through the reader
    // and does not check the colours themselves. The valid suite files have their pixels checked
    // against PIL elsewhere.
    TPngFile whole;
    TBitmap expected;
    ReadPng(bytes, whole, expected);

    test::TPageSink sink;
    TPngFile streamed;
    // The sink has to be set before ReadFromStream, because rows are handed over during the read.
    streamed.SetRowSink(&sink);
    TMemoryStream stream;
    LoadBytes(stream, bytes);
    streamed.ReadFromStream(stream);
    TBitmap loaded;
    streamed.TakeIntoRaster(loaded);
    // A fatal failure leaves this helper but not the calling test, so a loop over many images goes
    // on with the next one.
    ASSERT_EQ(sink.Taken(), !interlaced);
    // An interlaced image stays in the reader and is taken from it; otherwise the rows are in the
    // sink and the taken bitmap has to be empty.
    const TBitmap& rows = interlaced ? loaded : sink.Page;
    if (!interlaced) {
        EXPECT_EQ(loaded.Width(), 0);
        EXPECT_EQ(loaded.Height(), 0);
        EXPECT_TRUE(sink.EveryRowOnce());
        EXPECT_FALSE(sink.WasDropped);
    }
    EXPECT_EQ(rows.Format(), expected.Format());
    EXPECT_EQ(rows.ColorTable(), expected.ColorTable());
    ASSERT_EQ(rows.Width(), expected.Width());
    ASSERT_EQ(rows.Height(), expected.Height());
    // Only bytes holding pixels are compared, with spare bits cleared. The padding is covered by
    // the test that compares the complete raster.
    for (int y = 0; y < expected.Height(); ++y) ASSERT_EQ(PixelBytes(rows, y), PixelBytes(expected, y)) << "row " << y;
}

TEST(PngSuite, RowsHandedToASinkAreTheRowsOfTheWholeImage) {
    for (const std::string& path : SuiteFiles(false)) {
        const std::string name = path.substr(path.find_last_of('/') + 1);
        SCOPED_TRACE(name);
        // Character 3 of a suite name is 'i' for interlaced files and 'n' for the others, as in
        // basi0g01 and basn0g01.
        ExpectSinkGetsTheWholeImage(ReadFileBytes(path), name[3] == 'i');
    }
}

// Images taller than a band, of every colour type and depth, with every
// filter type, and a last band that is not full.
TEST(PngReader, RowsHandedToASinkBandByBand) {
    const struct {
        uint8_t colorType, depth;
    } kinds[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1}, {3, 2},
                 {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    // The odd width makes packed rows end inside a byte: 37 pixels need 37, 74 or 148 bits at
    // depths 1, 2 and 4, none of them a multiple of 8.
    const uint32_t width = 37, height = 150;
    TBytes palette;
    for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    uint32_t seed = 99;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(testing::Message() << "colour type " << int(kind.colorType) << " depth " << int(kind.depth));
        // Samples per pixel: three for truecolour, two for grey with alpha, four for truecolour
        // with alpha, and one for grey and palette images.
        const unsigned samples = kind.colorType == 2 ? 3 : kind.colorType == 4 ? 2 : kind.colorType == 6 ? 4 : 1;
        // Rounded up to whole bytes. A 4-bit palette row is (148 + 7) / 8 = 19 bytes, and a row of
        // type 6 at depth 16 is 37 * 4 * 2 = 296 bytes.
        const size_t rowBytes = (width * samples * kind.depth + 7) / 8;
        TBytes raw;
        for (uint32_t y = 0; y < height; ++y) {
            raw.push_back(uint8_t(y % 5));
            for (size_t i = 0; i < rowBytes; ++i) raw.push_back(uint8_t((seed = seed * 1103515245u + 12345u) >> 24));
        }
        // The palette gets 2 ^ depth entries of three bytes, 6 bytes at depth 1 and 768 at depth
        // 8. Whatever index the random bytes and filters produce, it has a colour.
        const TBytes before = kind.colorType == 3 ? MakeChunk("PLTE", TBytes(palette.begin(), palette.begin() + 3 * (1 << std::min<int>(kind.depth, 8)))) : TBytes{};
        ExpectSinkGetsTheWholeImage(MakePng(IhdrData(width, height, kind.depth, kind.colorType), raw, before), false);
    }
}

// A palette after the image data still changes the colours of the whole
// image: the rows are then kept, not handed over with the earlier colours.
// Rows handed over are byte for byte the rows of the image decoded whole,
// the bytes no pixel takes included (a 1-pixel row of 1-bit indices has three
// bytes of padding), and the colour table is the same.
TEST(PngReader, RowsHandedOverHaveTheWholeImagesBytes) {
    // 1 x 1, 1-bit palette of one entry, with gAMA and sBIT before it.
    TBytes chunks = MakeChunk("gAMA", {0x00, 0x01, 0x86, 0xA0});
    // These chunks must come before the image data, and gAMA before PLTE, so that gamma takes part
    // in building the colour table on both paths.
    for (const TBytes& c : {MakeChunk("sBIT", {4, 4, 4}), MakeChunk("PLTE", {0, 0, 255})})
        chunks.insert(chunks.end(), c.begin(), c.end());
    const TBytes narrow = MakePng(IhdrData(1, 1, 1, 3), {0, 0}, chunks);
    // 2-bit indices widened to 4 bits, rows of 3 pixels.
    const TBytes widened =
        MakePng(IhdrData(3, 2, 2, 3), {0, 0b00011011, 0, 0b11100100}, MakeChunk("PLTE", TBytes(12, 90)));
    // The rows of the widened image hold a fourth 2-bit value behind their three pixels, a 3 in
    // the first row. Both paths must treat such leftover bits the same way.
    for (const TBytes& bytes : {narrow, widened}) {
        TMemoryStream stream;
        LoadBytes(stream, bytes);
        TBitmap whole;
        TLoadOptions options;
        ASSERT_TRUE(LoadImageFromStream(stream, whole, options));
        test::TPageSink sink;
        options.Rows = &sink;
        // The first load has read through the stream, so it is filled again with the same bytes
        // for the load with the sink.
        LoadBytes(stream, bytes);
        TBitmap empty;
        ASSERT_TRUE(LoadImageFromStream(stream, empty, options));
        ASSERT_TRUE(sink.Taken());
        EXPECT_EQ(sink.Page.Format(), whole.Format());
        EXPECT_EQ(sink.Page.ColorTable(), whole.ColorTable());
        // The whole raster is compared here without masking, so padding bytes that differ make the
        // test fail even where no pixel is wrong.
        ASSERT_EQ(sink.Page.BitsSize(), whole.BitsSize());
        EXPECT_TRUE(std::equal(whole.Bits(), whole.Bits() + whole.BitsSize(), sink.Page.Bits()));
    }
}

TEST(PngReader, PaletteAfterTheImageDataKeepsTheImageWhole) {
    // Two rows, each a filter byte and two indices: 0, 1 and then 1, 0. Pixels 0 and 1 of the
    // first row thus show both palette entries.
    const TBytes rows = {0, 0, 1, 0, 1, 0};
    TBytes png = kPngSignature;
    for (const TBytes& chunk : {MakeChunk("IHDR", IhdrData(2, 2, 8, 3)), MakeChunk("PLTE", {1, 2, 3, 4, 5, 6}),
                                MakeChunk("IDAT", Deflate(rows)), MakeChunk("PLTE", {7, 8, 9, 10, 11, 12}),
                                MakeChunk("IEND", {})})
        png.insert(png.end(), chunk.begin(), chunk.end());
    test::TPageSink sink;
    TPngFile reader;
    reader.SetRowSink(&sink);
    TMemoryStream stream;
    LoadBytes(stream, png);
    reader.ReadFromStream(stream);
    TBitmap loaded;
    reader.TakeIntoRaster(loaded);
    EXPECT_FALSE(sink.Taken());
    ASSERT_EQ(loaded.Width(), 2);
    // The colours are those of the second PLTE, (7, 8, 9) for index 0 and (10, 11, 12) for index
    // 1, which proves that it replaced the first palette for the rows already decoded.
    EXPECT_EQ(loaded.PixelColor(0, 0), RGBQuad(7, 8, 9));
    EXPECT_EQ(loaded.PixelColor(1, 0), RGBQuad(10, 11, 12));
}

// Data that is cut or broken after rows were handed over fails the load as
// it fails without a sink, and the sink learns that its rows are void.
TEST(PngReader, DamageAfterRowsWereHandedOverDropsThem) {
    const uint32_t width = 40, height = 200, firstRows = 150;
    TBytes raw;
    uint32_t seed = 5;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < width; ++x) raw.push_back(uint8_t((seed = seed * 1103515245u + 12345u) >> 24));
    }
    // The image data in two chunks; the first ends with the first 150 rows
    // on a block boundary, so that the second starts with a block header.
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    // Each call continues the same deflate stream, so the pieces form one zlib stream when joined.
    // The buffer is larger than compressBound asks for, to leave room for what a flush adds, and
    // it is cut back to the bytes written.
    auto pack = [&z](const uint8_t* data, size_t size, int flush) {
        TBytes out(compressBound(uLong(size)) + 64);
        z.next_in = const_cast<uint8_t*>(data);
        z.avail_in = uInt(size);
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        deflate(&z, flush);
        out.resize(out.size() - z.avail_out);
        return out;
    };
    // A row has one filter byte and 40 pixels, so the first part is 150 * 41 = 6150 raw bytes.
    const size_t split = size_t(firstRows) * (width + 1);
    // The head must be packed before the tail, because both use the state in z. The full flush
    // ends the head on a byte boundary and lets the tail start without reference to earlier data.
    // Z_FINISH closes the stream and writes the Adler-32.
    const TBytes head = pack(raw.data(), split, Z_FULL_FLUSH), tail = pack(raw.data() + split, raw.size() - split, Z_FINISH);
    deflateEnd(&z);
    const TBytes ihdr = MakeChunk("IHDR", IhdrData(width, height, 8, 0));
    auto build = [&](const TBytes& second, const TBytes& third = {}) {
        TBytes png = kPngSignature;
        for (const TBytes& chunk : {ihdr, MakeChunk("IDAT", head), MakeChunk("IDAT", second)})
            png.insert(png.end(), chunk.begin(), chunk.end());
        if (!third.empty()) {
            const TBytes chunk = MakeChunk("IDAT", third);
            png.insert(png.end(), chunk.begin(), chunk.end());
        }
        const TBytes end = MakeChunk("IEND", {});
        png.insert(png.end(), end.begin(), end.end());
        return png;
    };
    const TBytes good = build(tail);
    TBytes badCrc = good;
    // Counted from the end: 12 bytes of the empty IEND chunk, and one more to reach the last byte
    // of the CRC before it.
    badCrc[badCrc.size() - 12 - 1] ^= 1;  // the CRC of the second chunk
    TBytes garbled = tail;
    // Deflate reads a block header from the lowest bits: one for the last block, then two for the
    // type. In 0xFF both type bits are set.
    garbled[0] = 0xFF;  // block type 3, which does not exist
    // The last rows' data, and then a wrong Adler-32 in a chunk of its own.
    const TBytes lastRows(tail.begin(), tail.end() - 4);
    TBytes wrongAdler(tail.end() - 4, tail.end());
    wrongAdler.back() ^= 0x80;
    // The first cut removes IEND, the CRC of the second chunk and half of its data. The second
    // keeps the signature, IHDR and the complete first chunk, whose 12 extra bytes are length,
    // type and CRC. In all cases the first 150 rows arrive undamaged.
    const struct {
        const char* what;
        TBytes png;
    } cases[] = {
        {"file cut inside the second chunk", TBytes(good.begin(), good.end() - 12 - 4 - long(tail.size() / 2))},
        {"file cut after the first chunk", TBytes(good.begin(), good.begin() + long(8 + ihdr.size() + 12 + head.size()))},
        {"CRC of the second chunk", badCrc},
        {"compressed data broken in the second chunk", build(garbled)},
        {"Adler-32 of the image data", build(lastRows, wrongAdler)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The damage is met once through the reader itself, which throws, and once through the
        // general loader, which returns false. The sink must be told in both cases.
        for (bool throughDispatch : {false, true}) {
            test::TPageSink sink;
            TMemoryStream stream;
            LoadBytes(stream, c.png);
            if (throughDispatch) {
                TBitmap bitmap;
                TLoadOptions options;
                options.Rows = &sink;
                EXPECT_FALSE(LoadImageFromStream(stream, bitmap, options));
            } else {
                TPngFile reader;
                reader.SetRowSink(&sink);
                EXPECT_THROW(reader.ReadFromStream(stream), EPngError);
            }
            EXPECT_TRUE(sink.WasDropped);
            EXPECT_FALSE(sink.Taken());
            // Without this check the test would also pass if the reader failed before handing
            // anything over, and dropping rows would not have been tested.
            EXPECT_GT(std::count(sink.Seen.begin(), sink.Seen.end(), 1), 0) << "no rows were handed over first";
        }
    }
    // The undamaged file must go through the sink completely, which shows that the failures above
    // come from the damage and not from the way the chunks were packed.
    ExpectSinkGetsTheWholeImage(good, false);
}

// Asking for the raster before anything was read is a failed conversion and not a PNG error, so it
// throws EConvertError. The text is compared in full, class names included.
TEST(PngReader, AssignWithoutHeaderIsAnAssignmentError) {
    TPngFile png;
    TBitmap b;
    try {
        png.AssignToRaster(b);
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Impossible d'affecter un TPngFile à un TBitmap");
    }
}

// The eight signature bytes alone are not enough; a ninth byte has to follow. Recognition starts
// at the current position, as the case with two leading bytes shows, and puts the position back
// whether the answer is yes or no, on an empty stream too.
TEST(PngProbe, RecognitionNeedsNineBytesAndKeepsThePosition) {
    struct Case {
        TBytes bytes;
        int64_t start;
        bool recognized;
    } cases[] = {
        {kPngSignature, 0, false},
        {[] { TBytes b = kPngSignature; b.push_back(0); return b; }(), 0, true},
        {[] { TBytes b = {1, 2}; b.insert(b.end(), kPngSignature.begin(), kPngSignature.end()); b.push_back(0); return b; }(), 2, true},
        {[] { TBytes b = kPngSignature; b[7] = 0x0D; b.push_back(0); return b; }(), 0, false},
        {{}, 0, false},
    };
    for (auto& c : cases) {
        TMemoryStream stream;
        LoadBytes(stream, c.bytes);
        stream.SetPosition(c.start);
        EXPECT_EQ(TPngProbe::RecognizesStream(stream), c.recognized);
        EXPECT_EQ(stream.Position(), c.start);
    }
}

}  // namespace
}  // namespace corvale
