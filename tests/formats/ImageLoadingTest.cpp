// Loading by content: the reader order, silent failures, and the errors that
// are not reader failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "formats/ImageLoading.h"
#include "formats/ImageReaders.h"
#include "formats/JpegImage.h"
#include "formats/PngCodec.h"
#include "formats/PngTestSupport.h"
#include "PageSink.h"

namespace corvale {
namespace {

using namespace test;

TBytes SmallJpeg() {
    TBitmap b;
    b.SetFormat(TPixelFormat::Rgb24);
    b.SetSize(8, 8);
    TJPEGImage jpeg;
    jpeg.AssignFromRaster(b);
    jpeg.Encode();
    return jpeg.Data();
}

TBytes SmallPng(TPixelFormat format) {
    TBitmap b;
    b.SetFormat(format);
    b.SetSize(5, 3);
    TPngFile png;
    png.AssignFromRaster(b);
    TMemoryStream s;
    png.WriteToStream(s);
    return s.Bytes();
}

TEST(ImageLoading, FindsTheFormatByContentNotByName) {
    TempDir dir;
    struct Case {
        std::string name;
        TBytes bytes;
        bool loads;
        TPixelFormat format;
    } cases[] = {
        {"page.tif", SmallJpeg(), true, TPixelFormat::Rgb24},
        {"page.jpg", SmallPng(TPixelFormat::Indexed4), true, TPixelFormat::Indexed4},
        {"page.png", SmallPng(TPixelFormat::Rgb24), true, TPixelFormat::Rgb24},
        {"empty.png", {}, false, {}},
        {"five.txt", {'h', 'e', 'l', 'l', 'o'}, false, {}},
        {"broken.png", [] { TBytes b = SmallPng(TPixelFormat::Rgb24); b[20] ^= 0xFF; return b; }(), false, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir / c.name, c.bytes);
        TBitmap fromFile, fromStream;
        EXPECT_EQ(LoadImageFromFile(dir / c.name, fromFile), c.loads);
        TMemoryStream stream;
        LoadBytes(stream, c.bytes);
        EXPECT_EQ(LoadImageFromStream(stream, fromStream), c.loads);
        if (!c.loads) continue;
        EXPECT_EQ(fromFile.Format(), c.format);
        EXPECT_EQ(fromFile.Width(), fromStream.Width());
        EXPECT_EQ(fromFile.BitsSize(), fromStream.BitsSize());
    }
}

// Why an image did not load: the message of the reader that recognised it,
// or, when none did, that it is none of the formats read.
TEST(ImageLoading, AFailureNamesTheReaderThatRecognisedTheData) {
    TempDir dir;
    ASSERT_EQ(test::Run("convert -size 6x4 xc:gray50 -depth 8 -compress lzw '" + dir / "lzw.tif" + "'"), 0);
    ASSERT_EQ(test::Run("convert -size 40x20 xc:gray50 -depth 8 -define tiff:tile-geometry=16x16 '" + dir / "tiled.tif" +
                        "'"),
              0);
    ASSERT_EQ(test::Run("tiffcp -8 '" + dir / "lzw.tif" + "' '" + dir / "big.tif" + "'"), 0);
    // A sound header whose page has no rows.
    TBytes noRows = ReadFileBytes(dir / "lzw.tif");
    const TBytes height = {0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00};  // ImageLength SHORT 4
    auto at = std::search(noRows.begin(), noRows.end(), height.begin(), height.end());
    ASSERT_NE(at, noRows.end());
    at[8] = 0;
    TBytes truncatedPng = SmallPng(TPixelFormat::Rgb24);
    truncatedPng.resize(truncatedPng.size() - 20);
    TBytes damagedJpeg = SmallJpeg();
    damagedJpeg.resize(30);  // the start marker and part of the header
    struct Case {
        std::string name;
        TBytes bytes;
        std::string reason;  // a prefix of the reason
        bool whole = false;  // the whole reason
    } cases[] = {
        {"page.tif", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', '\n'}, SNoImageReader},
        {"empty.png", {}, SNoImageReader},
        // A TIFF cut short before its directory is a damaged TIFF, in either
        // byte order, classic or big; eight bytes of TIFF header are no TIFF.
        {"cut.tif", {'I', 'I', 42, 0, 0x40, 0, 0, 0, 1, 2, 3, 4}, STruncatedTiff, true},
        {"cut-mm.tif", {'M', 'M', 0, 42, 0, 0, 0, 0x40, 1, 2, 3, 4}, STruncatedTiff, true},
        {"cut-big.tif", {'I', 'I', 43, 0, 8, 0, 0, 0, 0x40, 0, 0, 0}, STruncatedTiff, true},
        {"tiff-like.tif", {'I', 'I', 42, 1, 0x40, 0, 0, 0, 1, 2, 3, 4}, SNoImageReader, true},
        {"lzw.tif", ReadFileBytes(dir / "lzw.tif"),
         "Cannot load image. The compression scheme is not supported for TIF/TIFF files."},
        {"cut.png", truncatedPng, EPngInvalidCRC().Message()},  // its last chunk is cut short
        {"cut.jpg", damagedJpeg, "Erreur JPEG #"},
        // A tiled page needs the option; the reason says where it is, once.
        {"tiled.tif", ReadFileBytes(dir / "tiled.tif"), STiledNeedsReadAllTiff, true},
        {"no-rows.tif", noRows, "Cannot load image. The TIF/TIFF image declares no pixels (6 x 0).", true},
        // A page of no pixels is refused, whichever reader delivers it.
        {"empty.tga", {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 24, 0, 0, 0},
         "Cannot load image. The TGA image has no pixels.", true},
        // BigTIFF is TIFF all the same, read with the option.
        {"big.tif", ReadFileBytes(dir / "big.tif"),
         std::string("Cannot load image. Invalid or unexpected TIF/TIFF image format. (") + SReadAllTiffHint + ")", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir / c.name, c.bytes);
        TBitmap fromFile, fromStream;
        std::string fileReason = "stale", streamReason = "stale";
        EXPECT_FALSE(LoadImageFromFile(dir / c.name, fromFile, {}, &fileReason));
        TMemoryStream stream;
        LoadBytes(stream, c.bytes);
        EXPECT_FALSE(LoadImageFromStream(stream, fromStream, {}, &streamReason));
        EXPECT_TRUE(fileReason.starts_with(c.reason)) << fileReason;
        if (c.whole) {
            EXPECT_EQ(fileReason, c.reason);
        }
        EXPECT_EQ(streamReason, fileReason);
        // What only the ReadAllTiff option reads says where the option is.
        EXPECT_EQ(fileReason.find(SReadAllTiffHint) != std::string::npos, c.name == "lzw.tif" || c.name == "big.tif")
            << fileReason;
    }
}

TEST(ImageLoading, AFailedReaderLeavesTheBitmapAlone) {
    TBitmap b;
    b.SetFormat(TPixelFormat::Rgb24);
    b.SetSize(3, 2);
    TMemoryStream stream;
    LoadBytes(stream, {1, 2, 3, 4, 5});
    EXPECT_FALSE(LoadImageFromStream(stream, b));
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Format(), TPixelFormat::Rgb24);
}

// A row sink that took the page says so in the load info, whatever reader
// handed the rows over; the raster is then empty. A sink that refuses leaves
// the page in the raster. Where rows go is no part of how a file is read.
TEST(ImageLoading, TheLoadInfoSaysWhetherTheSinkTookTheRows) {
    struct TRefusingSink : TRowSink {
        void Rows(const TBitmap&, int, int) override {}
        bool Accepts(const TBitmap&, int, int) noexcept override { return false; }
    };
    for (const TBytes& data : {SmallJpeg(), SmallPng(TPixelFormat::Rgb24)}) {
        TPageSink taking;
        TRefusingSink refusing;
        for (TRowSink* sink : std::initializer_list<TRowSink*>{&taking, &refusing}) {
            TLoadOptions options;
            options.Rows = sink;
            TMemoryStream stream;
            stream.WriteBuffer(data.data(), int64_t(data.size()));
            stream.SetPosition(0);
            TBitmap bitmap;
            TLoadInfo info;
            ASSERT_TRUE(LoadImageFromStream(stream, bitmap, options, nullptr, &info));
            EXPECT_EQ(info.RowsTaken, sink == &taking);
            EXPECT_EQ(bitmap.Width() == 0, sink == &taking);
            EXPECT_TRUE(options == TLoadOptions{});
        }
        EXPECT_TRUE(taking.EveryRowOnce());
    }
}

TEST(ImageLoading, AMissingFileIsNotAReaderFailure) {
    TBitmap b;
    EXPECT_THROW(LoadImageFromFile("/nonexistent-folder/page.png", b), EFOpenError);
}

TEST(ImageLoading, ReaderOrderEndsWithJpegWithoutRecognition) {
    size_t count = 0;
    const TImageReader* readers = ImageReaders(count);
    ASSERT_GE(count, 2u);
    EXPECT_STREQ(readers[count - 1].Name, "JPEG");
    EXPECT_EQ(readers[count - 1].RecognizesStream, nullptr);
    EXPECT_STREQ(readers[count - 2].Name, "PNG");
    for (size_t i = 0; i + 1 < count; ++i) EXPECT_NE(readers[i].RecognizesStream, nullptr) << readers[i].Name;
}

}  // namespace
}  // namespace corvale
