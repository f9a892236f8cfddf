// LZW (also in the old code layout), Group 4, tiled, greyscale, RGB or CMYK
// JPEG and BigTIFF files written by tiffcp, ImageMagick, PIL and a writer of
// our own: refused as designed by default, and decoded like libtiff decodes
// them when ReadAllTiff is set; FillOrder 2 files decoded like libtiff either way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include "TiffVariantFixtures.h"
#include "formats/ImageLoading.h"
#include "formats/ImageReaders.h"
#include "platform/Classes.h"

namespace corvale {
namespace {

using test::TiffVariantDir;
using test::TiffVariants;
using test::TTiffVariant;

const char* const kNotSupported = "Cannot load image. The compression scheme is not supported for TIF/TIFF files.";

TMemoryStream StreamOfFile(const std::string& name) {
    TMemoryStream s;
    s.LoadFromFile(TiffVariantDir() + "/" + name);
    s.SetPosition(0);
    return s;
}

// The first sample farther than tolerance from the reference, as
// "x,y: got ... want ...", or "". Rgb32 rasters compare their fourth byte too.
std::string FirstDifference(const TBitmap& got, const TBitmap& want, int tolerance) {
    const size_t w = size_t(got.Width());
    std::vector<uint8_t> a(w * 3), b(w * 3);
    const bool alpha = got.Format() == TPixelFormat::Rgb32;
    for (int y = 0; y < got.Height(); ++y) {
        got.ReadRowAsRgb24(y, a.data());
        want.ReadRowAsRgb24(y, b.data());
        for (size_t x = 0; x < w; ++x) {
            int most = 0;
            for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(int(a[3 * x + c]) - int(b[3 * x + c])));
            if (alpha) most = std::max(most, std::abs(int(got.Row(y)[4 * x + 3]) - int(want.Row(y)[4 * x + 3])));
            if (most > tolerance)
                return Format("%d,%d: got %d %d %d want %d %d %d", int(x), y, a[3 * x], a[3 * x + 1], a[3 * x + 2],
                              b[3 * x], b[3 * x + 1], b[3 * x + 2]);
        }
    }
    return "";
}

// One table for both settings: every variant is refused by default (or
// decodes alike), and decodes like libtiff when asked.
TEST(TiffVariants, RefusedByDefaultDecodedLikeLibtiffWhenAsked) {
    ASSERT_GE(TiffVariants().size(), 140u);
    for (const TTiffVariant& v : TiffVariants()) {
        SCOPED_TRACE(v.file);
        TMemoryStream referenceStream = StreamOfFile(v.Reference());
        TTIFFGraphic reference;
        reference.ReadImage(referenceStream);
        ASSERT_GT(reference.Width(), 0);
        {
            TMemoryStream stream = StreamOfFile(v.file);
            TTIFFGraphic reader;
            try {
                reader.ReadImage(stream);
                if (v.refused != "none") {
                    ADD_FAILURE() << "loaded without the option";
                } else {
                    EXPECT_EQ(reader.Format(), reference.Format());
                    ASSERT_EQ(reader.Height(), reference.Height());
                    EXPECT_EQ(FirstDifference(reader, reference, v.tolerance), "") << "without the option";
                }
            } catch (const EInvalidGraphic& e) {
                EXPECT_NE(v.refused, "none") << e.what();
                EXPECT_NE(dynamic_cast<const ETiffNeedsReadAllTiff*>(&e), nullptr) << "not marked for the hint";
                // The JPEG library cannot convert grey, RGB or CMYK data to the RGB it is asked for.
                EXPECT_EQ(e.Message(), v.refused == "jpeg"      ? Format("JPEG error #%d", int(JERR_CONVERSION_NOTIMPL))
                                       : v.refused == "tiled"   ? std::string(STiledNeedsReadAllTiff)
                                       : v.refused == "bigtiff" ? Format(SInvalidImageFormat, "TIF/TIFF")
                                                                : std::string(kNotSupported));
            }
        }

        TMemoryStream stream = StreamOfFile(v.file);
        TTIFFGraphic reader;
        reader.SetLoadOptions(TLoadOptions{true});
        try {
            reader.ReadImage(stream);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "refused with the option: " << e.what();
            continue;
        }
        EXPECT_FALSE(reader.LoadDamage().Damaged) << reader.LoadDamage().Reason;
        EXPECT_EQ(reader.Format(), reference.Format());
        ASSERT_EQ(reader.Width(), reference.Width());
        ASSERT_EQ(reader.Height(), reference.Height());
        EXPECT_EQ(FirstDifference(reader, reference, v.tolerance), "");
    }
}

// The option travels from the caller through the loading dispatch; without
// it the refused file falls through to the other readers and loads nowhere.
TEST(TiffVariants, LoadingDispatchPassesTheOption) {
    for (const char* name : {"grey8-lzw.tif", "bilevel-g4.tif", "grey8-im-jpeg.tif"}) {
        SCOPED_TRACE(name);
        TMemoryStream stream = StreamOfFile(name);
        TBitmap bitmap;
        EXPECT_FALSE(LoadImageFromStream(stream, bitmap));
        stream.SetPosition(0);
        EXPECT_TRUE(LoadImageFromStream(stream, bitmap, TLoadOptions{true}));
        EXPECT_GT(bitmap.Width(), 0);
        TBitmap fromFile;
        EXPECT_FALSE(LoadImageFromFile(TiffVariantDir() + "/" + name, fromFile));
        EXPECT_TRUE(LoadImageFromFile(TiffVariantDir() + "/" + name, fromFile, TLoadOptions{true}));
        EXPECT_EQ(fromFile.Width(), bitmap.Width());
    }
}

}  // namespace
}  // namespace corvale
