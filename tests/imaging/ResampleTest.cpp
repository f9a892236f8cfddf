#include "imaging/Resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "ScanPage.h"
#include "platform/SysUtils.h"

namespace corvale {
namespace {

// A one-row Rgb24 raster from (blue, green, red) triples.
void MakeRow(TBitmap& b, const std::vector<uint8_t>& bgr) {
    b.SetFormat(TPixelFormat::Rgb24);
    b.SetSize(int(bgr.size() / 3), 1);
    std::copy(bgr.begin(), bgr.end(), b.Row(0));
}

// One channel of a row: every third byte from offset channel.
std::vector<int> Channel(const TBitmap& b, int y, int channel) {
    std::vector<int> out;
    for (int x = 0; x < b.Width(); ++x) out.push_back(b.Row(y)[3 * x + channel]);
    return out;
}

std::vector<uint8_t> Pixels(const TBitmap& b) {
    std::vector<uint8_t> out;
    for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.Row(y), b.Row(y) + 3 * b.Width());
    return out;
}

TEST(ResampleFilters, ReferenceValues) {
    struct Case {
        const char* name;
        TFilterFunction f;
        float x, expected;
    };
    const Case cases[] = {
        {"Mitchell", MitchellFilter, 0.0f, 0.88888890f},
        {"Mitchell", MitchellFilter, 1.0f, 0.055555556f},
        {"Mitchell", MitchellFilter, 1.5f, -0.034722220f},
        {"Mitchell", MitchellFilter, -1.5f, -0.034722220f},
        {"Mitchell", MitchellFilter, 2.0f, 0.0f},
        {"Spline", SplineFilter, 0.0f, 0.66666669f},
        {"Spline", SplineFilter, 1.0f, 0.16666667f},
        {"Spline", SplineFilter, -1.0f, 0.16666667f},
        {"Spline", SplineFilter, 2.0f, 0.0f},
        {"Bell", BellFilter, 1.0f, 0.125f},
        {"Bell", BellFilter, 0.0f, 0.75f},
        {"Bell", BellFilter, 1.5f, 0.0f},
        {"Hermite", HermiteFilter, 0.5f, 0.5f},
        {"Hermite", HermiteFilter, 0.0f, 1.0f},
        {"Hermite", HermiteFilter, 1.0f, 0.0f},
        {"Lanczos3", Lanczos3Filter, 0.5f, 0.60792708f},
        {"Lanczos3", Lanczos3Filter, -0.5f, 0.60792708f},
        {"Lanczos3", Lanczos3Filter, 0.0f, 1.0f},
        {"Lanczos3", Lanczos3Filter, 3.0f, 0.0f},
        {"Sinc", Sinc, 0.5f, 0.63661975f},
        {"Sinc", Sinc, 0.0f, 1.0f},
        {"Triangle", TriangleFilter, 0.25f, 0.75f},
        {"Triangle", TriangleFilter, -0.25f, 0.75f},
        {"Triangle", TriangleFilter, 1.0f, 0.0f},
        // The box is not even: the left end of its interval is open.
        {"Box", BoxFilter, -0.5f, 0.0f},
        {"Box", BoxFilter, 0.5f, 1.0f},
        {"Box", BoxFilter, 0.0f, 1.0f},
        {"Box", BoxFilter, 0.5000001f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "(" + std::to_string(c.x) + ")");
        EXPECT_EQ(c.f(c.x), c.expected);
    }
}

void ExpectList(const TContributorLists& lists, int i, const std::vector<TContributor>& expected) {
    SCOPED_TRACE("list " + std::to_string(i));
    auto list = lists[i];
    ASSERT_EQ(list.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(list[k].pixel, expected[k].pixel) << k;
        EXPECT_EQ(list[k].weight, expected[k].weight) << k;
    }
}

TEST(ResampleContributors, SameSizeTriangleAndBoxAreSingleContributors) {
    for (TFilterFunction f : {TriangleFilter, BoxFilter}) {
        const auto lists = BuildContributorLists(6, 6, AxisScale(6, 6), f, 3.0f);
        ASSERT_EQ(lists.Count(), 6);
        for (int i = 0; i < 6; ++i) ExpectList(lists, i, {{i, 1.0f}});
    }
}

TEST(ResampleContributors, SameSizeMitchellReflectsDifferentlyAtEachEdge) {
    const float w0 = 0.88888890f, w1 = 0.055555556f;
    const auto lists = BuildContributorLists(5, 5, AxisScale(5, 5), MitchellFilter, 3.0f);
    ExpectList(lists, 0, {{1, w1}, {0, w0}, {1, w1}});  // -1 mirrors to 1
    ExpectList(lists, 2, {{1, w1}, {2, w0}, {3, w1}});
    ExpectList(lists, 4, {{3, w1}, {4, w0}, {4, w1}});  // 5 repeats the last pixel
}

TEST(ResampleContributors, BoxReductionTenToFive) {
    EXPECT_EQ(AxisScale(5, 10), 4.0f / 9.0f);
    const float w = 0.44444445f;
    const auto lists = BuildContributorLists(5, 10, AxisScale(5, 10), BoxFilter, 3.0f);
    ExpectList(lists, 0, {{1, w}, {0, w}, {1, w}});
    ExpectList(lists, 1, {{2, w}, {3, w}});
    ExpectList(lists, 2, {{4, w}, {5, w}});
    ExpectList(lists, 3, {{6, w}, {7, w}});
    ExpectList(lists, 4, {{8, w}, {9, w}, {9, w}});
}

TEST(ResampleContributors, TriangleEnlargementTenToTwenty) {
    const auto lists = BuildContributorLists(20, 10, AxisScale(20, 10), TriangleFilter, 3.0f);
    ExpectList(lists, 1, {{0, 0.52631581f}, {1, 0.47368419f}});
}

TEST(ResampleContributors, WindowsWiderThanTheSourceStayInside) {
    struct Case {
        int target, source;
        TFilterFunction f;
        float width;
    };
    const Case cases[] = {
        {3, 4, Lanczos3Filter, 3.0f}, {2, 3, Lanczos3Filter, 3.0f}, {7, 2, MitchellFilter, 3.0f},
        {5, 1, Lanczos3Filter, 3.0f}, {3, 2, SplineFilter, 9.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + " -> " + std::to_string(c.target));
        const auto lists = BuildContributorLists(c.target, c.source, AxisScale(c.target, c.source), c.f, c.width);
        for (int i = 0; i < lists.Count(); ++i)
            for (const TContributor& k : lists[i]) {
                EXPECT_GE(k.pixel, 0);
                EXPECT_LT(k.pixel, c.source);
            }
    }
    // Three pixels to two with Lanczos3: position 1 is centred on 2 and its
    // window reaches 7, which one reflection leaves at -2; it is clamped to 0.
    const auto lists = BuildContributorLists(2, 3, AxisScale(2, 3), Lanczos3Filter, 3.0f);
    ASSERT_FALSE(lists[1].empty());
    EXPECT_EQ(lists[1].back().pixel, 0);
    EXPECT_EQ(lists[1].back().weight, static_cast<float>(Lanczos3Filter(-2.5f) / 2.0L));
}

TEST(ResampleContributors, OneRowSourceRefersOnlyToRowZero) {
    const auto lists = BuildContributorLists(6, 1, AxisScale(6, 1), MitchellFilter, 3.0f);
    EXPECT_EQ(AxisScale(6, 1), 6.0f);
    for (int i = 0; i < lists.Count(); ++i) {
        ASSERT_FALSE(lists[i].empty());
        for (const TContributor& k : lists[i]) EXPECT_EQ(k.pixel, 0);
    }
}

TEST(Resample, BoxReductionsChangeTheLevel) {
    struct Case {
        std::vector<int> in;  // one value per pixel, used for blue; green holds 200, red 0
        int newWidth;
        std::vector<int> blue, green;
    };
    const Case cases[] = {
        {{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}, 5, {8, 22, 40, 57, 115}, {255, 177, 177, 177, 255}},
        {{200, 200, 200, 200}, 3, {133, 255, 133}, {133, 255, 133}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bgr;
        for (int v : c.in) bgr.insert(bgr.end(), {uint8_t(v), 200, 0});
        TBitmap source, target;
        MakeRow(source, bgr);
        Resample(source, target, c.newWidth, 1, BoxFilter, 3.0f);
        ASSERT_EQ(target.Width(), c.newWidth);
        ASSERT_EQ(target.Height(), 1);
        EXPECT_EQ(Channel(target, 0, 0), c.blue);
        EXPECT_EQ(Channel(target, 0, 1), c.green);
        EXPECT_EQ(Channel(target, 0, 2), std::vector<int>(size_t(c.newWidth), 0));
    }
}

TEST(Resample, SameSizeTriangleAndBoxCopyExactly) {
    TBitmap page;
    MakeScanPage(page, 37, 23, 5);
    for (TFilterFunction f : {TriangleFilter, BoxFilter}) {
        for (TResampleMode mode : {TResampleMode::Exact, TResampleMode::Simd, TResampleMode::Threaded}) {
            TBitmap source, target;
            source.CopyFrom(page);
            Resample(source, target, 37, 23, f, 3.0f, mode);
            EXPECT_EQ(Pixels(target), Pixels(page));
        }
    }
}

TEST(Resample, SameSizeMitchellSmoothsAnEdge) {
    TBitmap source, target;
    MakeRow(source, {0, 0, 0, 0, 0, 0, 180, 180, 180, 180, 180, 180});
    Resample(source, target, 4, 1, MitchellFilter, 3.0f);
    // 0.0555... of the neighbour leaks across the edge; the weights sum to
    // slightly more than 1, so flat 180 stays 180.
    EXPECT_EQ(Channel(target, 0, 0), (std::vector<int>{0, 10, 170, 180}));
}

// A filter that is 1 at 0 and k at 0.5, and 0 elsewhere: enlarging one
// pixel to two makes the second pixel's accumulator byte * k, while the
// vertical pass at equal height copies.
template <float K>
float Probe(float x) {
    if (x == 0.0f) return 1.0f;
    return x == 0.5f ? K : 0.0f;
}

TEST(Resample, AccumulatorsAreTruncatedAndLimited) {
    struct Case {
        TFilterFunction f;
        uint8_t byte;
        int expected;
    };
    const Case cases[] = {
        {Probe<0.99996f>, 255, 254},  // 254.99 truncated, not rounded
        {Probe<1.2775f>, 200, 255},   // 255.5 limited
        {Probe<-0.015f>, 200, 0},     // -3 limited
        {Probe<0.4999f>, 1, 0},
        {Probe<1.0f>, 255, 255},
    };
    for (const Case& c : cases) {
        for (TResampleMode mode : {TResampleMode::Exact, TResampleMode::Simd, TResampleMode::Threaded}) {
            TBitmap source, target;
            MakeRow(source, {c.byte, c.byte, c.byte});
            Resample(source, target, 2, 1, c.f, 1.0f, mode);
            SCOPED_TRACE(int(c.byte));
            EXPECT_EQ(Channel(target, 0, 0), (std::vector<int>{c.byte, c.expected}));
            EXPECT_EQ(Channel(target, 0, 2), (std::vector<int>{c.byte, c.expected}));
        }
    }
}

// Enlarging two pixels to three puts pixel 1 between the sources: its list is
// (1, F(1.5)), (0, F(0.5)), so two probe weights decide its accumulator.
//
// Below: an accumulator just under 128 plus a product a hair under half its
// last place. The extended sum stays below the midpoint and rounds down to
// 127.99999; a sum in doubles lands on the midpoint and rounds up to 128.
float BelowMidpoint(float x) {
    if (x == 0.0f) return 1.0f;
    if (x == 1.5f) return 0x1.fffffep+6f;   // 128 - 2^-17, times 1
    if (x == 0.5f) return 0x1.b20364p-26f;  // times 151: 2^-18 (1 - 2^-30)
    return 0.0f;
}
// Above: -2^-60 plus a product that is exactly the midpoint below 128. The
// extended sum rounds onto the midpoint, which goes to the even 128; rounding
// the exact sum straight to single would give 127.99999.
float OnMidpoint(float x) {
    if (x == 0.0f) return 1.0f;
    if (x == 1.5f) return -0x1p-60f;       // times 1
    if (x == 0.5f) return 0x1.084210p+2f;  // times 31: 128 - 2^-18
    return 0.0f;
}

TEST(Resample, SumsRoundFromExtendedPrecision) {
    struct Case {
        TFilterFunction f;
        uint8_t left, right;
        int middle;
    };
    const Case cases[] = {{BelowMidpoint, 151, 1, 127}, {OnMidpoint, 31, 1, 128}};
    for (const Case& c : cases) {
        for (TResampleMode mode : {TResampleMode::Exact, TResampleMode::Simd, TResampleMode::Threaded}) {
            TBitmap source, target;
            MakeRow(source, {c.left, c.left, c.left, c.right, c.right, c.right});
            Resample(source, target, 3, 1, c.f, 1.0f, mode);
            EXPECT_EQ(Channel(target, 0, 1), (std::vector<int>{c.left, c.middle, c.right}));
            // The same sums down the columns: two rows of 16 pixels are copied
            // across (weights 1 and two zeros) and enlarged by the vertical pass.
            TBitmap rows, tall;
            rows.SetFormat(TPixelFormat::Rgb24);
            rows.SetSize(16, 2);
            std::fill_n(rows.Row(0), 48, c.left);
            std::fill_n(rows.Row(1), 48, c.right);
            Resample(rows, tall, 16, 3, c.f, 1.0f, mode);
            for (int x = 0; x < 16; ++x)
                EXPECT_EQ((std::vector<int>{tall.Row(0)[3 * x + 1], tall.Row(1)[3 * x + 1], tall.Row(2)[3 * x + 1]}),
                          (std::vector<int>{c.left, c.middle, c.right}))
                    << x;
        }
    }
}

TEST(Resample, IndexedSourceIsConvertedAndTargetIsRgb24) {
    TBitmap source, target;
    source.SetFormat(TPixelFormat::Indexed8);
    source.SetSize(3, 2);
    const TRGBQuad table[3] = {RGBQuad(10, 20, 30), RGBQuad(200, 100, 50), RGBQuad(1, 2, 3)};
    source.SetColorTable(0, 3, table);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) source.Row(y)[x] = uint8_t((x + y) % 3);
    Resample(source, target, 3, 2, TriangleFilter, 3.0f);
    EXPECT_EQ(source.Format(), TPixelFormat::Rgb24);
    ASSERT_EQ(target.Format(), TPixelFormat::Rgb24);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(target.PixelColor(x, y), table[(x + y) % 3]) << x << "," << y;
}

TEST(Resample, OneRowSourceGivesEveryTargetRowFromRowZero) {
    TBitmap source, target;
    MakeRow(source, {1, 2, 3, 40, 50, 60, 250, 251, 252});
    Resample(source, target, 3, 4, BoxFilter, 3.0f);
    ASSERT_EQ(target.Height(), 4);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(std::vector<uint8_t>(target.Row(y), target.Row(y) + 9),
                                          std::vector<uint8_t>(source.Row(0), source.Row(0) + 9))
                                    << y;
}

// A fresh target's rows end in white padding, as a sized raster's do, for
// the compared bytes of whole rasters to depend on the pixels only.
TEST(Resample, TargetRowsEndInWhitePadding) {
    TBitmap page, target;
    MakeScanPage(page, 37, 23, 7);
    Resample(page, target, 61, 41, MitchellFilter, 3.0f);
    ASSERT_EQ(target.RowStep() < 0 ? -target.RowStep() : target.RowStep(), 184);  // 183 bytes of pixels
    for (int y = 0; y < 41; ++y) EXPECT_EQ(target.Row(y)[183], 0xFF) << y;
}

TEST(Resample, EmptySourceOrTargetOnlySizesTheTarget) {
    struct Case {
        int srcW, srcH, newW, newH;
    };
    const Case cases[] = {{0, 0, 778, 1100}, {5, 0, 3, 3}, {0, 4, 3, 3}, {4, 4, 0, 3}, {4, 4, 3, 0}};
    for (const Case& c : cases) {
        TBitmap source, target;
        source.SetFormat(TPixelFormat::Indexed8);
        source.SetSize(c.srcW, c.srcH);
        Resample(source, target, c.newW, c.newH, MitchellFilter, 3.0f);
        EXPECT_EQ(target.Width(), c.newW);
        EXPECT_EQ(target.Height(), c.newH);
        EXPECT_EQ(target.Format(), TPixelFormat::DeviceFormat);
        EXPECT_EQ(source.Format(), TPixelFormat::Indexed8);
    }
}

TEST(Resample, TargetOfOnePixelFromLongerSourceDividesByZero) {
    struct Case {
        int newW, newH;
    };
    for (const Case& c : {Case{1, 3}, Case{3, 1}}) {
        TBitmap source, target;
        source.SetFormat(TPixelFormat::Indexed8);
        source.SetSize(4, 4);
        try {
            Resample(source, target, c.newW, c.newH, MitchellFilter, 3.0f);
            FAIL() << "no failure";
        } catch (const EZeroDivide& e) {
            EXPECT_EQ(e.Message(), "Division par zéro en virgule flottante");
        }
        EXPECT_EQ(target.Width(), c.newW);
        EXPECT_EQ(target.Height(), c.newH);
        EXPECT_EQ(source.Format(), TPixelFormat::Rgb24);
    }
    // A one-pixel source scales by the target length instead.
    TBitmap source, target;
    MakeRow(source, {9, 8, 7});
    EXPECT_NO_THROW(Resample(source, target, 1, 1, MitchellFilter, 3.0f));
}

// Splitting the passes across threads must write exactly the bytes of the
// single-threaded path, on a page with paper grain, antialiased strokes and
// colour, for every filter, reducing and enlarging.
TEST(Resample, ThreadedPathWritesTheExactBytes) {
    TBitmap page;
    MakeScanPage(page, 620, 877, 17);
    struct Case {
        TFilterFunction f;
        float width;
        int newW, newH;
    };
    const Case cases[] = {
        {MitchellFilter, 3.0f, 194, 275}, {Lanczos3Filter, 3.0f, 300, 424}, {SplineFilter, 3.0f, 777, 1100},
        {BellFilter, 2.5f, 150, 212},     {HermiteFilter, 3.0f, 310, 439}, {BoxFilter, 3.0f, 207, 293},
        {TriangleFilter, 1.0f, 640, 300},
    };
    for (const Case& c : cases) {
        TBitmap a, b, exact, threaded;
        a.CopyFrom(page);
        b.CopyFrom(page);
        Resample(a, exact, c.newW, c.newH, c.f, c.width, TResampleMode::Exact);
        Resample(b, threaded, c.newW, c.newH, c.f, c.width, TResampleMode::Threaded);
        SCOPED_TRACE(c.newW);
        EXPECT_TRUE(Pixels(exact) == Pixels(threaded));
    }
}

// Bands handed over in any order, from two threads at once, give the bytes
// of Resample on the whole source, in every format a reader hands over.
TEST(StreamedResample, BandsInAnyOrderGiveTheBytesOfTheWholeSource) {
    TBitmap page;
    MakeScanPage(page, 157, 221, 13);
    const std::vector<TRGBQuad> ramp = GreyRamp();
    TBitmap grey;
    grey.CopyFrom(page);
    grey.SetFormat(TPixelFormat::Indexed8);  // nearest colours of the standard table
    TBitmap ownLevels;
    ownLevels.SetFormat(TPixelFormat::Indexed8);
    ownLevels.SetSize(157, 221);
    ownLevels.SetColorTable(0, 256, ramp.data());
    for (int y = 0; y < 221; ++y)
        for (int x = 0; x < 157; ++x) ownLevels.Row(y)[x] = page.Row(y)[3 * x + 1];
    TBitmap bilevel;
    bilevel.CopyFrom(page);
    bilevel.SetFormat(TPixelFormat::Indexed1);
    for (const TBitmap* source : {&page, &grey, &ownLevels, &bilevel}) {
        for (const auto& size : {std::pair{61, 86}, std::pair{233, 331}}) {
            SCOPED_TRACE(testing::Message() << int(source->Format()) << " to " << size.first << "x" << size.second);
            TBitmap whole, expected;
            whole.CopyFrom(*source);
            Resample(whole, expected, size.first, size.second, MitchellFilter, 3.0f, TResampleMode::Threaded,
                     nullptr, TResampleSource::Unchanged);
            TBitmap shape;
            shape.CopyShape(*source);
            TStreamedResample streamed(shape, 157, 221, size.first, size.second, MitchellFilter, 3.0f);
            // Bands of 1 to 46 rows, the last ones first, split between two threads.
            std::vector<std::pair<int, int>> bands;  // first row, rows
            for (int y = 0, n = 1; y < 221; y += n, n = n % 40 + 7) bands.emplace_back(y, std::min(n, 221 - y));
            std::reverse(bands.begin(), bands.end());
            auto run = [&](size_t parity) {
                for (size_t b = parity; b < bands.size(); b += 2) {
                    TBitmap band;
                    band.CopyShape(*source);
                    band.SetSize(157, 46);
                    for (int r = 0; r < bands[b].second; ++r)
                        std::memcpy(band.Row(r), source->Row(bands[b].first + r), size_t(std::abs(band.RowStep())));
                    streamed.AddRows(band, bands[b].second, bands[b].first);
                }
            };
            std::thread other(run, 1);
            run(0);
            other.join();
            TBitmap target;
            streamed.Finish(target);
            ASSERT_EQ(target.Width(), size.first);
            ASSERT_EQ(target.Height(), size.second);
            EXPECT_EQ(target.BitsSize(), expected.BitsSize());
            EXPECT_EQ(std::memcmp(target.Bits(), expected.Bits(), expected.BitsSize()), 0);
        }
    }
}

// The failures of the passes come where Resample raises them: a target of
// one pixel across when constructing, of one row when finishing.
TEST(StreamedResample, OnePixelTargetsDivideByZeroWhereResampleDoes) {
    TBitmap shape;
    shape.SetFormat(TPixelFormat::Rgb24);
    EXPECT_THROW(TStreamedResample(shape, 4, 4, 1, 3, MitchellFilter, 3.0f), EZeroDivide);
    TStreamedResample streamed(shape, 4, 4, 3, 1, MitchellFilter, 3.0f);
    TBitmap band;
    band.SetFormat(TPixelFormat::Rgb24);
    band.SetSize(4, 4);
    streamed.AddRows(band, 4, 0);
    TBitmap target;
    EXPECT_THROW(streamed.Finish(target), EZeroDivide);
    EXPECT_EQ(target.Width(), 3);
    EXPECT_EQ(target.Height(), 1);
}

}  // namespace
}  // namespace corvale
