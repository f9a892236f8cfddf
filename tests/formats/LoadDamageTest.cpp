// Data that ends early: the page keeps what was decoded, and the load says
// so, counting only rows that came whole from the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "PageSink.h"
#include "TestSupport.h"
#include "TiffBuilder.h"
#include "TiffLayout.h"
#include "formats/ImageLoading.h"
#include "formats/ImageReaders.h"
#include "formats/JpegImage.h"
#include "formats/WarningBox.h"
#include "platform/Classes.h"

namespace corvale {
namespace {

using namespace test::tiff_types;
using test::Bytes;
using test::TiffBuilder;

TMemoryStream StreamOf(const Bytes& bytes) {
    TMemoryStream s;
    s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    return s;
}

// The first row in which a and b differ, or the height when none does.
int FirstDifferingRow(const TBitmap& a, const TBitmap& b) {
    EXPECT_EQ(a.Width(), b.Width());
    EXPECT_EQ(a.Height(), b.Height());
    std::vector<uint8_t> ra(size_t(a.Width()) * 3), rb(ra.size());
    for (int y = 0; y < std::min(a.Height(), b.Height()); ++y) {
        a.ReadRowAsRgb24(y, ra.data());
        b.ReadRowAsRgb24(y, rb.data());
        if (ra != rb) return y;
    }
    return a.Height();
}

uint32_t Noise(uint32_t& seed) {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
}

// Grey noise, and a bilevel page with runs of every length in every row.
Bytes GreyNoise(uint32_t width, uint32_t height) {
    Bytes b(size_t(width) * height);
    uint32_t seed = 7;
    for (uint8_t& v : b) v = uint8_t(Noise(seed));
    return b;
}

Bytes BilevelPage(uint32_t width, uint32_t height) {
    const uint32_t rowBytes = (width + 7) / 8;
    Bytes b(size_t(rowBytes) * height, 0);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if ((x * 7 + y * 13) % 29 < 9 + y % 5) b[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    return b;
}

struct TDecoded {
    TBitmap page;
    TDamage damage;
};

void Decode(const Bytes& file, unsigned threads, TDecoded& d) {
    TMemoryStream s = StreamOf(file);
    TTIFFGraphic reader;
    reader.SetLoadOptions(TLoadOptions{true});
    reader.SetDecodeThreads(threads);
    reader.ReadImage(s);
    d.damage = reader.LoadDamage();
    d.page.TakeFrom(reader);
}

// The strip data of tiffcp's copy of source moved to the end of the file,
// with tag values changed; so cutting the file cuts the data.
Bytes Compressed(const test::TempDir& dir, const Bytes& source, const std::string& options,
                 const std::map<uint16_t, uint32_t>& changes = {}) {
    test::WriteFileBytes(dir / "source.tif", source);
    EXPECT_EQ(test::Run("tiffcp " + options + " '" + dir / "source.tif" + "' '" + dir / "copy.tif" + "' 2>/dev/null"), 0) << options;
    return test::StripsLast(test::ReadFileBytes(dir / "copy.tif"), changes);
}

// A strip cut short by the end of the file, or data that holds fewer rows
// than its strip: the rows before the damage are those of the sound file,
// the count stops exactly where they do (or, where a coder decodes whole
// blocks of rows, within one such block before), and it is the same on any
// number of strip threads.
TEST(LoadDamage, TiffStripsThatEndEarlyCountTheRowsDecoded) {
    test::TempDir dir;
    const uint32_t W = 61, H = 48;
    Bytes grey = TiffBuilder().Grey(W, H, 8, GreyNoise(W, H)).Tag(278, LONG, {H}).Build();
    Bytes bilevel = TiffBuilder().Grey(203, H, 1, BilevelPage(203, H)).Tag(262, SHORT, {0}).Build();
    TiffBuilder colour;
    colour.Tag(256, LONG, {W}).Tag(257, LONG, {H}).Tag(258, SHORT, {8, 8, 8}).Tag(259, SHORT, {1});
    colour.Tag(262, SHORT, {2}).Tag(277, SHORT, {3}).Tag(278, LONG, {H});
    Bytes rgbNoise;
    for (uint8_t v : GreyNoise(W, H)) rgbNoise.insert(rgbNoise.end(), {v, uint8_t(v * 3), uint8_t(255 - v)});
    colour.Strips({rgbNoise});
    const Bytes rgb = colour.Build();

    const Bytes greyLzw = Compressed(dir, grey, "-c lzw -r 1000"), g3 = Compressed(dir, bilevel, "-c g3 -r 1000"),
                g4 = Compressed(dir, bilevel, "-c g4 -r 1000");
    const struct Case {
        const char* name;
        Bytes sound;    // the file whole
        double keep;    // the share of the strip data left, or 1: taller is the damaged file
        Bytes taller;   // sound declaring more rows than its data holds
        const char* reason;
        int exactRow;   // rows decoded when known in advance, else -1
        int slack;      // rows the count may stop before the first damaged row
    } cases[] = {
        {"stored, one strip", test::StripsLast(grey), 0.5, {}, "the file ends inside strip 1", int(H * 0.5), 0},
        {"stored, strips of 8 rows", Compressed(dir, grey, "-c none -r 8"), 0.5, {}, "the file ends inside strip 4", 24, 0},
        {"PackBits, strips of 8 rows", Compressed(dir, grey, "-c packbits -r 8"), 0.6, {}, "the file ends inside strip", -1, 0},
        {"LZW, strips of 8 rows", Compressed(dir, grey, "-c lzw -r 8"), 0.6, {}, "the file ends inside strip", -1, 0},
        {"deflate, strips of 8 rows", Compressed(dir, grey, "-c zip -r 8"), 0.6, {}, "the file ends inside strip", -1, 0},
        {"deflate, one strip", Compressed(dir, grey, "-c zip -r 1000"), 0.3, {}, "the file ends inside strip 1", -1, 0},
        {"LZW, a taller page declared", greyLzw, 1, Compressed(dir, grey, "-c lzw -r 1000", {{257, H + 16}, {278, H + 16}}),
         "the data of strip 1 ends early", int(H), 0},
        {"Group 3, cut", g3, 0.5, {}, "the file ends inside strip 1", -1, 1},
        {"Group 4, cut", g4, 0.5, {}, "the file ends inside strip 1", -1, 1},
        {"Group 3, a taller page declared", g3, 1, Compressed(dir, bilevel, "-c g3 -r 1000", {{257, H + 9}, {278, H + 9}}),
         "the data of strip 1 ends early", int(H), 0},
        {"Group 4, a taller page declared", g4, 1, Compressed(dir, bilevel, "-c g4 -r 1000", {{257, H + 9}, {278, H + 9}}),
         "the data of strip 1 ends early", int(H), 0},
        {"JPEG, one strip", Compressed(dir, rgb, "-c jpeg -r 1000"), 0.5, {}, "the file ends inside strip 1", -1, 32},
    };
    std::vector<std::string> warnings;
    const TWarningBox saved = SetWarningBox([&](const std::string& text, const std::string&) { warnings.push_back(text); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TDecoded sound;
        Decode(c.sound, 1, sound);
        EXPECT_FALSE(sound.damage.Damaged) << sound.damage.Reason;
        Bytes damaged = c.keep < 1 ? c.sound : c.taller;
        const auto entries = test::tiff_layout::ReadFirstDirectory(c.sound);
        const size_t dataStart = test::tiff_layout::Numbers(entries.at(273)).front();
        if (c.keep < 1) damaged.resize(dataStart + size_t(double(c.sound.size() - dataStart) * c.keep));
        for (unsigned threads : {1u, 3u}) {
            SCOPED_TRACE(threads);
            TDecoded got;
            Decode(damaged, threads, got);
            ASSERT_TRUE(got.damage.Damaged);
            EXPECT_TRUE(got.damage.Reason.starts_with(c.reason)) << got.damage.Reason;
            EXPECT_EQ(got.damage.RowsTotal, got.page.Height());
            if (c.exactRow >= 0) {
                EXPECT_EQ(got.damage.RowsDecoded, c.exactRow);
            }
            if (c.keep < 1) {
                // The rows counted are the sound file's; the first that is not comes right after them.
                const int differs = FirstDifferingRow(got.page, sound.page);
                EXPECT_LE(got.damage.RowsDecoded, differs);
                EXPECT_GE(got.damage.RowsDecoded + c.slack, differs);
                EXPECT_LT(differs, got.page.Height());
            } else {
                ASSERT_GE(got.page.Height(), sound.page.Height());
                for (int y = 0; y < sound.page.Height(); ++y)
                    ASSERT_EQ(0, std::memcmp(got.page.Row(y), sound.page.Row(y), sound.page.Stride())) << y;
            }
        }
    }
    SetWarningBox(saved);
    // The JPEG strip showed its designed warning.
    EXPECT_FALSE(warnings.empty());
}

// The same damage reaches the caller of the loading dispatch, and the pixels
// of a damaged strip are what the reader made of them before.
TEST(LoadDamage, TheDispatchPassesTheDamageOn) {
    const uint32_t W = 16, H = 10;
    const Bytes sound = test::StripsLast(TiffBuilder().Grey(W, H, 8, GreyNoise(W, H)).Build());
    Bytes cut = sound;
    cut.resize(cut.size() - 5 * W - 3);  // 4 rows and 13 pixels of the 10 rows
    TMemoryStream s = StreamOf(cut);
    TBitmap page;
    TLoadInfo info;
    ASSERT_TRUE(LoadImageFromStream(s, page, {}, nullptr, &info));
    EXPECT_TRUE(info.Damage.Damaged);
    EXPECT_EQ(info.Damage.Reason, "the file ends inside strip 1");
    EXPECT_EQ(info.Damage.RowsDecoded, 4);
    EXPECT_EQ(info.Damage.RowsTotal, 10);
    // Rows past the data read zero bytes: black in this grey page.
    EXPECT_EQ(page.Row(9)[0], 0);
    TMemoryStream whole = StreamOf(sound);
    ASSERT_TRUE(LoadImageFromStream(whole, page, {}, nullptr, &info));
    EXPECT_FALSE(info.Damage.Damaged);
}

// A colour JPEG cut short: the rows counted are exactly those of the whole
// file (libjpeg reads a band of up to 16 rows ahead), with and without a row
// sink; data that lacks only its end marker is whole.
TEST(LoadDamage, TruncatedJpegCountsTheRowsBeforeTheEnd) {
    TBitmap source;
    source.SetFormat(TPixelFormat::Rgb24);
    source.SetSize(96, 256);
    uint32_t seed = 3;
    for (int y = 0; y < source.Height(); ++y)
        for (int x = 0; x < 3 * source.Width(); ++x) source.Row(y)[x] = uint8_t((Noise(seed) & 0xF0) | (y & 15));
    TJPEGImage encoder;
    encoder.AssignFromRaster(source);
    encoder.Encode();
    const Bytes whole = encoder.Data();

    auto load = [](const Bytes& data, test::TPageSink* sink, TLoadInfo& info, TBitmap& page) {
        TMemoryStream s = StreamOf(data);
        TLoadOptions options;
        options.Rows = sink;
        EXPECT_TRUE(LoadImageFromStream(s, page, options, nullptr, &info));
        if (sink) page.CopyFrom(sink->Page);
    };
    TLoadInfo info;
    TBitmap reference, noEnd;
    load(whole, nullptr, info, reference);
    EXPECT_FALSE(info.Damage.Damaged);
    load(Bytes(whole.begin(), whole.end() - 2), nullptr, info, noEnd);
    EXPECT_FALSE(info.Damage.Damaged) << info.Damage.Reason;
    EXPECT_EQ(FirstDifferingRow(noEnd, reference), reference.Height());

    const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * 2 / 5));
    for (bool toSink : {false, true}) {
        SCOPED_TRACE(toSink ? "row sink" : "raster");
        test::TPageSink sink;
        TBitmap page;
        load(cut, toSink ? &sink : nullptr, info, page);
        ASSERT_TRUE(info.Damage.Damaged);
        EXPECT_EQ(info.Damage.Reason, "the JPEG data ends early");
        EXPECT_EQ(info.Damage.RowsTotal, 256);
        const int differs = FirstDifferingRow(page, reference);
        EXPECT_LE(info.Damage.RowsDecoded, differs);
        EXPECT_GE(info.Damage.RowsDecoded + 32, differs);
        EXPECT_GT(info.Damage.RowsDecoded, 256 / 5);
    }
}

}  // namespace
}  // namespace corvale
