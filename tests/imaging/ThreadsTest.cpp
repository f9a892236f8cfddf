// The threads one conversion may use: any share gives the same bytes.
#include "imaging/Threads.h"

#include <gtest/gtest.h>

#include <vector>

#include "ScanPage.h"
#include "imaging/Resample.h"

namespace corvale {
namespace {

std::vector<uint8_t> AllBytes(const TBitmap& b) { return {b.Bits(), b.Bits() + b.BitsSize()}; }

TEST(ConversionThreads, ResultsDoNotDependOnTheShare) {
    TBitmap page;
    MakeScanPage(page, 700, 990, 11);
    TBitmap exactSource, exact;
    exactSource.CopyFrom(page);
    Resample(exactSource, exact, 467, 660, MitchellFilter, 3.0f, TResampleMode::Exact);

    // A page large enough to be converted to Rgb24 in two halves.
    TBitmap indexed;
    indexed.SetFormat(TPixelFormat::Indexed8);
    indexed.SetSize(1100, 1000);
    std::vector<TRGBQuad> table(256);
    for (int i = 0; i < 256; ++i) table[size_t(i)] = TRGBQuad{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
    indexed.SetColorTable(0, 256, table.data());
    for (int y = 0; y < indexed.Height(); ++y)
        for (int x = 0; x < indexed.Width(); ++x) indexed.Row(y)[x] = uint8_t(x * 3 + y * 5);
    std::vector<uint8_t> converted;

    for (unsigned share : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE(share);
        TConversionThreadsScope scope(share);
        EXPECT_EQ(ConversionThreads(), share);
        TBitmap source, target;
        source.CopyFrom(page);
        Resample(source, target, 467, 660, MitchellFilter, 3.0f, TResampleMode::Threaded);
        EXPECT_TRUE(AllBytes(target) == AllBytes(exact));

        TBitmap rgb;
        rgb.CopyFrom(indexed);
        rgb.SetFormat(TPixelFormat::Rgb24);
        if (converted.empty()) converted = AllBytes(rgb);
        EXPECT_TRUE(AllBytes(rgb) == converted);
    }
    // Unset, a conversion may use every processor; jobs divide them.
    EXPECT_EQ(ConversionThreads(), ProcessorCount());
    EXPECT_EQ(ThreadsPerJob(1), ProcessorCount());
    EXPECT_EQ(ThreadsPerJob(ProcessorCount() + 1), 1u);
}

}  // namespace
}  // namespace corvale
