/*
 * Checks image density from end to end: read out of JPEG headers, scaled when a picture is
 * resized, rounded into JFIF and PNG fields, and found again after writing. The helpers build each
 * marker segment byte by byte, and JpegWith joins them in the order given, so a case can choose
 * which segments compete. Two densities are equal when unit and both axes match, and a default one
 * states nothing.
 */
#include "formats/Resolution.h"

#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"
#include "formats/JpegImage.h"
#include "formats/PngCodec.h"

namespace corvale {
namespace {

using Bytes = std::vector<uint8_t>;
using TUnit = TResolution::TUnit;

TResolution Dpi(double x, double y) { return {TUnit::Inch, x, y}; }

// A JPEG header of the segments given, then the start of a scan.
Bytes JpegWith(const std::vector<Bytes>& segments) {
    Bytes out{0xFF, 0xD8};
    for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), {0xFF, 0xDA, 0, 2});
    return out;
}

// The segment length 16 counts itself and all that follows it, but not the marker. Densities are
// stored high byte first, so 300 becomes 1, 44.
Bytes Jfif(uint8_t unit, uint16_t x, uint16_t y) {
    return {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 2, unit, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8),
            uint8_t(y), 0, 0};
}

// An APP1 EXIF segment whose first directory holds XResolution and
// YResolution (RATIONAL at an offset) and, when unit > 0, ResolutionUnit.
Bytes Exif(bool big, uint32_t x, uint32_t xDen, uint32_t y, uint32_t yDen, uint16_t unit) {
    Bytes tiff = big ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
    // Appends the low bytes of v in the order of the TIFF header: tag 282 (0x011A) becomes 01 1A
    // when big and 1A 01 when little.
    auto put = [&](uint32_t v, int size) {
        for (int i = 0; i < size; ++i) tiff.push_back(uint8_t(v >> (8 * (big ? size - 1 - i : i))));
    };
    const uint16_t entries = unit ? 3 : 2;
    put(8, 4);
    put(entries, 2);
    // Offsets count from the TIFF header, not from the segment. Header 8, entry count 2, 12 per
    // entry and 4 for the next-directory link give 38 for two entries, 50 for three.
    const uint32_t values = 8 + 2 + 12 * entries + 4;
    put(282, 2), put(5, 2), put(1, 4), put(values, 4);
    put(283, 2), put(5, 2), put(1, 4), put(values + 8, 4);
    // A SHORT sits in the first two bytes of the four-byte value field in either byte order, so
    // the padding comes after it.
    if (unit) put(296, 2), put(3, 2), put(1, 4), put(unit, 2), put(0, 2);
    put(0, 4);
    put(x, 4), put(xDen, 4), put(y, 4), put(yDen, 4);
    Bytes segment{0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    for (const uint8_t byte : tiff) segment.push_back(byte);
    // The length leaves out the two marker bytes and is stored high byte first, whatever order the
    // TIFF part uses.
    const size_t length = segment.size() - 2;
    segment[2] = uint8_t(length >> 8);
    segment[3] = uint8_t(length);
    return segment;
}

TEST(Resolution, JpegStatesItsJfifDensityElseItsExifResolution) {
    const struct {
        const char* name;
        Bytes data;
        TResolution expected;
    } cases[] = {
        {"JFIF in inches", JpegWith({Jfif(1, 300, 600)}), Dpi(300, 600)},
        {"JFIF in centimetres", JpegWith({Jfif(2, 118, 118)}), {TUnit::Centimetre, 118, 118}},
        {"JFIF aspect only, EXIF after it", JpegWith({Jfif(0, 1, 1), Exif(false, 400, 1, 200, 1, 2)}), Dpi(400, 200)},
        {"JFIF with a unit wins over EXIF", JpegWith({Jfif(1, 72, 72), Exif(false, 400, 1, 400, 1, 2)}), Dpi(72, 72)},
        {"EXIF alone, big-endian, in centimetres", JpegWith({Exif(true, 236, 2, 118, 1, 3)}),
         {TUnit::Centimetre, 118, 118}},
        {"EXIF without a unit means inches", JpegWith({Exif(false, 150, 1, 150, 1, 0)}), Dpi(150, 150)},
        {"EXIF unit 1 states none", JpegWith({Exif(false, 150, 1, 150, 1, 1)}), {}},
        {"EXIF denominator 0 states none", JpegWith({Exif(false, 150, 0, 150, 1, 2)}), {}},
        {"aspect only", JpegWith({Jfif(0, 1, 1)}), {}},
        {"no segments", JpegWith({}), {}},
        {"EXIF cut short", [] { Bytes b = JpegWith({Exif(false, 300, 1, 300, 1, 2)}); b.resize(30); return b; }(), {}},
        {"a segment longer than the data", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 'J'}, {}},
        {"not a JPEG", Bytes{'I', 'I', 42, 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JpegResolution(c.data.data(), c.data.size()), c.expected);
    }
}

TEST(Resolution, ScaledByEachAxisAndWrittenInWholeDots) {
    // A 300 dpi scan of 2480 x 3508 resized to 778 x 1100.
    const TResolution scan = ScaledResolution(Dpi(300, 300), 2480, 3508, 778, 1100);
    // 300 * 778 / 2480 = 94.113 and 300 * 1100 / 3508 = 94.070; the axes differ because the target
    // size is in whole pixels.
    EXPECT_NEAR(scan.X, 94.113, 0.001);
    EXPECT_NEAR(scan.Y, 94.070, 0.001);
    EXPECT_EQ(JfifDensityOf(scan).Unit, 1);
    EXPECT_EQ(JfifDensityOf(scan).X, 94);
    EXPECT_EQ(JfifDensityOf(scan).Y, 94);
    EXPECT_EQ(PngDensityOf(scan).X, 3705u);  // 94.113 / 0.0254
    EXPECT_EQ(PngDensityOf(scan).Y, 3704u);  // 94.070 / 0.0254

    const TResolution cm = ScaledResolution({TUnit::Centimetre, 120, 120}, 1000, 1000, 500, 250);
    EXPECT_EQ(cm, (TResolution{TUnit::Centimetre, 60, 30}));
    EXPECT_EQ(JfifDensityOf(cm).Unit, 2);
    // 60 dots per centimetre are 6000 per metre; only inch densities are divided by 0.0254.
    EXPECT_EQ(PngDensityOf(cm).X, 6000u);
    EXPECT_EQ(PngDensityOf(cm).Y, 3000u);

    // Nothing stated stays so; a density rounds to at least one dot.
    EXPECT_FALSE(ScaledResolution({}, 10, 10, 5, 5).Stated());
    EXPECT_EQ(JfifDensityOf({}).Unit, 0);
    // 0.2 would round to 0, so it is raised to 1; 70000 exceeds the 16-bit field and is held at
    // 65535.
    EXPECT_EQ(JfifDensityOf(Dpi(0.2, 70000)).X, 1);
    EXPECT_EQ(JfifDensityOf(Dpi(0.2, 70000)).Y, 65535);
    EXPECT_EQ(TiffResolution(300, 300, 1), TResolution{});
    EXPECT_EQ(TiffResolution(300, 0, 2), TResolution{});
}

// What the writers state is what the readers find.
TEST(Resolution, WritersStateItAndReadersFindIt) {
    TBitmap raster;
    raster.SetFormat(TPixelFormat::Rgb24);
    raster.SetSize(8, 4);
    const TResolution stated = Dpi(94.07, 150);

    TPngFile png;
    png.AssignFromRaster(raster);
    png.SetResolution(stated);
    TMemoryStream written;
    png.WriteToStream(written);
    std::vector<std::string> types;
    for (const auto& c : png.Chunks()) types.push_back(c->Type());
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "pHYs", "IDAT", "IEND"}));
    written.SetPosition(0);
    TPngFile read;
    read.ReadFromStream(written);
    // Rounding loses at most half a dot per metre, 0.5 * 0.0254 = 0.0127 dpi. Here 94.07 dpi is
    // stored as 3704 and reads back as 94.082.
    EXPECT_NEAR(read.Resolution().X, 94.07, 0.0127);  // whole dots per metre
    EXPECT_NEAR(read.Resolution().Y, 150, 0.0127);
    // Stating none takes the chunk away again.
    png.SetResolution({});
    EXPECT_EQ(png.Chunks().size(), 3u);

    TJPEGImage jpeg;
    jpeg.AssignFromRaster(raster);
    jpeg.SetResolution({TUnit::Centimetre, 37.4, 59});
    jpeg.Encode();
    // After Encode the image reports the whole dots of the JFIF field, so 37.4 has become 37.
    EXPECT_EQ(jpeg.Resolution(), (TResolution{TUnit::Centimetre, 37, 59}));
    TJPEGImage plain;
    plain.AssignFromRaster(raster);
    plain.Encode();
    EXPECT_FALSE(plain.Resolution().Stated());
}

}  // namespace
}  // namespace corvale
