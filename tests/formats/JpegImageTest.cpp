// JPEG layer: encoding settings, decoding into rasters, failures.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "PageSink.h"
#include "formats/ImageLoading.h"
#include "formats/ImageLimits.h"
#include "formats/JpegImage.h"
#include "formats/JpegTestSupport.h"
#include "formats/PngTestSupport.h"

namespace corvale {
namespace {

using namespace test;

// Fills the raster as Rgb24, since the loop writes three bytes per pixel, and switches to the
// wanted format only at the end. The first two bytes run from 0 to 255: at width 64, x = 63 gives
// 63 * 255 / 63 = 255. The max keeps a width or height of 1 from dividing by zero. The third byte
// would wrap once x + y reached 128; the largest picture drawn here, 64x64, stops at 126 * 2 =
// 252.
void FillGradient(TBitmap& b, TPixelFormat format, int width, int height) {
    b.SetFormat(TPixelFormat::Rgb24);
    b.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = b.Row(y) + 3 * x;
            p[0] = uint8_t(x * 255 / std::max(1, width - 1));
            p[1] = uint8_t(y * 255 / std::max(1, height - 1));
            p[2] = uint8_t((x + y) * 2);
        }
    b.SetFormat(format);
}

// The setup runs after the quality is set and before Encode, so it can override any setting, the
// quality included, and still take effect on the bytes returned.
TBytes Encode(const TBitmap& b, uint8_t quality, std::function<void(TJPEGImage&)> setup = nullptr) {
    TJPEGImage jpeg;
    jpeg.AssignFromRaster(b);
    jpeg.SetQuality(quality);
    if (setup) setup(jpeg);
    jpeg.Encode();
    return jpeg.Data();
}

// The setup runs before the load, so its settings are in place for both reading and decoding. An
// exception may come from either step, LoadFromStream or AssignTo; tests that care which one use
// TJPEGImage directly.
std::unique_ptr<TBitmap> Decode(const TBytes& data, std::function<void(TJPEGImage&)> setup = nullptr) {
    TMemoryStream stream;
    LoadBytes(stream, data);
    TJPEGImage jpeg;
    if (setup) setup(jpeg);
    jpeg.LoadFromStream(stream);
    auto b = std::make_unique<TBitmap>();
    jpeg.AssignTo(*b);
    return b;
}

// The frame header: marker (0xC0 baseline, 0xC2 progressive) and component count.
std::pair<int, int> FrameOf(const TBytes& jpeg) {
    // The scan starts after the two-byte start marker and takes the first match. Counted from the
    // marker's 0xFF come 2 marker bytes, 2 of length, 1 of precision, 2 of height and 2 of width,
    // so the component count is at offset 9. The loop bound keeps that read inside the data.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) return {jpeg[i + 1], jpeg[i + 9]};
    // No baseline or progressive Huffman frame was found; the zeros match none of the values the
    // tests expect.
    return {0, 0};
}

TEST(JpegImage, EncodesThreeComponentBaselineJfifWithQualityClamped) {
    TBitmap b;
    FillGradient(b, TPixelFormat::Rgb24, 40, 30);
    const TBytes q85 = Encode(b, 85);
    ASSERT_GT(q85.size(), 20u);
    EXPECT_EQ(FrameOf(q85), std::make_pair(0xC0, 3));
    // JFIF header: density unit 0, density 1:1.
    ASSERT_EQ(TBytes(q85.begin() + 6, q85.begin() + 11), (TBytes{'J', 'F', 'I', 'F', 0}));
    // The file opens with 2 bytes of start marker, 2 of APP0 marker and 2 of length, so the
    // identifier is at 6 to 10 and the version at 11 and 12. The unit is then byte 13, followed by
    // two big-endian densities of 1.
    EXPECT_EQ(TBytes(q85.begin() + 13, q85.begin() + 18), (TBytes{0, 0, 1, 0, 1}));
    // Quality is held to 1 to 100: 0 encodes as 1, and anything above 100 as 100. Comparing whole
    // files shows that the clamped value is really the one used.
    EXPECT_EQ(Encode(b, 0), Encode(b, 1));
    EXPECT_EQ(Encode(b, 200), Encode(b, 100));
    EXPECT_EQ(Encode(b, 255), Encode(b, 100));
    // Without this the equalities above would also hold if the quality were ignored altogether.
    EXPECT_NE(Encode(b, 1), Encode(b, 100));
    EXPECT_LT(Encode(b, 1).size(), Encode(b, 100).size());
}

// The Encode helper sets only the quality, so the other tests rest on these defaults unless their
// setup changes one. A changed default shows up here first.
TEST(JpegImage, DefaultSettings) {
    TJPEGImage jpeg;
    EXPECT_EQ(jpeg.Quality(), 90);
    EXPECT_FALSE(jpeg.Grayscale());
    EXPECT_EQ(jpeg.Performance(), TJPEGPerformance::jpBestQuality);
    EXPECT_EQ(jpeg.PixelFormat(), TJPEGPixelFormat::jf24Bit);
    EXPECT_FALSE(jpeg.ProgressiveEncoding());
    EXPECT_EQ(jpeg.Scale(), TJPEGScale::jsFullSize);
    EXPECT_TRUE(jpeg.Smoothing());
}

TEST(JpegImage, ColourRoundTripAndPilAgree) {
    TBitmap b;
    FillGradient(b, TPixelFormat::Rgb24, 64, 48);
    const TBytes data = Encode(b, 95);
    auto backOwner = Decode(data);
    TBitmap& back = *backOwner;
    ASSERT_EQ(back.Format(), TPixelFormat::Rgb24);
    ASSERT_EQ(back.Width(), 64);
    ASSERT_EQ(back.Height(), 48);
    TempDir dir;
    WriteFileBytes(dir / "c.jpg", data);
    auto pil = PilPixels({dir / "c.jpg"});
    // The results are keyed by file name, without the folder. Checking for the key first makes a
    // picture PIL could not read fail here, not as a puzzling pixel mismatch.
    ASSERT_TRUE(pil.count("c.jpg"));
    // Same data, both decoders of the same library family: close, and the
    // image close to the original.
    EXPECT_EQ(CountMismatches(back, pil["c.jpg"], 3), 0);
    // The original is rebuilt as red, green, blue triples, row by row, to go through the same
    // comparison. Its bound is looser, 12 against 3, because it takes in the loss of encoding at
    // quality 95 and not just differences between decoders.
    TPilImage original{64, 48, {}};
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            TRGBQuad c = b.PixelColor(x, y);
            original.rgb.insert(original.rgb.end(), {c.rgbRed, c.rgbGreen, c.rgbBlue});
        }
    EXPECT_EQ(CountMismatches(back, original, 12), 0);
}

// Arithmetic-coded data, one scan or several, decodes like Huffman-coded data
// of the same image; a flat image codes to a few bytes whatever its size and
// loads as long as its raster stays within the floor of the decoded-image limit.
TEST(JpegImage, ArithmeticCodedData) {
    // Each component stays within a byte on a 64x48 picture: 63 * 4 = 252, 47 * 5 = 235 and (63 +
    // 47) * 2 = 220. No value wraps, so there are no sharp edges.
    auto sample = [](unsigned x, unsigned y, int c) { return uint8_t(c == 0 ? x * 4 : c == 1 ? y * 5 : (x + y) * 2); };
    for (int components : {1, 3})
        for (bool progressive : {false, true}) {
            SCOPED_TRACE(testing::Message() << components << " components, progressive " << progressive);
            TJpegRecipe recipe;
            recipe.Width = 64, recipe.Height = 48, recipe.Components = components, recipe.Progressive = progressive;
            recipe.Sample = sample;
            const TBytes arithmetic = LibjpegEncode(recipe);
            // Only the entropy coding changes between the two encodings. That stage is lossless,
            // so both files hold the same coefficients and the rasters must match byte for byte,
            // not just closely.
            recipe.Arithmetic = false;
            const TBytes huffman = LibjpegEncode(recipe);
            auto a = Decode(arithmetic), h = Decode(huffman);
            ASSERT_EQ(a->Width(), 64);
            ASSERT_EQ(a->Height(), 48);
            ASSERT_EQ(a->Format(), components == 1 ? TPixelFormat::Indexed8 : TPixelFormat::Rgb24);
            EXPECT_EQ(a->Format(), h->Format());
            // The row step may be negative, for rows stored bottom up, so its absolute value
            // serves as the length of a row.
            for (int y = 0; y < 48; ++y) EXPECT_EQ(std::memcmp(a->Row(y), h->Row(y), size_t(std::abs(a->RowStep()))), 0) << y;
        }

    TJpegRecipe flat;
    flat.Width = 4096, flat.Height = 4096;  // 16 MiB as an 8-bit raster: the floor exactly
    const TBytes blank = LibjpegEncode(flat);
    // The limit must come from the floor and not from the size of the data, or the two cases below
    // would not test the floor. This checks that the blank file is small enough for that.
    EXPECT_LT(blank.size() * MaxExpansion, MinDecodedLimit);
    auto b = Decode(blank);
    EXPECT_EQ(b->Width(), 4096);
    EXPECT_EQ(b->Height(), 4096);
    TBytes taller = blank;
    // Only the height in the frame header changes. One more row makes 4096 * 4097 bytes, 4096 past
    // the floor, so the same data is now refused.
    SetFrameSize(taller, 4096, 4097);
    EXPECT_THROW(Decode(taller), EOutOfMemory);
}

TEST(JpegImage, TakingTheRasterEncodesAsCopyingIt) {
    for (TPixelFormat format : {TPixelFormat::Rgb24, TPixelFormat::Indexed8, TPixelFormat::Rgb32}) {
        TBitmap b;
        FillGradient(b, format, 45, 31);
        // The copy has to be encoded first: TakeRaster empties the source, leaving nothing to
        // compare with afterwards.
        const TBytes copied = Encode(b, 80);
        TJPEGImage jpeg;
        jpeg.TakeRaster(b);
        EXPECT_EQ(b.Width(), 0);
        EXPECT_EQ(b.BitsSize(), 0u);
        EXPECT_EQ(jpeg.Width(), 45);
        EXPECT_EQ(jpeg.Height(), 31);
        jpeg.SetQuality(80);
        jpeg.Encode();
        EXPECT_TRUE(jpeg.Data() == copied) << int(format);
    }
}

// Decoding into a taken raster gives the copied one's pixels; the reader
// holds none after, and decodes again when asked to copy.
TEST(JpegImage, TakingTheDecodedRasterGivesTheCopiedPixels) {
    TBitmap b;
    FillGradient(b, TPixelFormat::Rgb24, 45, 31);
    const TBytes data = Encode(b, 80);
    const auto copied = Decode(data);
    TMemoryStream stream;
    LoadBytes(stream, data);
    TJPEGImage jpeg;
    jpeg.LoadFromStream(stream);
    TBitmap taken;
    jpeg.TakeInto(taken);
    EXPECT_FALSE(jpeg.HasRaster());
    // The sizes must agree before the bytes are compared, since std::equal reads as many bytes
    // from the copied raster as the taken one has.
    ASSERT_EQ(taken.BitsSize(), copied->BitsSize());
    EXPECT_TRUE(std::equal(taken.Bits(), taken.Bits() + taken.BitsSize(), copied->Bits()));
    TBitmap again;
    // The raster was given away above, so this works only if the reader has kept the compressed
    // data and decodes it a second time.
    jpeg.AssignTo(again);
    EXPECT_TRUE(std::equal(again.Bits(), again.Bits() + again.BitsSize(), copied->Bits()));
}

TEST(JpegImage, GreyRasterEncodesAsThreeEqualChannels) {
    TBitmap b;
    b.SetFormat(TPixelFormat::Indexed8);
    b.SetSize(32, 32);
    std::vector<TRGBQuad> grey;
    for (int i = 0; i < 256; ++i) grey.push_back(RGBQuad(uint8_t(i), uint8_t(i), uint8_t(i)));
    // Entry i of the table is grey level i, so an index written into a row is also the level
    // expected back. The indices below reach 31 * 8 + 31 / 4 = 255 and do not wrap.
    b.SetColorTable(0, 256, grey.data());
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) b.Row(y)[x] = uint8_t(x * 8 + y / 4);
    const TBytes data = Encode(b, 90);
    // Grey content alone does not make a one-component file; that takes SetGrayscale, which is off
    // by default.
    EXPECT_EQ(FrameOf(data).second, 3);
    auto backOwner = Decode(data);
    TBitmap& back = *backOwner;
    ASSERT_EQ(back.Format(), TPixelFormat::Rgb24);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            TRGBQuad c = back.PixelColor(x, y);
            // The channels must be exactly equal, because grey has neutral chroma and that
            // survives the coding. Only the level itself may drift, by up to 8.
            ASSERT_EQ(c.rgbRed, c.rgbGreen);
            ASSERT_EQ(c.rgbGreen, c.rgbBlue);
            ASSERT_NEAR(c.rgbRed, x * 8 + y / 4, 8);
        }
}

TEST(JpegImage, GreyJpegLoadsAsIndexed8With236Levels) {
    TempDir dir;
    const std::string path = dir / "grey.jpg";
    ASSERT_EQ(test::Run("convert -size 256x8 gradient:black-white -colorspace Gray -quality 100 '" + path + "'"), 0);
    // The encoder of this project writes grey rasters with three components by default, so the
    // file comes from convert. A three-component fixture would load as Rgb24 and miss the path
    // under test.
    ASSERT_EQ(FrameOf(ReadFileBytes(path)).second, 1) << "fixture must be one-component";
    TBitmap b;
    ASSERT_TRUE(LoadImageFromFile(path, b));
    ASSERT_EQ(b.Format(), TPixelFormat::Indexed8);
    for (int j = 0; j < 236; ++j) {
        // The 236 levels are spread evenly over 0 to 255; adding 117, half of 235 rounded down,
        // rounds to the nearest. Entry 1 is 372 / 235 = 1 and entry 235 is 60042 / 235 = 255.
        const uint8_t level = uint8_t((j * 255 + 117) / 235);
        ASSERT_EQ(b.ColorTable()[size_t(j)], RGBQuad(level, level, level)) << j;
    }
    // The table still has 256 entries; those past the last level stay zero.
    for (int j = 236; j < 256; ++j) EXPECT_EQ(b.ColorTable()[size_t(j)], TRGBQuad{}) << j;
    // Dithered, but every pixel near the gradient the file holds.
    auto pil = PilPixels({path});
    ASSERT_TRUE(pil.count("grey.jpg"));
    // Neighbouring levels of the palette are at most 2 apart, which is the difference allowed
    // here.
    EXPECT_EQ(CountMismatches(b, pil["grey.jpg"], 2), 0);
}

TEST(JpegImage, CmykJpegLoadsWithItsColours) {
    TempDir dir;
    struct Case {
        const char* colour;
        TRGBQuad rgb;
    } cases[] = {{"rgb(200,30,60)", RGBQuad(200, 30, 60)}, {"rgb(20,120,240)", RGBQuad(20, 120, 240)},
                 {"white", RGBQuad(255, 255, 255)}, {"black", RGBQuad(0, 0, 0)}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.colour);
        const std::string path = dir / "cmyk.jpg";
        // The single quotes keep the shell from interpreting the parentheses in rgb(...). White
        // and black are among the cases because a wrong inversion would swap them.
        ASSERT_EQ(test::Run(std::string("convert -size 16x16 'xc:") + c.colour + "' -colorspace CMYK -quality 100 '" + path + "'"), 0);
        ASSERT_EQ(FrameOf(ReadFileBytes(path)).second, 4) << "fixture must be four-component";
        TBitmap b;
        ASSERT_TRUE(LoadImageFromFile(path, b));
        ASSERT_EQ(b.Format(), TPixelFormat::Rgb24);
        const TRGBQuad got = b.PixelColor(8, 8);
        EXPECT_NEAR(got.rgbRed, c.rgb.rgbRed, 4);
        EXPECT_NEAR(got.rgbGreen, c.rgb.rgbGreen, 4);
        EXPECT_NEAR(got.rgbBlue, c.rgb.rgbBlue, 4);
    }
}

// A four-component JPEG written with libjpeg itself: with an Adobe marker the
// samples are stored inverted, as Adobe's programs do; without one, plain.
TBytes CmykJpeg(uint8_t c, uint8_t m, uint8_t y, uint8_t k, bool adobe) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    // The error manager must be attached before jpeg_create_compress, which may already report
    // through it.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one itself and sets the pointer and size when
    // compression finishes. The caller then owns the memory and releases it with free.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = cinfo.image_height = 16;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    // This has to follow jpeg_set_defaults, which chooses the marker from the colour space and
    // would overwrite the flag.
    cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    TBytes row;
    for (int x = 0; x < 16; ++x) {
        // For the inks 0, 255, 153, 51 the Adobe row holds 255, 0, 102, 204. In that form each
        // colour is its stored sample times the stored black over 255: red 255 * 204 / 255 = 204,
        // blue 102 * 204 / 255 = 82 rounded.
        if (adobe)
            row.insert(row.end(), {uint8_t(255 - c), uint8_t(255 - m), uint8_t(255 - y), uint8_t(255 - k)});
        else
            row.insert(row.end(), {c, m, y, k});
    }
    // The same flat row is passed for all 16 scanlines, so one row of samples is enough.
    JSAMPROW rows[1] = {row.data()};
    while (cinfo.next_scanline < 16) jpeg_write_scanlines(&cinfo, rows, 1);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The bytes are copied out before the buffer is released; destroying the compressor does not
    // free it.
    TBytes out(buffer, buffer + size);
    free(buffer);
    return out;
}

TEST(JpegImage, CmykWithAndWithoutAdobeMarker) {
    for (bool adobe : {true, false}) {
        SCOPED_TRACE(adobe ? "Adobe, inverted" : "plain");
        // 0% cyan, 100% magenta, 60% yellow, 20% black: red 204, green 0, blue 82.
        auto bOwner = Decode(CmykJpeg(0, 255, 153, 51, adobe));
        const TRGBQuad c = bOwner->PixelColor(8, 8);
        EXPECT_NEAR(c.rgbRed, 204, 3);
        EXPECT_NEAR(c.rgbGreen, 0, 3);
        EXPECT_NEAR(c.rgbBlue, 82, 3);
    }
}

TEST(JpegImage, OtherSettings) {
    TBitmap b;
    FillGradient(b, TPixelFormat::Rgb24, 64, 48);
    {
        const TBytes data = Encode(b, 90, [](TJPEGImage& j) { j.SetGrayscale(true); });
        EXPECT_EQ(FrameOf(data).second, 1);
    }
    {
        const TBytes data = Encode(b, 90, [](TJPEGImage& j) { j.SetProgressiveEncoding(true); });
        EXPECT_EQ(FrameOf(data).first, 0xC2);
        TMemoryStream stream;
        LoadBytes(stream, data);
        TJPEGImage j;
        j.LoadFromStream(stream);
        // Whether the data is progressive, and its size, are known from the load alone, before any
        // raster is asked for.
        EXPECT_TRUE(j.ProgressiveData());
        EXPECT_EQ(j.Width(), 64);
    }
    const TBytes plain = Encode(b, 90);
    {
        auto eightOwner = Decode(plain, [](TJPEGImage& j) { j.SetPixelFormat(TJPEGPixelFormat::jf8Bit); });
        TBitmap& eight = *eightOwner;
        ASSERT_EQ(eight.Format(), TPixelFormat::Indexed8);
        std::set<int> used;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) used.insert(eight.Row(y)[x]);
        // The set is ordered, so its last element is the largest index used. It may not pass 235,
        // the last of 236 palette entries.
        EXPECT_LE(*used.rbegin(), 235);
    }
    {
        auto halfOwner = Decode(plain, [](TJPEGImage& j) { j.SetScale(TJPEGScale::jsHalf); });
        TBitmap& half = *halfOwner;
        EXPECT_EQ(half.Width(), 32);
        EXPECT_EQ(half.Height(), 24);
    }
    {
        // Here the grey setting acts on the decoding side: a three-component file comes out as an
        // indexed raster. In the first block the same setting made the encoder write one
        // component.
        auto greyOwner = Decode(plain, [](TJPEGImage& j) { j.SetGrayscale(true); });
        TBitmap& grey = *greyOwner;
        EXPECT_EQ(grey.Format(), TPixelFormat::Indexed8);
    }
    {
        // The speed setting goes to the encoder; Decode runs with the defaults. The check is only
        // that such a file loads at its full width.
        auto fastOwner = Decode(Encode(b, 90, [](TJPEGImage& j) { j.SetPerformance(TJPEGPerformance::jpBestSpeed); }));
        TBitmap& fast = *fastOwner;
        EXPECT_EQ(fast.Width(), 64);
    }
}

TEST(JpegImage, EmptyRasterWritesNothing) {
    TempDir dir;
    TBitmap empty;
    TJPEGImage jpeg;
    jpeg.AssignFromRaster(empty);
    // An empty raster is not an error: the file is created with no bytes in it, and a stream stays
    // as it was.
    jpeg.WriteToFile(dir / "empty.jpg");
    EXPECT_TRUE(std::filesystem::exists(dir / "empty.jpg"));
    EXPECT_EQ(std::filesystem::file_size(dir / "empty.jpg"), 0u);
    TMemoryStream stream;
    jpeg.WriteToStream(stream);
    EXPECT_EQ(stream.Size(), 0);
    // An image that was given no raster at all behaves the same way: Encode returns without
    // throwing and leaves no data.
    TJPEGImage none;
    none.Encode();
    EXPECT_TRUE(none.Data().empty());
}

TEST(JpegImage, WritingEncodesWhenNeeded) {
    TBitmap b;
    FillGradient(b, TPixelFormat::Rgb24, 8, 8);
    TempDir dir;
    TJPEGImage jpeg;
    jpeg.AssignFromRaster(b);
    jpeg.SetQuality(50);
    // Encode is not called first, so the write itself must do it, with the quality set just
    // before.
    jpeg.WriteToFile(dir / "a.jpg");
    EXPECT_EQ(ReadFileBytes(dir / "a.jpg"), Encode(b, 50));
    TMemoryStream stream;
    // Two bytes already in the stream show that WriteToStream continues from the current position
    // and does not start the stream over. The comparison below skips them.
    stream.WriteBuffer("xy", 2);
    jpeg.WriteToStream(stream);
    TBytes all = stream.Bytes();
    EXPECT_EQ(TBytes(all.begin() + 2, all.end()), Encode(b, 50));
    try {
        jpeg.WriteToFile("/nonexistent-folder/a.jpg");
        ADD_FAILURE();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Impossible de créer le fichier /nonexistent-folder/a.jpg");
    }
}

TEST(JpegImage, FailuresCarryLibjpegsCode) {
    TBitmap b;
    FillGradient(b, TPixelFormat::Rgb24, 16, 16);
    const TBytes good = Encode(b, 75);
    TBytes huge = good;  // the frame header announces 60000x60000
    for (size_t i = 2; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            // 0xEA60 is 60000. From the marker, bytes 5 and 6 are the height and 7 and 8 the
            // width, high byte first; the scan data stays that of a 16x16 picture.
            huge[i + 5] = huge[i + 7] = 0xEA, huge[i + 6] = huge[i + 8] = 0x60;
            break;
        }
    struct Case {
        const char* what;
        TBytes data;
        bool failsAtLoad;
        int code;
    } cases[] = {
        {"not JPEG", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, true, JERR_NO_SOI},
        {"10 bytes of a header", TBytes(good.begin(), good.begin() + 10), true, JERR_NO_IMAGE},
        {"empty: loads, fails at decoding", {}, false, JERR_NO_SOI},
        {"far too little data for its size", huge, false, JERR_INPUT_EOF},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream stream;
        LoadBytes(stream, c.data);
        TJPEGImage jpeg;
        try {
            jpeg.LoadFromStream(stream);
            // Reached only when the load did not throw, which is right just for the cases that
            // fail at decoding.
            EXPECT_FALSE(c.failsAtLoad);
            TBitmap out;
            jpeg.AssignTo(out);
            ADD_FAILURE() << "decoded";
        } catch (const EJPEGError& e) {
            EXPECT_EQ(e.ErrorCode(), c.code);
            EXPECT_EQ(e.Message(), Format("Erreur JPEG #%d", c.code));
        }
        // The first attempt has read from the stream, so it is rewound for the loader. The loader
        // must turn the same failure into a false result and not let the exception out.
        stream.SetPosition(0);
        TBitmap out;
        EXPECT_FALSE(LoadImageFromStream(stream, out));
    }
}

TEST(JpegImage, TruncatedDataKeepsWhatWasDecoded) {
    TBitmap b;
    FillGradient(b, TPixelFormat::Rgb24, 64, 64);
    const TBytes good = Encode(b, 90);
    // Cutting at two thirds ends the data inside the scan. Decoding must not throw, and the raster
    // keeps its full size.
    auto partOwner = Decode(TBytes(good.begin(), good.begin() + long(good.size() * 2 / 3)));
    TBitmap& part = *partOwner;
    ASSERT_EQ(part.Width(), 64);
    auto wholeOwner = Decode(good);
    TBitmap& whole = *wholeOwner;
    // Baseline data is coded from the top down, so the first row lies well before the cut and must
    // equal that of the whole picture.
    EXPECT_EQ(part.PixelColor(3, 0), whole.PixelColor(3, 0));
}

// Decoded rows handed to a sink, a band at a time from a second thread (or
// from the decoding thread on a budget of one), are the rows of the decoded
// raster, each once: colour, grey (quantized to a palette), CMYK, progressive
// and cut short. Data libjpeg refuses fails as it does without a sink, and
// the sink is dropped; so does a load whose sink fails, and no band reaches
// the sink after the one it failed on.
TEST(JpegImage, ASinkGetsTheRowsOfTheDecodedRaster) {
    test::TempDir dir;
    // Neither 150 nor 203 is a multiple of 8, so the blocks at the right and bottom edges are only
    // partly picture, and the last band has to stop at the true height.
    const std::string picture = "-size 150x203 plasma:fractal -seed 3";
    ASSERT_EQ(test::Run("convert " + picture + " -quality 85 '" + dir / "c.jpg" + "'"), 0);
    ASSERT_EQ(test::Run("convert " + picture + " -colorspace Gray '" + dir / "g.jpg" + "'"), 0);
    ASSERT_EQ(test::Run("convert " + picture + " -colorspace CMYK '" + dir / "k.jpg" + "'"), 0);
    ASSERT_EQ(test::Run("convert " + picture + " -interlace plane '" + dir / "p.jpg" + "'"), 0);
    struct Case {
        const char* name;
        TBytes data;
    };
    std::vector<Case> cases;
    for (const char* name : {"c.jpg", "g.jpg", "k.jpg", "p.jpg"}) cases.push_back({name, test::ReadFileBytes(dir / name)});
    TBytes cut = cases[0].data;
    cut.resize(cut.size() * 2 / 3);
    cases.push_back({"cut short", cut});
    TBytes header = cases[0].data;
    header.resize(400);
    cases.push_back({"header only", header});
    for (unsigned threads : {1u, 2u})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
        TBitmap plain;
        std::string plainReason, reason;
        TMemoryStream plainStream;
        LoadBytes(plainStream, c.data);
        // The load without a sink is the reference: it decides whether a case should succeed, and
        // gives the reason and the raster the sink's version is held to.
        const bool loaded = LoadImageFromStream(plainStream, plain, {}, &plainReason);
        test::TPageSink sink;
        TLoadOptions options;
        options.Rows = &sink;
        options.Threads = threads;
        TMemoryStream stream;
        LoadBytes(stream, c.data);
        TBitmap bitmap;
        EXPECT_EQ(LoadImageFromStream(stream, bitmap, options, &reason), loaded);
        EXPECT_EQ(reason, plainReason);
        if (!loaded) {
            // A failed load may already have handed over rows, so the sink must be told to drop
            // them and must not count the page as taken.
            EXPECT_FALSE(sink.Taken());
            EXPECT_TRUE(sink.WasDropped);
            continue;
        }
        ASSERT_TRUE(sink.Taken());
        EXPECT_EQ(bitmap.BitsSize(), 0u);
        EXPECT_TRUE(sink.EveryRowOnce());
        EXPECT_EQ(sink.Page.Format(), plain.Format());
        // A grey page reaches the sink as palette indices, so equal bytes mean equal colours only
        // if the tables match too.
        EXPECT_TRUE(sink.Page.ColorTable() == plain.ColorTable());
        ASSERT_EQ(sink.Page.BitsSize(), plain.BitsSize());
        EXPECT_TRUE(std::equal(plain.Bits(), plain.Bits() + plain.BitsSize(), sink.Page.Bits()));
    }

    // A sink that fails on the second band.
    struct TFailingSink : test::TPageSink {
        void Rows(const TBitmap& band, int rows, int first) override {
            // The third argument is the page row at which the band starts, so rows 0 to 63 are
            // accepted and the next band fails. Throwing before the base call leaves the failed
            // band uncounted.
            if (first >= 64) throw EOutOfMemory();
            TPageSink::Rows(band, rows, first);
        }
    };
    for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(threads);
        TFailingSink sink;
        TLoadOptions options;
        options.Rows = &sink;
        options.Threads = threads;
        TMemoryStream stream;
        LoadBytes(stream, cases[0].data);
        TBitmap bitmap;
        std::string reason;
        EXPECT_FALSE(LoadImageFromStream(stream, bitmap, options, &reason));
        // The sink's exception must come out as an ordinary load failure with its own text as the
        // reason, also when a second thread delivers the rows.
        EXPECT_EQ(reason, EOutOfMemory().what());
        EXPECT_TRUE(sink.WasDropped);
        // There is one counter per page row, also for rows that never arrived. The first 64 must
        // read 1 and the rest 0; a later band delivered after the failure would leave a 1 further
        // down.
        ASSERT_EQ(sink.Seen.size(), 203u);
        for (size_t y = 0; y < sink.Seen.size(); ++y) EXPECT_EQ(sink.Seen[y], y < 64 ? 1 : 0) << y;
    }
}

}  // namespace
}  // namespace corvale
