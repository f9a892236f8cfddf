/*
 * Runs TColorManager through its public calls and compares the bytes, formats, tables and messages
 * that come back with fixed expectations. Most conversions take one path: a TSetup becomes a
 * configured manager in Manager, Convert hands it one row of source bytes, and the target is
 * returned for an exact comparison. The target is filled with a marker first, so bytes the
 * converter leaves alone stay visible. Setters reject values outside their range at once, while a
 * combination that no converter serves is reported only when a row is converted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "formats/ImageColor.h"

namespace corvale {
namespace {

using Bytes = std::vector<uint8_t>;

// The case tables fill this by position: schemes, then bits, then samples, each time source before
// target. Options may be left out and then mean the empty set, so that field has to stay last.
struct TSetup {
    SampleScheme source, target;
    int sourceBits, targetBits, sourceSamples, targetSamples;
    TConvertOptions options = {};
};

// Each bits or samples setter may throw on its own range check. A mismatch between settings that
// are valid one by one raises nothing here, so tests for such failures can build the manager
// outside their try block.
TColorManager Manager(const TSetup& s) {
    TColorManager m;
    m.SetSourceScheme(s.source);
    m.SetTargetScheme(s.target);
    m.SetSourceBits(s.sourceBits);
    m.SetTargetBits(s.targetBits);
    m.SetSourceSamples(s.sourceSamples);
    m.SetTargetSamples(s.targetSamples);
    m.SetSourceOptions(s.options);
    return m;
}

// One source pointer is passed even for three or four samples, which makes the source interleaved;
// separate planes need one pointer per sample. Target bytes that the conversion skips keep the
// value of fill. This form of ConvertRow gets no buffer lengths, so source and targetSize must be
// large enough for what count makes it read and write.
Bytes Convert(const TSetup& s, const Bytes& source, uint32_t count, size_t targetSize, uint8_t fill = 0xEE,
              uint8_t passMask = 0xFF) {
    TColorManager m = Manager(s);
    Bytes target(targetSize, fill);
    const uint8_t* sources[1] = {source.data()};
    m.ConvertRow(sources, target.data(), count, passMask);
    return target;
}

TEST(ColorManager, SettersRejectOutOfRangeValues) {
    TColorManager m;
    // 0 and 17 are the nearest values outside the accepted range of 1 to 16. ADD_FAILURE is
    // reached only when the setter does not throw.
    for (int bits : {0, 17}) {
        try {
            m.SetSourceBits(bits);
            ADD_FAILURE() << bits;
        } catch (const EColorConversionError& e) {
            EXPECT_EQ(e.Message(), "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.");
        }
        EXPECT_THROW(m.SetTargetBits(bits), EColorConversionError);
    }
    // Pixels have 1 to 4 samples, so 0 and 5 are the nearest values to be refused.
    for (int samples : {0, 5}) {
        try {
            m.SetSourceSamples(samples);
            ADD_FAILURE() << samples;
        } catch (const EColorConversionError& e) {
            EXPECT_EQ(e.Message(), "Sample count per pixel does not correspond to the given color scheme.");
        }
        EXPECT_THROW(m.SetTargetSamples(samples), EColorConversionError);
    }
    // Setters check the range alone, so depths between the usual ones pass. A 12-bit grey
    // conversion is turned down later, by ConvertRow.
    EXPECT_NO_THROW(m.SetSourceBits(3));
    EXPECT_NO_THROW(m.SetTargetBits(12));
}

TEST(ColorManager, TargetFormatFollowsSamplesAndBits) {
    // With one sample, 2 to 4 bits share the 4-bit format, and 16 bits give Indexed8 because such
    // samples are reduced to bytes. With three samples, 5 bits give Rgb15 while 6 and 8 both give
    // Rgb24. Combinations without a matching bitmap format, such as four samples of 4 bits, yield
    // CustomFormat instead of an error.
    const struct {
        int samples, bits;
        TPixelFormat format;
    } cases[] = {
        {1, 1, TPixelFormat::Indexed1},  {1, 2, TPixelFormat::Indexed4},     {1, 3, TPixelFormat::Indexed4},
        {1, 4, TPixelFormat::Indexed4},  {1, 5, TPixelFormat::CustomFormat}, {1, 7, TPixelFormat::CustomFormat},
        {1, 8, TPixelFormat::Indexed8},  {1, 16, TPixelFormat::Indexed8},    {3, 5, TPixelFormat::Rgb15},
        {3, 6, TPixelFormat::Rgb24},     {3, 8, TPixelFormat::Rgb24},        {4, 8, TPixelFormat::Rgb32},
        {4, 4, TPixelFormat::CustomFormat}, {2, 8, TPixelFormat::CustomFormat},
    };
    for (const auto& c : cases) {
        TColorManager m;
        m.SetTargetSamples(c.samples);
        m.SetTargetBits(c.bits);
        EXPECT_EQ(m.TargetFormat(), c.format) << c.samples << " samples, " << c.bits << " bits";
    }
}

TEST(ColorManager, ConvertsRowsAsTheRulesSay) {
    // Samples are scaled with v * 255 / 65535, rounded down, and not cut to their high byte. The
    // source bytes 0, 1 are the little-endian value 256, which scales to 0 although its high byte
    // is 1; 257 is the first value to give 1.
    const TSetup grey16{SampleScheme::Gray, SampleScheme::Gray, 16, 8, 1, 1};
    // Swapping comes before scaling: 0x12, 0x34 is read as 0x1234 = 4660, and 4660 / 257 gives 18.
    // Unswapped it would be 0x3412 = 13330 and give 51.
    const TSetup grey16Swapped{SampleScheme::Gray, SampleScheme::Gray, 16, 8, 1, 1, {TConvertOption::SwapBytesOption}};
    // Samples change places only when the two schemes differ in order; the Bgr to Bgr and Rgb to
    // Rgb setups below must return their input as it was.
    const TSetup rgb{SampleScheme::Rgb, SampleScheme::Bgr, 8, 8, 3, 3};
    const TSetup bgr{SampleScheme::Bgr, SampleScheme::Bgr, 8, 8, 3, 3};
    const TSetup rgbToRgb{SampleScheme::Rgb, SampleScheme::Rgb, 8, 8, 3, 3};
    const TSetup rgba{SampleScheme::Rgba, SampleScheme::Bgra, 8, 8, 4, 4};
    // The source has no alpha to give, so the fourth byte of each target pixel has to keep the
    // 0xEE it was filled with, not become 0 or 255.
    const TSetup rgbToBgra{SampleScheme::Rgb, SampleScheme::Bgra, 8, 8, 3, 4};
    // The big-endian samples 0xFFFF, 0x0101 and 0x00FF scale to 255, 1 and 0, and the Bgr target
    // then holds them in reverse as 0, 1, 255.
    const TSetup rgb16{SampleScheme::Rgb, SampleScheme::Bgr, 16, 8, 3, 3, {TConvertOption::SwapBytesOption}};
    // Ink amounts are subtracted from white: full cyan takes away red alone, which in Bgr order
    // leaves 255, 255, 0. Full black gives 0 in all three samples.
    const TSetup cmyk{SampleScheme::Cmyk, SampleScheme::Bgr, 8, 8, 4, 3};
    const TSetup cmyk16{SampleScheme::Cmyk, SampleScheme::Bgr, 16, 8, 4, 3};
    // These setups use the manager's default coefficients. For Y 0, Cb 128, Cr 255, red is 1.402 *
    // 127 = 178, while green would be about -91 and has to be clamped to 0 instead of wrapping
    // round.
    const TSetup ycc{SampleScheme::YCbCr, SampleScheme::Bgr, 8, 8, 3, 3};
    // With LabScaleOption the lightness byte covers 0 to 255, so 255 is L* 100 and gives white; a*
    // and b* are signed bytes with 0 as neutral.
    const TSetup lab{SampleScheme::CieLab, SampleScheme::Bgr, 8, 8, 3, 3, {TConvertOption::LabScaleOption}};
    // Without the scale option the lightness byte is L* itself, here 50, and with
    // LabUnsignedOption a* and b* are stored with an offset, so that 128 is neutral.
    const TSetup labUnsigned{SampleScheme::CieLab, SampleScheme::Bgr, 8, 8, 3, 3,
                             {TConvertOption::LabUnsignedOption}};
    const TSetup grey4{SampleScheme::Gray, SampleScheme::Gray, 4, 4, 1, 1};
    // Widening multiplies by 15 / 3 = 5, so that full scale stays full scale: the source pixels 0,
    // 1, 2, 3 become the nibbles 0, 5, A, F.
    const TSetup grey2To4{SampleScheme::Gray, SampleScheme::Gray, 2, 4, 1, 1};
    const TSetup index16{SampleScheme::Indexed, SampleScheme::Indexed, 16, 8, 1, 1};
    // The source advances two bytes per pixel and one byte is written, so 7, 200, 9, 100 gives 7,
    // 9.
    const TSetup greyAlpha{SampleScheme::GrayAlpha, SampleScheme::Indexed, 8, 8, 2, 2};
    // The highest bit of passMask stands for the first pixel. Count runs over target pixels, but
    // the source holds only the pixels of the pass and advances only on a set bit. With 0b10100000
    // and source 0x12, pixel 0 takes nibble 1 and pixel 2 takes nibble 2, while pixels 1 and 3
    // keep their nibble E from the fill.
    const struct {
        const char* name;
        TSetup setup;
        Bytes source;
        uint32_t count;
        Bytes expected;
        uint8_t passMask = 0xFF;
    } cases[] = {
        {"16-bit grey scaled", grey16, {0, 0, 0, 1, 1, 1, 255, 255}, 4, {0, 0, 1, 255}},
        {"big-endian 16-bit grey", grey16Swapped, {0x12, 0x34}, 1, {18}},
        {"rgb reordered", rgb, {10, 20, 30}, 1, {30, 20, 10}},
        {"bgr straight", bgr, {10, 20, 30}, 1, {10, 20, 30}},
        {"rgb to rgb target", rgbToRgb, {10, 20, 30}, 1, {10, 20, 30}},
        {"alpha copied", rgba, {10, 20, 30, 40}, 1, {30, 20, 10, 40}},
        {"target alpha untouched", rgbToBgra, {10, 20, 30, 1, 2, 3}, 2, {30, 20, 10, 0xEE, 3, 2, 1, 0xEE}},
        {"16-bit big-endian rgb", rgb16, {0xFF, 0xFF, 0x01, 0x01, 0x00, 0xFF}, 1, {0, 1, 255}},
        {"cmyk white", cmyk, {0, 0, 0, 0}, 1, {255, 255, 255}},
        {"cmyk black", cmyk, {0, 0, 0, 255}, 1, {0, 0, 0}},
        {"cmyk cyan", cmyk, {255, 0, 0, 0}, 1, {255, 255, 0}},
        {"cmyk 16-bit cyan", cmyk16, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, 1, {255, 255, 0}},
        {"ycbcr grey", ycc, {128, 128, 128}, 1, {128, 128, 128}},
        {"ycbcr red clamped", ycc, {0, 128, 255}, 1, {0, 0, 178}},
        {"lab white", lab, {255, 0, 0}, 1, {255, 255, 255}},
        {"lab black", lab, {0, 0, 0}, 1, {0, 0, 0}},
        // Lightness 50 is the middle grey of the sRGB curve, not a quarter of white.
        {"lab unsigned zero chroma", labUnsigned, {50, 128, 128}, 1, {119, 119, 119}},
        {"4-bit copy", grey4, {0xAB, 0xC0}, 3, {0xAB, 0xC0}},
        {"2-bit widened to 4", grey2To4, {0b00011011}, 4, {0x05, 0xAF}},
        {"16-bit index to 8", index16, {0xFF, 0xFF, 0x00, 0x01}, 2, {0xFF, 0x00}},
        {"index with alpha drops it", greyAlpha, {7, 200, 9, 100}, 2, {7, 9}},
        {"pass mask skips pixels", grey4, {0x12}, 4, {0x1E, 0x2E}, 0b10100000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Convert(c.setup, c.source, c.count, c.expected.size(), 0xEE, c.passMask), c.expected);
    }
}

// Lab samples as other tools write them (D65 white, L* scaled to 0..255, a*
// and b* signed) come out as the sRGB colours they were made from. Rounding
// Lab to bytes moves the saturated colours at the edge of the sRGB range by a
// few levels; greys and mid colours stay within one or two.
TEST(ColorManager, LabSamplesGiveTheirSrgbColours) {
    const TSetup lab{SampleScheme::CieLab, SampleScheme::Rgb, 8, 8, 3, 3, {TConvertOption::LabScaleOption}};
    const struct {
        double l, a, b;
        int red, green, blue, tolerance;
    } colours[] = {
        {53.24, 80.09, 67.20, 255, 0, 0, 10},    {87.73, -86.18, 83.18, 0, 255, 0, 10},
        {32.30, 79.19, -107.86, 0, 0, 255, 10},  {97.14, -21.55, 94.48, 255, 255, 0, 10},
        {91.11, -48.09, -14.13, 0, 255, 255, 10}, {53.59, 0, 0, 128, 128, 128, 1},
        {21.25, 0, 0, 51, 51, 51, 1},             {58.83, 30.14, 18.90, 200, 120, 110, 2},
    };
    for (const auto& c : colours) {
        SCOPED_TRACE(testing::Message() << c.l << " " << c.a << " " << c.b);
        // The factor 2.55 stretches L* from 0..100 to 0..255. Negative a* and b* wrap to their
        // two's complement byte, as the signed reading expects: -86.18 rounds to -86 and is stored
        // as 170.
        const Bytes sample{static_cast<uint8_t>(std::lround(c.l * 2.55)), static_cast<uint8_t>(std::lround(c.a)),
                           static_cast<uint8_t>(std::lround(c.b))};
        const Bytes rgb = Convert(lab, sample, 1, 3);
        EXPECT_NEAR(rgb[0], c.red, c.tolerance);
        EXPECT_NEAR(rgb[1], c.green, c.tolerance);
        EXPECT_NEAR(rgb[2], c.blue, c.tolerance);
    }
}

TEST(ColorManager, PlanesAreReadOneSamplePerPlane) {
    // These settings equal those of the interleaved rgb case above; only the array of three
    // pointers in place of one tells the manager to read planes.
    TColorManager m = Manager({SampleScheme::Rgb, SampleScheme::Bgr, 8, 8, 3, 3});
    const Bytes red{1, 2}, green{3, 4}, blue{5, 6};
    const uint8_t* planes[3] = {red.data(), green.data(), blue.data()};
    Bytes target(6);
    m.ConvertRow(planes, target.data(), 2, 0xFF);
    // Pixel 0 takes the first byte of each plane, red 1, green 3, blue 5, and is written blue
    // first.
    EXPECT_EQ(target, (Bytes{5, 3, 1, 6, 4, 2}));
}

TEST(ColorManager, ConversionFailuresAtTheFirstRow) {
    // Grey counts as an indexed format here, so grey to Bgr and Rgb to indexed both cross the same
    // border and share a message. The other cases stay on one side of it but have a scheme or
    // depth that no converter takes.
    const struct {
        TSetup setup;
        const char* message;
    } cases[] = {
        {{SampleScheme::Gray, SampleScheme::Bgr, 8, 8, 1, 3},
         "Conversion between indexed and non-indexed pixel formats is not supported."},
        {{SampleScheme::Rgb, SampleScheme::Indexed, 8, 8, 3, 1},
         "Conversion between indexed and non-indexed pixel formats is not supported."},
        {{SampleScheme::Cmy, SampleScheme::Bgr, 8, 8, 3, 3}, "Color conversion failed. Could not find a proper method."},
        {{SampleScheme::Unknown, SampleScheme::Unknown, 8, 8, 1, 1},
         "Color conversion failed. Could not find a proper method."},
        {{SampleScheme::Gray, SampleScheme::Gray, 12, 12, 1, 1},
         "Color conversion failed. Could not find a proper method."},
        {{SampleScheme::Rgb, SampleScheme::Bgr, 4, 4, 3, 3}, "Color conversion failed. Could not find a proper method."},
    };
    for (const auto& c : cases) {
        TColorManager m = Manager(c.setup);
        // 64 bytes are far more than one pixel needs, so the exception can come only from the
        // settings. The same row can serve as source and target because nothing is to be
        // converted.
        Bytes row(64, 0);
        const uint8_t* sources[1] = {row.data()};
        try {
            m.ConvertRow(sources, row.data(), 1, 0xFF);
            ADD_FAILURE() << c.message;
        } catch (const EColorConversionError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// A row too short for what the converter reads or writes is refused before
// anything is touched.
TEST(ColorManager, SizedConversionRefusesShortRows) {
    // Needs are for four pixels. GrayAlpha reads 8 source bytes although the setup states one
    // sample. The other rows are one byte short: 15 of 16, 23 of 4 * 3 * 2 = 24, and 11 target
    // bytes of 12.
    const struct {
        TSetup setup;
        size_t sourceBytes, targetBytes;
    } cases[] = {
        {{SampleScheme::GrayAlpha, SampleScheme::Indexed, 8, 8, 1, 1}, 4, 4},  // alpha sample missing
        {{SampleScheme::Rgba, SampleScheme::Bgra, 8, 8, 4, 4}, 15, 16},
        {{SampleScheme::Rgb, SampleScheme::Bgr, 16, 8, 3, 3}, 23, 12},
        {{SampleScheme::Rgb, SampleScheme::Bgr, 8, 8, 3, 3}, 12, 11},
    };
    for (const auto& c : cases) {
        TColorManager m = Manager(c.setup);
        Bytes source(c.sourceBytes, 1), target(c.targetBytes, 9);
        const uint8_t* sources[1] = {source.data()};
        EXPECT_THROW(m.ConvertRow(sources, source.size(), target.data(), target.size(), 4, 0xFF), EColorConversionError);
        EXPECT_EQ(target, Bytes(c.targetBytes, 9));
    }
}

TEST(ColorManager, SettingsChangeReselectsTheConverter) {
    TColorManager m = Manager({SampleScheme::Rgb, SampleScheme::Bgr, 8, 8, 3, 3});
    EXPECT_EQ(m.SelectedConverter(), TColorManager::TConverter::ThreeReorder);
    // The sample count is still 3 from the Rgb setup, so the new choice follows from the scheme
    // alone.
    m.SetSourceScheme(SampleScheme::Cmyk);
    EXPECT_EQ(m.SelectedConverter(), TColorManager::TConverter::Cmyk);
    EXPECT_TRUE(m.SourceOptions().Empty());
    m.SetSourceScheme(SampleScheme::Rgba);
    // The result is not needed; the call makes the selection run, and the options read next are
    // those it leaves behind. No caller has set AlphaOption, so the manager adds it by itself for
    // a source with alpha.
    m.SelectedConverter();
    EXPECT_TRUE(m.SourceOptions().Contains(TConvertOption::AlphaOption));
}

TEST(ColorManager, GrayTables) {
    TColorManager m;
    m.SetTargetSamples(1);
    m.SetTargetBits(4);
    std::vector<TRGBQuad> ramp = m.MakeGrayTable(false), reversed = m.MakeGrayTable(true);
    ASSERT_EQ(ramp.size(), 16u);
    ASSERT_EQ(reversed.size(), 16u);
    for (int i = 0; i < 16; ++i) {
        // Sixteen entries span 0 to 255 in steps of 255 / 15 = 17, so entry 15 is exactly white.
        EXPECT_EQ(ramp[size_t(i)], RGBQuad(uint8_t(17 * i), uint8_t(17 * i), uint8_t(17 * i)));
        EXPECT_EQ(reversed[size_t(15 - i)], ramp[size_t(i)]);
    }
    m.SetTargetBits(1);
    EXPECT_EQ(m.MakeGrayTable(true), (std::vector<TRGBQuad>{RGBQuad(255, 255, 255), RGBQuad(0, 0, 0)}));
    m.SetTargetBits(8);
    EXPECT_EQ(m.MakeGrayTable(false).size(), 256u);
}

TEST(ColorManager, ColorTablesFromEveryLayout) {
    TColorManager m;
    m.SetSourceBits(8);
    m.SetTargetBits(8);
    const Bytes bgr{1, 2, 3, 4, 5, 6};
    const uint8_t* data[1] = {bgr.data()};
    // The last argument tells whether each triple starts with blue. If true, the bytes 1, 2, 3
    // become red 3, green 2, blue 1.
    EXPECT_EQ(m.MakeColorTable(data, ctlRgb, 2, true), (std::vector<TRGBQuad>{RGBQuad(3, 2, 1), RGBQuad(6, 5, 4)}));
    EXPECT_EQ(m.MakeColorTable(data, ctlRgb, 2, false), (std::vector<TRGBQuad>{RGBQuad(1, 2, 3), RGBQuad(4, 5, 6)}));
    // The fourth byte of an entry is skipped. With equal source and target depth the table is as
    // long as the count given, here 1, and is not padded to 256.
    EXPECT_EQ(m.MakeColorTable(data, ctlRgbx, 1, true), (std::vector<TRGBQuad>{RGBQuad(3, 2, 1)}));

    // 16-bit planes, scaled with v * 255 div 65535, swapped for big-endian data.
    const Bytes red{0xFF, 0xFF, 0x00, 0x01}, green{0x00, 0x00, 0xFE, 0xFF}, blue{0x01, 0x01, 0x00, 0x80};
    const uint8_t* planes[3] = {red.data(), green.data(), blue.data()};
    // In little-endian order the second colour is 0x0100, 0xFFFE and 0x8000, which scale to 0, 254
    // and 127.
    EXPECT_EQ(m.MakeColorTable(planes, ctlPlanar16, 2, false),
              (std::vector<TRGBQuad>{RGBQuad(255, 0, 1), RGBQuad(0, 254, 127)}));
    // Swapped, the second colour reads 0x0001, 0xFEFF and 0x0080, so its blue drops from 127 to 0.
    // The first colour has equal byte pairs and cannot change.
    m.SetSourceOptions({TConvertOption::SwapBytesOption});
    EXPECT_EQ(m.MakeColorTable(planes, ctlPlanar16, 2, false),
              (std::vector<TRGBQuad>{RGBQuad(255, 0, 1), RGBQuad(0, 254, 0)}));
    // More than 256 colours are cut at 256.
    std::vector<uint8_t> many(3 * 300, 7);
    data[0] = many.data();
    m.SetSourceOptions({});
    EXPECT_EQ(m.MakeColorTable(data, ctlRgb, 300, false).size(), 256u);
}

TEST(ColorManager, ColorTablesStretchToTheTargetDepth) {
    TColorManager m;
    m.SetSourceBits(1);
    m.SetTargetBits(2);
    const Bytes two{10, 10, 10, 200, 200, 200};
    const uint8_t* data[1] = {two.data()};
    // Entry n takes the colour of entry n * 1 div 3.
    EXPECT_EQ(m.MakeColorTable(data, ctlRgb, 2, false),
              (std::vector<TRGBQuad>{RGBQuad(10, 10, 10), RGBQuad(10, 10, 10), RGBQuad(10, 10, 10),
                                     RGBQuad(200, 200, 200)}));
    // Narrowing takes entry n * 3 / 1, so the two target entries come from the first and the last
    // of the four.
    m.SetSourceBits(2);
    m.SetTargetBits(1);
    const Bytes four{1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
    data[0] = four.data();
    EXPECT_EQ(m.MakeColorTable(data, ctlRgb, 4, false), (std::vector<TRGBQuad>{RGBQuad(1, 1, 1), RGBQuad(4, 4, 4)}));
    // Entries the table does not hold come out black.
    data[0] = two.data();
    m.SetSourceBits(2);
    m.SetTargetBits(4);
    std::vector<TRGBQuad> stretched = m.MakeColorTable(data, ctlRgb, 2, false);
    ASSERT_EQ(stretched.size(), 16u);
    // Entry n comes from n * 3 / 15: entry 5 maps to source entry 1, while entry 10 maps to entry
    // 2, beyond the two colours passed.
    EXPECT_EQ(stretched[5], RGBQuad(200, 200, 200));
    EXPECT_EQ(stretched[10], TRGBQuad{});
}

TEST(ColorManager, YCbCrInfo) {
    TColorManager m;
    const float coefficients[3] = {0.299f, 0.587f, 0.114f};
    // The pairs break the rule in turn by a bad horizontal value, a vertical 0, and a power of two
    // above 4.
    for (auto [h, v] : {std::pair{3, 1}, {1, 0}, {8, 8}}) {
        try {
            m.SetYCbCrInfo(coefficients, h, v);
            ADD_FAILURE() << h << "x" << v;
        } catch (const EColorConversionError& e) {
            EXPECT_EQ(e.Message(), "Subsampling value is invalid. Allowed are 1, 2 and 4.");
        }
    }
    try {
        // Both values are allowed by themselves, so only the check of one against the other can
        // fail.
        m.SetYCbCrInfo(coefficients, 1, 2);
        ADD_FAILURE();
    } catch (const EColorConversionError& e) {
        EXPECT_EQ(e.Message(), "Vertical subsampling value must be <= horizontal subsampling value.");
    }
    EXPECT_NO_THROW(m.SetYCbCrInfo(coefficients, 4, 2));

    // Other coefficients change the tables: an all-red luma makes Cr count twice.
    m = Manager({SampleScheme::YCbCr, SampleScheme::Bgr, 8, 8, 3, 3});
    // Red is Y + 2 * (1 - 0.5) * (138 - 128) = 110, and green is 100 - 10 * 0.5 / 0.5 = 90. Blue
    // stays 100 because Cb is at its neutral 128.
    const float redOnly[3] = {0.5f, 0.5f, 0.0f};
    m.SetYCbCrInfo(redOnly, 1, 1);
    const Bytes pixel{100, 128, 138};
    Bytes target(3);
    const uint8_t* sources[1] = {pixel.data()};
    m.ConvertRow(sources, target.data(), 1, 0xFF);
    EXPECT_EQ(target, (Bytes{100, 90, 110}));
    // A green coefficient of 0 divides by zero when the tables are built.
    const float noGreen[3] = {0.5f, 0.0f, 0.5f};
    // Setting the coefficients raises nothing and only makes the tables due for a rebuild, so the
    // division shows up in the next ConvertRow even though this manager has already converted a
    // row.
    m.SetYCbCrInfo(noGreen, 1, 1);
    EXPECT_THROW(m.ConvertRow(sources, target.data(), 1, 0xFF), EZeroDivide);
}

}  // namespace
}  // namespace corvale
