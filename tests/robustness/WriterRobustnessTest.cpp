// Degenerate rasters (0 pixels wide or high) go through the PNG writer
// without touching memory they do not own.
#include <gtest/gtest.h>

#include "formats/PngCodec.h"
#include "platform/Classes.h"

namespace corvale {
namespace {

TEST(WriterRobustness, PngOfRastersWithoutPixels) {
    for (TPixelFormat format : {TPixelFormat::Indexed1, TPixelFormat::Indexed8, TPixelFormat::Rgb24})
        for (auto [width, height] : {std::pair{0, 8}, std::pair{8, 0}, std::pair{0, 0}}) {
            SCOPED_TRACE(testing::Message() << int(format) << ": " << width << "x" << height);
            TBitmap b;
            b.SetFormat(format);
            b.SetSize(width, height);
            TPngFile png;
            png.AssignFromRaster(b);
            TMemoryStream out;
            png.WriteToStream(out);
            const std::vector<uint8_t> bytes = out.Bytes();
            ASSERT_GE(bytes.size(), 8u);
            EXPECT_EQ(bytes[1], 'P');
        }
}

}  // namespace
}  // namespace corvale
