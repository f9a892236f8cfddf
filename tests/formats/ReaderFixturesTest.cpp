// Files written by PIL, ImageMagick and tiffcp decode to the pixels PIL (or the
// stored samples) say they hold.
#include <gtest/gtest.h>

#include <map>

#include "ReaderFixtures.h"
#include "formats/ImageLoading.h"
#include "formats/ImageReaders.h"
#include "platform/Classes.h"

namespace corvale {
namespace {

using test::ReaderFixtureDir;
using test::ReaderFixtures;

// Turns the format names of the fixture list into pixel formats. Lookups use at, so a name missing
// here throws and fails the test instead of passing as a default.
const std::map<std::string, TPixelFormat> kFormats = {
    {"Indexed1", TPixelFormat::Indexed1}, {"Indexed4", TPixelFormat::Indexed4}, {"Indexed8", TPixelFormat::Indexed8},
    {"Rgb15", TPixelFormat::Rgb15},       {"Rgb24", TPixelFormat::Rgb24},       {"Rgb32", TPixelFormat::Rgb32}};

// Both recognisers are asked, so a fixture claimed by both formats fails as well. The checks are
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
std::unique_ptr<TReaderGraphic> ReaderFor(const test::TReaderFixture& f, TStream& stream) {
    if (test::IsTargaFixture(f)) {
        EXPECT_TRUE(TTargaGraphic::RecognizesStream(stream));
        EXPECT_FALSE(TTIFFGraphic::RecognizesStream(stream));
        return std::make_unique<TTargaGraphic>();
    }
    EXPECT_TRUE(TTIFFGraphic::RecognizesStream(stream));
    EXPECT_FALSE(TTargaGraphic::RecognizesStream(stream));
    return std::make_unique<TTIFFGraphic>();
}

// The first pixel that differs, as "x,y: got ... want ...", or "".
std::string FirstDifference(const TBitmap& image, const test::TReaderFixture& f) {
    // Expected pixels are packed without row padding, as red, green, blue and, where the fixture
    // has it, alpha.
    const size_t step = f.alpha ? 4 : 3;
    std::vector<uint8_t> row(size_t(image.Width()) * 3);
    for (int y = 0; y < image.Height(); ++y) {
        image.ReadRowAsRgb24(y, row.data());
        for (int x = 0; x < image.Width(); ++x) {
            // The offset uses the fixture's width, so the image must have the same sides and the
            // expected data the full length; the caller asserts both first. With width 10 and
            // three bytes per pixel, (2, 1) starts at byte 36.
            const uint8_t* want = f.expected.data() + (size_t(y) * size_t(f.width) + size_t(x)) * step;
            const uint8_t* got = row.data() + 3 * size_t(x);
            // Alpha is read from the image's own row, as the 24-bit copy has none. This needs four
            // bytes per pixel, with alpha the last.
            const bool alphaDiffers = f.alpha && image.Row(y)[4 * x + 3] != want[3];
            if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2] || alphaDiffers)
                return Format("%d,%d: got %d %d %d want %d %d %d", x, y, got[0], got[1], got[2], want[0], want[1],
                              want[2]);
        }
    }
    return "";
}

TEST(ReaderFixtures, DecodeToThePixelsOfTheirWriters) {
    for (const test::TReaderFixture& f : ReaderFixtures()) {
        SCOPED_TRACE(f.file);
        TMemoryStream stream;
        stream.LoadFromFile(ReaderFixtureDir() + "/" + f.file);
        std::unique_ptr<TReaderGraphic> reader = ReaderFor(f, stream);
        // Recognising must leave the position where it was, since ReadImage starts reading from
        // there.
        EXPECT_EQ(stream.Position(), 0);
        if (f.outcome != "ok") {
            try {
                reader->ReadImage(stream);
                ADD_FAILURE() << "loaded";
            } catch (const EInvalidGraphic& e) {
                // The outcome picks the message: "fail" means an unsupported compression, "tiled"
                // the tiled layout, and any other value an invalid format. The text is compared in
                // full.
                EXPECT_EQ(e.Message(), f.outcome == "fail"    ? "Cannot load image. The compression scheme is not supported for TIF/TIFF files."
                                       : f.outcome == "tiled" ? std::string(STiledNeedsReadAllTiff)
                                                              : "Cannot load image. Invalid or unexpected TIF/TIFF image format.");
            }
            continue;
        }
        reader->ReadImage(stream);
        // Fatal, like the checks of the sides below, because FirstDifference indexes the expected
        // data without checking its length.
        ASSERT_EQ(f.expected.size(), size_t(f.width) * size_t(f.height) * (f.alpha ? 4 : 3));
        EXPECT_EQ(reader->Format(), kFormats.at(f.format));
        ASSERT_EQ(reader->Width(), f.width);
        ASSERT_EQ(reader->Height(), f.height);
        EXPECT_EQ(FirstDifference(*reader, f), "");
    }
}

// An image stored in separate planes loads exactly as its interleaved twin:
// every layout, uncompressed, PackBits and deflate with predictor.
TEST(ReaderFixtures, SeparatePlanesLoadLikeTheirInterleavedTwins) {
    size_t planar = 0;
    for (const test::TReaderFixture& f : ReaderFixtures()) {
        // A twin is named only for the planar fixtures; the others have nothing to be compared
        // with.
        if (f.twin.empty()) continue;
        SCOPED_TRACE(f.file);
        ++planar;
        TTIFFGraphic separate, interleaved;
        separate.LoadFromFile(ReaderFixtureDir() + "/" + f.file);
        interleaved.LoadFromFile(ReaderFixtureDir() + "/" + f.twin);
        // 2 is TIFF's value for separate planes. Checking both files makes sure that the pair
        // really differs in layout, as otherwise equal pixels would prove nothing.
        EXPECT_EQ(separate.Properties.planarConfig, 2u);
        EXPECT_NE(interleaved.Properties.planarConfig, 2u);
        EXPECT_EQ(separate.Format(), interleaved.Format());
        EXPECT_EQ(separate.Width(), f.width);
        EXPECT_EQ(separate.Height(), interleaved.Height());
        EXPECT_EQ(separate.ColorTable(), interleaved.ColorTable());
        // The sizes must agree before memcmp, which would otherwise read past the shorter buffer.
        ASSERT_EQ(separate.BitsSize(), interleaved.BitsSize());
        EXPECT_EQ(0, memcmp(separate.Bits(), interleaved.Bits(), separate.BitsSize()));
    }
    // Guards against a list that has lost its twins, with which the loop would compare nothing and
    // still pass.
    EXPECT_GE(planar, 30u);
}

// Loading from a file goes through the same decoding as loading from memory.
TEST(ReaderFixtures, LoadFromFileMatchesLoadFromStream) {
    // One file for each reader class, the first deflated with a predictor and the second
    // run-length coded.
    for (const char* name : {"rgb8-deflate-pred.tif", "palette8-rle.tga"}) {
        SCOPED_TRACE(name);
        const std::string path = ReaderFixtureDir() + "/" + name;
        std::unique_ptr<TReaderGraphic> fromFile, fromStream;
        if (std::string(name).ends_with(".tga")) {
            ASSERT_TRUE(TTargaGraphic::RecognizesFile(path));
            fromFile = std::make_unique<TTargaGraphic>();
            fromStream = std::make_unique<TTargaGraphic>();
        } else {
            ASSERT_TRUE(TTIFFGraphic::RecognizesFile(path));
            fromFile = std::make_unique<TTIFFGraphic>();
            fromStream = std::make_unique<TTIFFGraphic>();
        }
        fromFile->LoadFromFile(path);
        TMemoryStream stream;
        stream.LoadFromFile(path);
        // The stream still stands at its start, since only the path was given to the recogniser.
        fromStream->LoadFromStream(stream);
        EXPECT_EQ(fromFile->Format(), fromStream->Format());
        EXPECT_EQ(fromFile->ColorTable(), fromStream->ColorTable());
        ASSERT_EQ(fromFile->BitsSize(), fromStream->BitsSize());
        EXPECT_EQ(0, memcmp(fromFile->Bits(), fromStream->Bits(), fromFile->BitsSize()));
    }
}

// The dispatch tries TIFF first and TGA second: each fixture loads through it
// as through its own reader; refused TIFF files go on to the other readers,
// which refuse them too.
TEST(ReaderFixtures, LoadThroughTheDispatch) {
    for (const test::TReaderFixture& f : ReaderFixtures()) {
        SCOPED_TRACE(f.file);
        const std::string path = ReaderFixtureDir() + "/" + f.file;
        TMemoryStream stream;
        stream.LoadFromFile(path);
        TBitmap fromStream, fromFile;
        const bool loads = f.outcome == "ok";
        TLoadInfo info;
        // A refused fixture has to return false here, not throw, and must not be reported as
        // damaged either.
        EXPECT_EQ(LoadImageFromStream(stream, fromStream, {}, nullptr, &info), loads);
        // Sound files are never reported damaged.
        EXPECT_FALSE(info.Damage.Damaged) << info.Damage.Reason;
        EXPECT_EQ(LoadImageFromFile(path, fromFile), loads);
        if (!loads) continue;
        // The dispatch has read from this stream, so it is rewound before the fixture's own reader
        // gets it.
        stream.SetPosition(0);
        std::unique_ptr<TReaderGraphic> reader = ReaderFor(f, stream);
        reader->ReadImage(stream);
        // Both results are held against the direct reader, so the stream and file roads are also
        // shown to agree with each other, down to the raw bytes of the rows.
        for (const TBitmap* b : {&fromStream, &fromFile}) {
            EXPECT_EQ(b->Format(), reader->Format());
            EXPECT_EQ(b->Width(), reader->Width());
            EXPECT_EQ(b->Height(), reader->Height());
            EXPECT_EQ(b->ColorTable(), reader->ColorTable());
            ASSERT_EQ(b->BitsSize(), reader->BitsSize());
            EXPECT_EQ(0, memcmp(b->Bits(), reader->Bits(), b->BitsSize()));
        }
    }
}

}  // namespace
}  // namespace corvale
