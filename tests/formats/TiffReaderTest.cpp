// TIFF files written byte by byte, for the cases the public tools do not write.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ReaderFixtures.h"
#include "TiffBuilder.h"
#include "formats/ImageLoading.h"
#include "formats/ImageReaders.h"
#include "platform/Classes.h"

namespace corvale {
namespace {

using test::Bytes;
using test::TiffBuilder;
using namespace test::tiff_types;

using test::RowBytes;
using test::StreamOf;

std::unique_ptr<TTIFFGraphic> Load(const Bytes& bytes) { return test::LoadReader<TTIFFGraphic>(bytes); }

// Returns the message of the failure, or "loaded", which equals no expected message, so a file
// that loads by mistake shows up in the comparison. Exceptions not derived from Exception pass
// through.
std::string LoadError(const Bytes& bytes) {
    try {
        Load(bytes);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "loaded";
}

// The directory offset must lie before the end of the image: 8 fails in 8 bytes and passes in 9,
// and 9 fails in 9. The mark sets the byte order of the version, so 42, 0 after MM reads as
// 0x2A00. The version 43 case has 9 bytes, fewer than the 16 of a BigTIFF header; the complete
// BigTIFF file in BigTiffUnderTheClassicRules is recognised.
TEST(TiffRecognition, HeaderAndSizeRules) {
    const struct {
        const char* name;
        Bytes data;
        bool recognized;
    } cases[] = {
        {"8 bytes with a valid header", {'I', 'I', 42, 0, 8, 0, 0, 0}, false},
        {"9 bytes, directory at 8", {'I', 'I', 42, 0, 8, 0, 0, 0, 0}, true},
        {"big-endian", {'M', 'M', 0, 42, 0, 0, 0, 8, 0}, true},
        {"mixed byte order marks", {'I', 'M', 42, 0, 8, 0, 0, 0, 0}, false},
        {"version 43", {'I', 'I', 43, 0, 8, 0, 0, 0, 0}, false},
        {"big-endian read as little", {'M', 'M', 42, 0, 0, 0, 0, 8, 0}, false},
        {"directory offset at the end", {'I', 'I', 42, 0, 9, 0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        TMemoryStream s = StreamOf(c.data);
        EXPECT_EQ(TTIFFGraphic::RecognizesStream(s), c.recognized) << c.name;
        EXPECT_EQ(s.Position(), 0) << c.name;
        // The test starts at the stream's position.
        Bytes shifted{1, 2, 3};
        // The size has to count from the position as well: in the last case offset 9 lies inside
        // the 12 bytes of the shifted stream, yet at the end of the 9-byte image.
        shifted.insert(shifted.end(), c.data.begin(), c.data.end());
        TMemoryStream t = StreamOf(shifted);
        t.SetPosition(3);
        EXPECT_EQ(TTIFFGraphic::RecognizesStream(t), c.recognized) << c.name;
        EXPECT_EQ(t.Position(), 3);
    }
}

// The same tags are written in both orders and must read alike, apart from the raw value field of
// tag 304. Values of up to 4 bytes sit in the entry itself and longer ones elsewhere in the file,
// and the tags cover both: one SHORT fits, three LONGs or five BYTEs do not.
TEST(TiffTags, AccessorsReadBothByteOrdersAlike) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        TiffBuilder b(big);
        b.Tag(256, LONG, {1}).Tag(257, LONG, {1});
        b.Tag(310, SLONG, {uint32_t(-5)}).Tag(300, BYTE, {7}).Tag(301, SHORT, {0x1234}).Tag(302, LONG, {0x12345678});
        b.Tag(303, SSHORT, {0xFFFE}).Tag(304, SHORT, {1, 2}).Tag(305, LONG, {10, 70000, 3});
        b.Tag(306, RATIONAL, {1, 4, 3, 2}).Text(307, "abcdefg").Tag(308, FLOAT, {0x40200000});
        b.Tag(309, SRATIONAL, {uint32_t(-1), 2}).Tag(311, BYTE, {1, 2, 3, 4, 5});
        TMemoryStream s = StreamOf(b.Build());
        TTIFFGraphic r;
        ASSERT_TRUE(r.ReadProperties(s));

        // Sorted whatever the file's order.
        for (size_t i = 1; i < r.Directory().size(); ++i) EXPECT_LT(r.Directory()[i - 1].tag, r.Directory()[i].tag);
        EXPECT_EQ(r.TagNumber(300, 99), 7u);
        EXPECT_EQ(r.TagNumber(301, 99), 0x1234u);
        EXPECT_EQ(r.TagNumber(302, 99), 0x12345678u);
        // TagNumber does not extend the sign: 0xFFFE as SSHORT gives 65534, while TagReals gives
        // -2 for the same tag.
        EXPECT_EQ(r.TagNumber(303, 99), 65534u);
        EXPECT_EQ(r.TagNumber(310, 99), 0xFFFFFFFBu);
        EXPECT_EQ(r.TagNumber(308, 99), 99u);  // a count-1 FLOAT has no number
        EXPECT_EQ(r.TagNumber(999, 99), 99u);
        // Count 2: the value field as one number in the file's byte order.
        EXPECT_EQ(r.TagNumber(304, 99), big ? 0x00010002u : 0x00020001u);
        // The 5 shows that an absent tag sets the count to 0 and does not leave it alone.
        uint32_t count = 5;
        EXPECT_EQ(r.TagNumberAndCount(999, 42, count), 42u);
        EXPECT_EQ(count, 0u);
        r.TagNumberAndCount(305, 0, count);
        EXPECT_EQ(count, 3u);

        EXPECT_EQ(r.TagNumbers(304), (std::vector<uint32_t>{1, 2}));
        EXPECT_EQ(r.TagNumbers(305), (std::vector<uint32_t>{10, 70000, 3}));
        EXPECT_EQ(r.TagNumbers(311), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
        EXPECT_TRUE(r.TagNumbers(306).empty());  // rationals are not integers
        EXPECT_TRUE(r.TagNumbers(999).empty());
        // Each value gives its low byte: 70000 is 0x11170, so 0x70 remains.
        EXPECT_EQ(r.TagBytes(305), (Bytes{10, 0x70, 3}));
        EXPECT_EQ(r.TagBytes(307), (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 0}));
        EXPECT_EQ(r.TagReals(306), (std::vector<float>{0.25f, 1.5f}));
        EXPECT_EQ(r.TagReals(309), (std::vector<float>{-0.5f}));
        // A FLOAT is written as its bit pattern, and 0x40200000 is 2.5.
        EXPECT_EQ(r.TagReals(308), (std::vector<float>{2.5f}));
        EXPECT_EQ(r.TagReals(301), (std::vector<float>{4660.0f}));
        EXPECT_EQ(r.TagReals(303), (std::vector<float>{-2.0f}));
    }
}

TEST(TiffTags, ValuesBeyondTheStreamRaiseTheShortReadError) {
    TiffBuilder b;
    // Tag 305 points to offset 65536, past the end. Tag 306 points inside the file, at 8, but its
    // 0x40000000 SHORTs need 2^31 bytes, one more than a signed 32-bit size can hold.
    b.Tag(256, LONG, {1}).Tag(257, LONG, {1}).Raw(305, LONG, 3, 0x10000).Raw(306, SHORT, 0x40000000, 8);
    TMemoryStream s = StreamOf(b.Build());
    TTIFFGraphic r;
    // Reading the properties succeeds with both tags in place; the error comes from the accessor
    // asked for the values.
    ASSERT_TRUE(r.ReadProperties(s));
    EXPECT_THROW(r.TagNumbers(305), EReadError);
    // A huge count is refused before anything is allocated for it.
    EXPECT_THROW(r.TagNumbers(306), EReadError);
    EXPECT_THROW(r.TagBytes(306), EReadError);
}

TEST(TiffProperties, DefaultsAndMappings) {
    TiffBuilder b(true);
    // Compression 32946 is Deflate, photometric 0 makes zero white and FillOrder 2 reverses the
    // bits. Bits, samples and rows per strip are left out and come out as 1, 1 and one strip of
    // all 3 rows.
    b.Tag(256, SHORT, {5}).Tag(257, SHORT, {3}).Tag(262, SHORT, {0}).Tag(259, SHORT, {32946}).Tag(266, SHORT, {2});
    TMemoryStream s = StreamOf(b.Build());
    TTIFFGraphic r;
    ASSERT_TRUE(r.ReadProperties(s));
    const TImageProperties& p = r.Properties;
    EXPECT_EQ(p.version, 42u);
    EXPECT_TRUE(p.flags.Contains(TImageFlag::BigEndianData));
    EXPECT_TRUE(p.flags.Contains(TImageFlag::ZeroIsWhite));
    EXPECT_TRUE(p.flags.Contains(TImageFlag::ReversedBitOrder));
    EXPECT_FALSE(p.flags.Contains(TImageFlag::TiledImage));
    EXPECT_EQ(p.stripRows, (std::vector<uint32_t>{3}));
    EXPECT_EQ(p.sampleBits, 1);
    EXPECT_EQ(p.sampleCount, 1);
    EXPECT_EQ(p.pixelBits, 1);
    EXPECT_EQ(p.codec, CodecKind::DeflateCodec);
    EXPECT_EQ(p.scheme, SampleScheme::Gray);
    // An absent PlanarConfiguration or Predictor stays 0 and is not turned into the standard's
    // default of 1, so code that tests these fields has to accept 0 as well.
    EXPECT_EQ(p.planarConfig, 0u);
    EXPECT_EQ(p.predictor, 0u);

    // YCbCr: the default subsampling and coefficients, or the file's.
    TiffBuilder y;
    y.Tag(256, SHORT, {5}).Tag(257, SHORT, {3}).Tag(262, SHORT, {6}).Tag(277, SHORT, {3});
    TMemoryStream ys = StreamOf(y.Build());
    TTIFFGraphic yr;
    ASSERT_TRUE(yr.ReadProperties(ys));
    EXPECT_EQ(yr.Properties.chromaSubsampling, (Bytes{2, 2}));
    EXPECT_EQ(yr.YCbCrCoefficients(), (std::vector<float>{0.299f, 0.587f, 0.114f}));
    EXPECT_EQ(yr.Properties.scheme, SampleScheme::YCbCr);
    // The builder is used again with two more tags and the same reader reads the result, so the
    // second reading must replace what the first one left.
    y.Tag(530, SHORT, {4}).Tag(529, RATIONAL, {1, 4, 1, 2, 1, 4});
    TMemoryStream ys2 = StreamOf(y.Build());
    ASSERT_TRUE(yr.ReadProperties(ys2));
    EXPECT_EQ(yr.Properties.chromaSubsampling, (Bytes{4, 0}));  // a missing value counts as 0
    EXPECT_EQ(yr.YCbCrCoefficients(), (std::vector<float>{0.25f, 0.5f, 0.25f}));
}

// Messages are compared as exact byte strings, accents included. A zero denominator in a YCbCr
// coefficient stops the load, unlike one in a resolution, with which a page still loads.
TEST(TiffReader, FailuresCarryTheirMessages) {
    const std::string invalid = "Cannot load image. Invalid or unexpected TIF/TIFF image format.";
    const std::string unsupported = "Cannot load image. The compression scheme is not supported for TIF/TIFF files.";
    const std::string noMethod = "Color conversion failed. Could not find a proper method.";
    // A 4 x 2 grey image of one byte per pixel. The callback runs after these tags are set and
    // before Build, so a case states just what it is about.
    auto grey = [](std::function<void(TiffBuilder&)> more = nullptr, uint32_t compression = 1) {
        TiffBuilder b;
        b.Grey(4, 2, 8, Bytes(8, 1), compression);
        if (more) more(b);
        return b.Build();
    };
    // In these little-endian files byte 2 holds the version, and byte 4, changed below, is the low
    // byte of the directory offset.
    Bytes version43 = grey();
    version43[2] = 43;
    Bytes directoryBeyondEnd = grey();
    directoryBeyondEnd[4] = 0xF0;
    // Three planes of two rows, at one row per strip, need 6 strips where the file lists 5. A
    // raster of 5000 x 5000 would take 25,000,000 bytes for 8 bytes of pixels. 0x7FFF0000 squared
    // has 0 in its low 32 bits, so a 32-bit product would pass for an empty raster, and 0x80000000
    // is one more than the largest int. A file without a Compression tag is refused as
    // unsupported, so files meant to load have to state 1.
    const struct {
        const char* name;
        Bytes file;
        std::string message;
    } cases[] = {
        {"version 43", version43, invalid},
        {"width 0", TiffBuilder().Grey(0, 2, 8, Bytes(8)).Build(),
         "Cannot load image. The TIF/TIFF image declares no pixels (0 x 2)."},
        {"height 0", TiffBuilder().Grey(4, 0, 8, Bytes(8)).Build(),
         "Cannot load image. The TIF/TIFF image declares no pixels (4 x 0)."},
        {"no size at all", TiffBuilder().Tag(259, SHORT, {1}).Build(),
         "Cannot load image. The TIF/TIFF image declares no pixels (0 x 0)."},
        {"directory beyond the end", directoryBeyondEnd, "Erreur de lecture du flux"},
        {"LZW", grey(nullptr, 5), unsupported},
        {"Group 4", grey(nullptr, 4), unsupported},
        {"old-style JPEG", grey(nullptr, 6), unsupported},
        {"unknown compression", grey(nullptr, 1234), unsupported},
        {"no Compression tag",
         TiffBuilder().Tag(256, LONG, {4}).Tag(257, LONG, {2}).Tag(262, SHORT, {1}).Strips({Bytes(8)}).Build(),
         unsupported},
        {"17 bits per sample",
         TiffBuilder().Grey(4, 2, 17, Bytes(8)).Build(),
         "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16."},
        {"no bits", TiffBuilder().Grey(4, 2, 0, Bytes(8)).Build(),
         "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16."},
        {"5 samples", grey([](TiffBuilder& b) { b.Tag(277, SHORT, {5}); }),
         "Sample count per pixel does not correspond to the given color scheme."},
        {"transparency mask", grey([](TiffBuilder& b) { b.Tag(262, SHORT, {4}); }), noMethod},
        {"12-bit grey", TiffBuilder().Grey(4, 2, 12, Bytes(12)).Build(), invalid},
        {"grey with an extra sample that is not alpha",
         grey([](TiffBuilder& b) { b.Tag(277, SHORT, {2}).Tag(338, SHORT, {3}); }), invalid},
        {"palette with an alpha sample but one sample per pixel",
         grey([](TiffBuilder& b) { b.Tag(262, SHORT, {3}).Tag(338, SHORT, {2}); }),
         "Sample count per pixel does not correspond to the given color scheme."},
        {"colour map beyond the end", grey([](TiffBuilder& b) { b.Tag(262, SHORT, {3}).Raw(320, SHORT, 768, 5000); }),
         "Erreur de lecture du flux"},
        {"compressed strips without byte counts",
         TiffBuilder().Grey(4, 2, 8, {0x07, 1, 1, 1, 1, 1, 1, 1, 1}, 32773).Strips({{0x07, 1, 1, 1, 1, 1, 1, 1, 1}}, false).Build(),
         invalid},
        {"separate planes with strips missing from the last plane",
         TiffBuilder().Grey(4, 2, 8, {}).Tag(262, SHORT, {2}).Tag(277, SHORT, {3}).Tag(258, SHORT, {8, 8, 8})
             .Tag(284, SHORT, {2}).Tag(278, SHORT, {1}).Strips({Bytes(4), Bytes(4), Bytes(4), Bytes(4), Bytes(4)}).Build(),
         invalid},
        {"YCbCr coefficient over 0",
         grey([](TiffBuilder& b) { b.Tag(262, SHORT, {6}).Tag(277, SHORT, {3}).Tag(529, RATIONAL, {1, 0, 1, 2, 1, 2}); }),
         "Division par zéro en virgule flottante"},
        {"raster out of all proportion to the file", TiffBuilder().Grey(5000, 5000, 8, Bytes(8)).Build(),
         "Mémoire insuffisante"},
        {"raster beyond all memory", TiffBuilder().Grey(0x7FFF0000, 0x7FFF0000, 8, Bytes(8)).Build(),
         "Mémoire insuffisante"},
        {"width beyond an int", TiffBuilder().Grey(0x80000000u, 1, 1, Bytes(8)).Build(), "Mémoire insuffisante"},
    };
    for (const auto& c : cases) EXPECT_EQ(LoadError(c.file), c.message) << c.name;
}

TEST(TiffReader, StripRules) {
    const Bytes pixels{10, 20, 30, 40, 50, 60, 70, 80, 90};  // 3 x 3
    // Without RowsPerStrip, with a huge one and with the "all rows" value: one strip of all rows.
    for (auto rows : {std::vector<uint32_t>{}, {1000000}, {0xFFFFFFFF}}) {
        TiffBuilder b;
        b.Grey(3, 3, 8, pixels);
        // With 0xFFFFFFFF, rounding up as 3 + 0xFFFFFFFF - 1 wraps to 1 in 32 bits, and dividing
        // that gives 0 strips, so the strip count cannot be computed that way.
        if (!rows.empty()) b.Tag(278, LONG, rows);
        auto r = Load(b.Build());
        for (int y = 0; y < 3; ++y) EXPECT_EQ(RowBytes(*r, y, 3), Bytes(pixels.begin() + 3 * y, pixels.begin() + 3 * y + 3));
    }
    // Strips of two rows, one RowsPerStrip value; the last strip's spare row is ignored.
    TiffBuilder twoRows;
    // The second strip's second row would be row 3 of a raster that ends at row 2, so the 99s must
    // not be written anywhere.
    twoRows.Grey(3, 3, 8, {}).Tag(278, SHORT, {2}).Strips({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 99, 99, 99}});
    auto r = Load(twoRows.Build());
    EXPECT_EQ(RowBytes(*r, 2, 3), (Bytes{7, 8, 9}));
    // Strip data that ends early: the rest of the strip reads as zero bytes.
    TiffBuilder atEnd;
    atEnd.Grey(3, 3, 8, {}).Strips({}).Raw(273, LONG, 1, 0);
    // The inner Build gives the file's size, which then becomes the strip offset; changing that
    // value leaves the size as it is. The four bytes appended next are therefore the strip's data,
    // where 9 are needed: row 0 gets 1, 2, 3 and row 1 gets 4, 0, 0.
    Bytes truncated = atEnd.Raw(273, LONG, 1, uint32_t(atEnd.Build().size())).Build();
    truncated.insert(truncated.end(), {1, 2, 3, 4});
    auto shortStrip = Load(truncated);
    EXPECT_EQ(RowBytes(*shortStrip, 1, 3), (Bytes{4, 0, 0}));
    EXPECT_EQ(RowBytes(*shortStrip, 2, 3), (Bytes{0, 0, 0}));
    // No StripOffsets: nothing converted, the raster keeps its white fill, no error.
    auto none = Load(TiffBuilder().Tag(256, LONG, {3}).Tag(257, LONG, {2}).Tag(258, SHORT, {8}).Tag(259, SHORT, {1})
                         .Tag(262, SHORT, {1}).Build());
    // Rows without a strip keep the fill of 255, while the rest of a strip cut short becomes 0, as
    // above.
    EXPECT_EQ(RowBytes(*none, 1, 3), (Bytes{255, 255, 255}));
    // A byte count larger than the file reads what is there.
    TiffBuilder big;
    // 0x02 is a PackBits run of three literal bytes. The false leaves the byte counts out, so that
    // Raw can state one of 0x7FFFFFFF.
    big.Grey(3, 1, 8, {}, 32773).Strips({{0x02, 5, 6, 7}}, false).Raw(279, LONG, 1, 0x7FFFFFFF);
    EXPECT_EQ(RowBytes(*Load(big.Build()), 0, 3), (Bytes{5, 6, 7}));
}

TEST(TiffReader, TwoAndThreeBitSamplesWidenToNibbles) {
    // 2-bit grey: 0 1 2 3 | 3 2 1 0
    TiffBuilder grey;
    // Indexed4 holds two pixels a byte, the left one in the high nibble, so the bits 00 01 10 11
    // become 0x01 0x23. The four grey levels are 85 apart: 0, 85, 170, 255.
    grey.Grey(4, 2, 2, {0b00011011, 0b11100100});
    auto g = Load(grey.Build());
    EXPECT_EQ(g->Format(), TPixelFormat::Indexed4);
    EXPECT_EQ(RowBytes(*g, 0, 2), (Bytes{0x01, 0x23}));
    EXPECT_EQ(RowBytes(*g, 1, 2), (Bytes{0x32, 0x10}));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g->ColorTable()[size_t(i)], RGBQuad(uint8_t(85 * i), uint8_t(85 * i), uint8_t(85 * i)));

    // 3-bit palette: indices 7 0 5 (bits 111 000 101, padded) over an 8-colour map.
    std::vector<uint32_t> map;
    // Each value is 257 times the 8-bit level 10 * (plane * 8 + i), so its high byte is that
    // level. Index 7 gives 70, 150 and 230 from the three planes.
    for (int plane = 0; plane < 3; ++plane)
        for (int i = 0; i < 8; ++i) map.push_back(uint32_t((plane * 8 + i) * 257 * 10));
    TiffBuilder palette;
    // The third index, 101, begins in the first byte and ends in the second, so samples have to be
    // read across the byte border.
    palette.Grey(3, 1, 3, {0b11100010, 0b10000000}).Tag(262, SHORT, {3}).Tag(320, SHORT, map);
    auto p = Load(palette.Build());
    EXPECT_EQ(p->Format(), TPixelFormat::Indexed4);
    EXPECT_EQ(RowBytes(*p, 0, 2)[0], 0x70);
    // Three pixels use only the high nibble of the second byte; the low one belongs to no pixel
    // and is left unchecked.
    EXPECT_EQ(RowBytes(*p, 0, 2)[1] >> 4, 5);
    EXPECT_EQ(p->PixelColor(0, 0), RGBQuad(70, 150, 230));
    EXPECT_EQ(p->PixelColor(2, 0), RGBQuad(50, 130, 210));
}

TEST(TiffReader, ColourMaps) {
    // More than 768 values: each plane's first 256 colours are used.
    std::vector<uint32_t> map(3 * 512);
    // The planes lie 512 values apart, a third of the count. Taken 256 apart, green for index 200
    // would come from map[456], which is still red's 0xFFFF, and give 255 where 200 is expected.
    for (size_t i = 0; i < 512; ++i) map[i] = 0xFFFF, map[512 + i] = uint32_t(i % 256) * 257, map[1024 + i] = 0;
    TiffBuilder big;
    big.Grey(2, 1, 8, {0, 200}).Tag(262, SHORT, {3}).Tag(320, SHORT, map);
    auto r = Load(big.Build());
    EXPECT_EQ(r->ColorTable()[200], RGBQuad(255, 200, 0));
    // A palette image with an alpha sample keeps the index and drops the alpha.
    std::vector<uint32_t> small(3 * 256, 0);
    small[5] = 0xFFFF;
    TiffBuilder alpha;
    // The data are pairs of index and extra sample, (5, 128) and (7, 255): a row takes 4 bytes in
    // the file and 2 in the raster.
    alpha.Grey(2, 1, 8, {5, 128, 7, 255}).Tag(262, SHORT, {3}).Tag(277, SHORT, {2}).Tag(338, SHORT, {0}).Tag(320, SHORT, small);
    auto a = Load(alpha.Build());
    EXPECT_EQ(a->Format(), TPixelFormat::Indexed8);
    EXPECT_EQ(RowBytes(*a, 0, 2), (Bytes{5, 7}));
    EXPECT_EQ(a->PixelColor(0, 0), RGBQuad(255, 0, 0));
}

// Grey with an alpha sample keeps the grey level, as a palette image keeps its index.
TEST(TiffReader, GreyWithAlphaDropsTheAlpha) {
    // In the 16-bit case each pixel is two big-endian samples, grey first. The grey keeps its high
    // byte: 0x1234 becomes 0x12, which is 18, and 0xFFFF becomes 255.
    const struct {
        const char* name;
        Bytes file;
        Bytes row;  // the indices of the grey table
    } cases[] = {
        {"8-bit", TiffBuilder().Grey(2, 1, 8, {5, 128, 7, 255}).Tag(277, SHORT, {2}).Tag(338, SHORT, {2}).Build(), {5, 7}},
        {"16-bit big-endian",
         TiffBuilder(true).Grey(2, 1, 16, {0x12, 0x34, 0, 0, 0xFF, 0xFF, 0, 0}).Tag(277, SHORT, {2}).Tag(338, SHORT, {1}).Build(),
         {18, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Load(c.file);
        EXPECT_EQ(r->Format(), TPixelFormat::Indexed8);
        EXPECT_EQ(RowBytes(*r, 0, 2), c.row);
        EXPECT_EQ(r->PixelColor(1, 0), RGBQuad(c.row[1], c.row[1], c.row[1]));
    }
}

// What the converters would get wrong is refused before any strip is read,
// and no other reader takes it either.
TEST(TiffReader, RefusesWhatItCannotReconstruct) {
    for (const auto& [name, file] : test::UnreconstructableTiffs()) {
        SCOPED_TRACE(name);
        TMemoryStream s = StreamOf(file);
        TTIFFGraphic r;
        std::vector<std::string> texts;
        // A load that gets to work reports "Preparing..." first, as ProgressReachesAListener
        // shows, so its absence from these texts tells that the refusal came earlier.
        r.OnProgress = [&](TProgressStage, int, bool, const TProgressRect&, const std::string& text) { texts.push_back(text); };
        try {
            r.ReadImage(s);
            ADD_FAILURE() << "loaded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), "Cannot load image. Invalid or unexpected TIF/TIFF image format.");
        }
        EXPECT_EQ(texts, std::vector<std::string>{""});  // only the end of the guard
        EXPECT_EQ(r.Width(), 0);
        // ReadImage may have moved the stream, and loading starts from the current position.
        s.SetPosition(0);
        TBitmap b;
        EXPECT_FALSE(LoadImageFromStream(s, b));
    }
}

TEST(TiffReader, PredictorAppliesToCompressedRowsOnly) {
    // Horizontal differences 10 +5 +5 in a PackBits strip; the same bytes stored plainly stay as they are.
    TiffBuilder packed;
    // The run byte 0x02 announces three literals; the sums are 10, 10 + 5 = 15 and 15 + 5 = 20.
    packed.Grey(3, 1, 8, {0x02, 10, 5, 5}, 32773).Tag(317, SHORT, {2});
    EXPECT_EQ(RowBytes(*Load(packed.Build()), 0, 3), (Bytes{10, 15, 20}));
    TiffBuilder plain;
    plain.Grey(3, 1, 8, {10, 5, 5}).Tag(317, SHORT, {2});
    EXPECT_EQ(RowBytes(*Load(plain.Build()), 0, 3), (Bytes{10, 5, 5}));
    TiffBuilder onePixel;
    // One literal run holds both rows of one pixel. The sum starts anew in each row, so the second
    // stays 5 and does not become 15.
    onePixel.Grey(1, 2, 8, {0x01, 10, 5}, 32773).Tag(317, SHORT, {2});
    auto r = Load(onePixel.Build());
    EXPECT_EQ(RowBytes(*r, 0, 1), (Bytes{10}));
    EXPECT_EQ(RowBytes(*r, 1, 1), (Bytes{5}));
}

TEST(TiffReader, OffsetsCountFromTheImageStart) {
    const Bytes file = TiffBuilder().Grey(2, 1, 8, {33, 44}).Build();
    Bytes shifted{'j', 'u', 'n', 'k'};
    shifted.insert(shifted.end(), file.begin(), file.end());
    TMemoryStream s = StreamOf(shifted);
    // The offsets in the file take no account of the 4 bytes before it, so the reader has to keep
    // this position as basePosition and count from there.
    s.SetPosition(4);
    TTIFFGraphic r;
    r.ReadImage(s);
    EXPECT_EQ(r.basePosition, 4u);
    EXPECT_EQ(RowBytes(r, 0, 2), (Bytes{33, 44}));
}

TEST(TiffReader, ProgressReachesAListener) {
    TMemoryStream s = StreamOf(TiffBuilder().Grey(2, 3, 8, Bytes(6, 1)).Build());
    TTIFFGraphic r;
    std::vector<std::string> seen;
    // The fields are stage, percent, redraw, top row and text. Stage 0 opens a step and stage 2
    // closes it. Stage 1 comes once a row with the rounded share done: 1/3, 2/3 and 3/3 give 33,
    // 67 and 100.
    r.OnProgress = [&](TProgressStage stage, int percent, bool redraw, const TProgressRect& rect, const std::string& text) {
        seen.push_back(Format("%d %d %d %d %s", int(stage), percent, redraw ? 1 : 0, rect.Top, text.c_str()));
    };
    r.ReadImage(s);
    EXPECT_EQ(seen, (std::vector<std::string>{"0 0 0 0 Preparing...", "2 0 0 0 ", "0 0 0 0 Transfering...",
                                              "1 33 1 0 ", "1 67 1 1 ", "1 100 1 2 ", "2 0 0 3 "}));
}

}  // namespace
}  // namespace corvale

namespace corvale {
namespace {

// Reads 8 little-endian bytes from the highest down, so that each shift makes room for the next
// lower one. The caller must make sure that all 8 exist.
uint64_t Le64(const Bytes& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
    return v;
}

// Overwrites 8 bytes in place, so the file keeps its size and the other offsets in it still hold.
void PutLe64(Bytes& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A BigTIFF copy reads as its classic original with the option, and under
// the classic reader's rules: no more entries than a classic directory, no
// value or offset beyond the data; it is recognised, and refused without
// the option, whatever it holds.
TEST(TiffReader, BigTiffUnderTheClassicRules) {
    test::TempDir dir;
    const Bytes classic = TiffBuilder().Grey(5, 3, 8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}).Build();
    test::WriteFileBytes(dir / "classic.tif", classic);
    ASSERT_EQ(test::Run("tiffcp -8 '" + dir / "classic.tif" + "' '" + dir / "big.tif" + "'"), 0);
    const Bytes big = test::ReadFileBytes(dir / "big.tif");
    // A 43 in byte 2 means BigTIFF and little-endian order as well, since a big-endian header has
    // 0 there. Le64 and PutLe64 depend on that order.
    ASSERT_EQ(big[2], 43);
    // A BigTIFF header keeps the offset of the first directory in bytes 8 to 15.
    const size_t ifd = size_t(Le64(big, 8));
    auto patched = [&](std::function<void(Bytes&)> change) {
        Bytes b = big;
        change(b);
        return b;
    };
    const std::string invalid = "Cannot load image. Invalid or unexpected TIF/TIFF image format.";
    // 65536 is one more than the 16-bit entry count of a classic directory can hold. The offset
    // 2^63 is negative as a signed 64-bit number, so a signed comparison with the size would not
    // catch it.
    const struct {
        const char* name;
        Bytes file;
        std::string error;  // "" when it loads
    } cases[] = {
        {"sound", big, ""},
        {"65536 entries", patched([&](Bytes& b) { PutLe64(b, ifd, 65536); }), invalid},
        {"a count beyond any data", patched([&](Bytes& b) {
             // Entries start after the 8-byte count and take 20 bytes each. Tag 273 is 0x0111,
             // stored as 17 and then 1, and its count follows tag and type, 4 bytes in. 2^62
             // values of 4 or 8 bytes make a size that wraps to 0 in 64 bits.
             for (size_t e = ifd + 8; e < b.size(); e += 20)
                 if (b[e] == 273 - 256 && b[e + 1] == 1) return PutLe64(b, e + 4, uint64_t(1) << 62);
             // FAIL returns from this lambda only, so the test goes on with an unchanged copy.
             FAIL() << "no StripOffsets";
         }),
         "Erreur de lecture du flux"},
        {"first directory beyond the end", patched([&](Bytes& b) { PutLe64(b, 8, uint64_t(1) << 63); }),
         "Erreur de lecture du flux"},
        {"offsets announced as 4 bytes", patched([&](Bytes& b) { b[4] = 4; }), invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With default options the damaged files raise the same type as the sound one, so the
        // missing option must be noticed before the damage is. The second attempt gets a stream
        // and a reader of its own, untouched by this one.
        TMemoryStream defaults = StreamOf(c.file);
        TTIFFGraphic refused;
        EXPECT_THROW(refused.ReadImage(defaults), ETiffNeedsReadAllTiff);
        TMemoryStream s = StreamOf(c.file);
        TTIFFGraphic r;
        // The options have to be in place before ReadImage, which decides by them whether to go
        // on.
        r.SetLoadOptions(TLoadOptions{true});
        try {
            r.ReadImage(s);
            // A case that loads although it should fail is caught here, as its error is not empty;
            // one that throws although it should load is caught below, where its message differs
            // from "".
            EXPECT_EQ(c.error, "");
            EXPECT_TRUE(r.BigTiff());
            EXPECT_EQ(RowBytes(r, 2, 5), (Bytes{11, 12, 13, 14, 15}));
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.error);
        }
    }
    TMemoryStream s = StreamOf(big);
    // RecognizesStream is given no options, so a BigTIFF file is recognised even where loading it
    // would be refused.
    EXPECT_TRUE(TTIFFGraphic::RecognizesStream(s));
}

}  // namespace
}  // namespace corvale
