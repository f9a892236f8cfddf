// Tiny files announcing huge images are refused with the memory error before
// the decoder allocates anything for them, whatever the coding: arithmetic
// coded JPEG data says nothing about the size of its image, so the limit of
// decoded images alone stops it.
#include <gtest/gtest.h>

#include "formats/ImageLimits.h"
#include "formats/ImageLoading.h"
#include "formats/JpegImage.h"
#include "formats/JpegTestSupport.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace corvale {
namespace {

using test::TJpegRecipe;

TEST(ImageLimitsRobustness, TinyJpegHeadersOfHugeImagesFailWithTheMemoryError) {
    struct TCase {
        const char* Name;
        TJpegRecipe Recipe;
        uint16_t Width, Height;
        size_t MaxSize;
    };
    TJpegRecipe grey, colour, progressive, huffman;
    colour.Components = 3;
    progressive.Progressive = true;
    huffman.Arithmetic = false;
    const TCase cases[] = {
        {"SOF9 grey, 50000 x 50000", grey, 50000, 50000, 130},
        {"SOF9 colour, 50000 x 50000", colour, 50000, 50000, 400},
        {"SOF10 grey, 65500 x 65500", progressive, 65500, 65500, 400},
        // The raster fits the floor but the coefficients of several scans do not.
        {"SOF10 grey, 2048 x 4096", progressive, 2048, 4096, 400},
        {"SOF9 grey, 4097 x 4096", grey, 4097, 4096, 130},
        // Huffman data meets its own shortness check first.
        {"SOF0 grey, 50000 x 50000", huffman, 50000, 50000, 400},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> data = test::LibjpegEncode(c.Recipe);
        EXPECT_LE(data.size(), c.MaxSize);
        test::SetFrameSize(data, c.Width, c.Height);
        TMemoryStream stream;
        stream.WriteBuffer(data.data(), int64_t(data.size()));
        stream.SetPosition(0);
        TJPEGImage jpeg;
        jpeg.LoadFromStream(stream);
        TBitmap out;
        if (c.Recipe.Arithmetic) {
            EXPECT_THROW(jpeg.AssignTo(out), EOutOfMemory);
        } else {
            EXPECT_THROW(jpeg.AssignTo(out), EJPEGError);
        }
        EXPECT_EQ(out.Width(), 0);
        stream.SetPosition(0);
        EXPECT_FALSE(LoadImageFromStream(stream, out));
    }
}

TEST(ImageLimitsRobustness, TheRule) {
    const uint64_t memory = DecodedMemoryLimit();
    ASSERT_GT(memory, MinDecodedLimit);
    const struct {
        uint64_t Decoded, Data;
        bool Fits;
    } cases[] = {
        {MinDecodedLimit, 0, true},
        {MinDecodedLimit + 1, 0, false},
        {MinDecodedLimit + 1, MinDecodedLimit / MaxExpansion + 1, true},
        {MaxExpansion * 100000, 100000, true},
        {MaxExpansion * 100000 + 1, 100000, false},
        {memory, memory, true},
        {memory + 1, memory, false},
        {UINT64_MAX, UINT64_MAX, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Decoded << " from " << c.Data);
        if (c.Fits) {
            EXPECT_NO_THROW(CheckDecodedImage(c.Decoded, c.Data));
        } else {
            EXPECT_THROW(CheckDecodedImage(c.Decoded, c.Data), EOutOfMemory);
        }
    }
}

}  // namespace
}  // namespace corvale
