// The SIMD resampler against the long double loops: same bytes on a scanned
// page for every filter and under every instruction set the processor runs,
// and on rasters built so that double sums land on float halfway points.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ScanPage.h"
#include "imaging/Resample.h"
#include "imaging/ResampleKernels.h"

namespace corvale {
namespace {

using namespace resample_kernels;

// Runs the SIMD loops on one instruction set until the end of the scope.
class TForcedTarget {
public:
    explicit TForcedTarget(int64_t target) { ForceSimdTarget(target); }
    ~TForcedTarget() { ForceSimdTarget(0); }
};

std::vector<uint8_t> Pixels(const TBitmap& b) {
    std::vector<uint8_t> out;
    for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.Row(y), b.Row(y) + 3 * b.Width());
    return out;
}

TEST(ResampleSimd, EveryBuiltTargetCanBeForced) {
    const std::vector<int64_t> targets = SimdTargets();
    ASSERT_FALSE(targets.empty());
    for (int64_t t : targets) {
        TForcedTarget forced(t);
        EXPECT_EQ(ActiveSimdTarget(), t) << SimdTargetName(t);
    }
    EXPECT_EQ(ActiveSimdTarget(), targets.front());
}

TEST(ResampleSimd, SourceLeftUnchangedGivesTheBytesOfTheConvertedSource) {
    // Rows of other formats read as Rgb24 one block at a time, against the
    // source converted first, in every format a page can arrive in.
    TBitmap page;
    MakeScanPage(page, 157, 221, 9);
    const TPixelFormat formats[] = {TPixelFormat::Indexed1, TPixelFormat::Indexed4, TPixelFormat::Indexed8,
                                    TPixelFormat::Rgb15,    TPixelFormat::Rgb16,    TPixelFormat::Rgb32,
                                    TPixelFormat::Rgb24};
    for (const TPixelFormat format : formats) {
        TBitmap source;
        source.CopyFrom(page);
        source.SetFormat(format);
        const std::vector<uint8_t> bits(source.Bits(), source.Bits() + source.BitsSize());
        auto run = [&](TResampleMode mode, TResampleSource use, TBitmap& from) {
            from.CopyFrom(source);
            TBitmap target;
            Resample(from, target, 61, 90, MitchellFilter, 3.0f, mode, nullptr, use);
            return Pixels(target);
        };
        TBitmap converted, kept;
        const std::vector<uint8_t> want = run(TResampleMode::Exact, TResampleSource::ConvertToRgb24, converted);
        EXPECT_EQ(converted.Format(), TPixelFormat::Rgb24);
        SCOPED_TRACE(int(format));
        EXPECT_TRUE(run(TResampleMode::Exact, TResampleSource::Unchanged, kept) == want);
        EXPECT_TRUE(run(TResampleMode::Threaded, TResampleSource::Unchanged, kept) == want);
        for (int64_t t : SimdTargets()) {
            TForcedTarget forced(t);
            EXPECT_TRUE(run(TResampleMode::Simd, TResampleSource::Unchanged, kept) == want) << SimdTargetName(t);
        }
        EXPECT_EQ(kept.Format(), format);
        EXPECT_TRUE(std::vector<uint8_t>(kept.Bits(), kept.Bits() + kept.BitsSize()) == bits);
        EXPECT_TRUE(kept.ColorTable() == source.ColorTable());
    }
}

TEST(ResampleSimd, ScannedPageGivesTheExactBytesForEveryFilterWidthAndTarget) {
    // A colour page, and the same page in grey (blue = green = red) above
    // row 150 only, so blocks of grey rows and of colour rows both occur.
    TBitmap colour, grey;
    MakeScanPage(colour, 157, 221, 5);
    grey.CopyFrom(colour);
    for (int y = 0; y < 150; ++y) {
        uint8_t* p = grey.Row(y);
        for (int x = 0; x < 157; ++x, p += 3) p[0] = p[1] = p[2] = uint8_t((p[0] + p[1] + p[2]) / 3);
    }
    struct Filter {
        const char* name;
        TFilterFunction f;
    };
    const Filter filters[] = {{"Spline", SplineFilter},     {"Bell", BellFilter},         {"Triangle", TriangleFilter},
                              {"Box", BoxFilter},           {"Hermite", HermiteFilter},   {"Lanczos3", Lanczos3Filter},
                              {"Mitchell", MitchellFilter}};
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{61, 86}, {233, 331}};  // reduction, enlargement; widths and heights off the vector lengths
    const std::vector<int64_t> targets = SimdTargets();
    for (const TBitmap* page : {&colour, &grey})
    for (const Filter& filter : filters) {
        for (float width : {1.0f, 3.0f, 7.5f}) {
            for (const Size& size : sizes) {
                SCOPED_TRACE(std::string(page == &grey ? "grey " : "colour ") + filter.name + " width " +
                             std::to_string(width) + " to " + std::to_string(size.width) + "x" +
                             std::to_string(size.height));
                TBitmap source, exact;
                source.CopyFrom(*page);
                Resample(source, exact, size.width, size.height, filter.f, width, TResampleMode::Exact);
                const std::vector<uint8_t> expected = Pixels(exact);
                for (int64_t t : targets) {
                    TForcedTarget forced(t);
                    for (TResampleMode mode : {TResampleMode::Simd, TResampleMode::Threaded}) {
                        TBitmap again, fast;
                        again.CopyFrom(*page);
                        Resample(again, fast, size.width, size.height, filter.f, width, mode);
                        EXPECT_TRUE(Pixels(fast) == expected)
                            << SimdTargetName(t) << (mode == TResampleMode::Simd ? " one thread" : " threaded");
                    }
                }
            }
        }
    }
}

// An indexed page with a grey table: the levels of a scanned page's blue
// channel in entries 0 .. 255 of a ramp whose entries run backwards (so that
// index and level differ), in Indexed8 or Indexed4.
void MakeGreyIndexedPage(TBitmap& page, int width, int height, uint32_t seed, TPixelFormat format) {
    TBitmap scan;
    MakeScanPage(scan, width, height, seed);
    page.SetFormat(format);
    page.SetSize(width, height);
    const int entries = format == TPixelFormat::Indexed8 ? 256 : 16;
    std::vector<TRGBQuad> table;
    for (int i = 0; i < entries; ++i) {
        const uint8_t level = uint8_t(255 - i * 255 / (entries - 1));
        table.push_back(RGBQuad(level, level, level));
    }
    page.SetColorTable(0, entries, table.data());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int index = (255 - scan.Row(y)[3 * x]) * (entries - 1) / 255;
            if (format == TPixelFormat::Indexed8)
                page.Row(y)[x] = uint8_t(index);
            else
                page.Row(y)[x / 2] = uint8_t(x % 2 ? (page.Row(y)[x / 2] & 0xF0) | index : (page.Row(y)[x / 2] & 0x0F) | index << 4);
        }
}

TEST(ResampleSimd, GreyIndexedPagesSummedOnceGiveTheExactBytes) {
    // Grey pages left in their indexed format take the one-channel passes;
    // the exact loops convert the page to Rgb24 and sum all three channels.
    TBitmap grey8, grey4, bilevel;
    MakeGreyIndexedPage(grey8, 157, 221, 21, TPixelFormat::Indexed8);
    MakeGreyIndexedPage(grey4, 157, 221, 23, TPixelFormat::Indexed4);
    {
        TBitmap scan;
        MakeScanPage(scan, 157, 221, 25);
        bilevel.CopyFrom(scan);
        bilevel.SetFormat(TPixelFormat::Indexed1);  // black and white by nearest colour
    }
    // Entries that hold their own index as level, as a min-is-black TIFF page has.
    TBitmap ownLevels;
    ownLevels.CopyFrom(grey8);
    {
        const std::vector<TRGBQuad> ramp = GreyRamp();
        ownLevels.SetColorTable(0, 256, ramp.data());
        for (int y = 0; y < ownLevels.Height(); ++y)
            for (int x = 0; x < ownLevels.Width(); ++x)
                ownLevels.Row(y)[x] = grey8.ColorTable()[grey8.Row(y)[x]].rgbBlue;
    }
    const TFilterFunction filters[] = {SplineFilter, BellFilter,     TriangleFilter, BoxFilter,
                                       HermiteFilter, Lanczos3Filter, MitchellFilter};
    const std::vector<int64_t> targets = SimdTargets();
    for (const TBitmap* page : {&grey8, &ownLevels, &grey4, &bilevel}) {
        ASSERT_TRUE(GreyTable(*page));
        for (size_t f = 0; f < std::size(filters); ++f)
            for (float width : {1.0f, 3.0f, 7.5f})
                for (const auto& size : {std::pair{61, 86}, std::pair{233, 331}}) {
                    SCOPED_TRACE(std::to_string(int(page->Format())) + " filter " + std::to_string(f) + " width " +
                                 std::to_string(width) + " to " + std::to_string(size.first));
                    TBitmap source, exact;
                    source.CopyFrom(*page);
                    Resample(source, exact, size.first, size.second, filters[f], width, TResampleMode::Exact);
                    const std::vector<uint8_t> expected = Pixels(exact);
                    for (int64_t t : targets) {
                        TForcedTarget forced(t);
                        for (TResampleMode mode : {TResampleMode::Simd, TResampleMode::Threaded}) {
                            TBitmap fast;
                            source.CopyFrom(*page);
                            Resample(source, fast, size.first, size.second, filters[f], width, mode, nullptr,
                                     TResampleSource::Unchanged);
                            EXPECT_TRUE(Pixels(fast) == expected) << SimdTargetName(t);
                        }
                    }
                }
    }
    // A colour entry anywhere in the table takes the three-channel passes.
    TBitmap tinted;
    tinted.CopyFrom(grey8);
    const TRGBQuad pink = RGBQuad(255, 200, 200);
    tinted.SetColorTable(77, 1, &pink);
    EXPECT_FALSE(GreyTable(tinted));
    TBitmap source, exact, fast;
    source.CopyFrom(tinted);
    Resample(source, exact, 61, 86, MitchellFilter, 3.0f, TResampleMode::Exact);
    source.CopyFrom(tinted);
    Resample(source, fast, 61, 86, MitchellFilter, 3.0f, TResampleMode::Threaded, nullptr, TResampleSource::Unchanged);
    EXPECT_TRUE(Pixels(fast) == Pixels(exact));
}

// A list position where the double path goes wrong: with byte tinyByte at
// list entry tiny, bigByte at entry big and 0 elsewhere, bigByte * weight is a
// float halfway point and the tiny product before it moves the exact sum off
// that point by less than half a double unit, so the double sum lands on it.
struct TTrap {
    int list;
    int tinyPixel, bigPixel;
    uint8_t tinyByte, bigByte;
};

bool HalfwayInDouble(double s) {
    uint64_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    return (bits & ((uint64_t{1} << 29) - 1)) == uint64_t{1} << 28;
}

// Searches the lists for a trap that really changes the float result when
// the double sum is rounded to float without care.
std::optional<TTrap> FindTrap(const TContributorLists& lists) {
    for (int i = 0; i < lists.Count(); ++i) {
        const auto list = lists[i];
        auto pixelOnce = [&](size_t k) {
            for (size_t m = 0; m < list.size(); ++m)
                if (m != k && list[m].pixel == list[k].pixel) return false;
            return true;
        };
        for (size_t big = 0; big < list.size(); ++big) {
            for (int bigByte : {3, 6, 12, 24, 48, 96, 192}) {
                if (!HalfwayInDouble(double(bigByte) * double(list[big].weight)) || !pixelOnce(big)) continue;
                for (size_t tiny = 0; tiny < big; ++tiny) {
                    if (!pixelOnce(tiny)) continue;
                    for (int tinyByte = 1; tinyByte < 256; ++tinyByte) {
                        float viaDouble = 0, exact = 0;
                        for (size_t k = 0; k < list.size(); ++k) {
                            const uint8_t b = k == tiny ? uint8_t(tinyByte) : k == big ? uint8_t(bigByte) : 0;
                            viaDouble = float(double(viaDouble) + double(b) * double(list[k].weight));
                            exact = Accumulate(exact, b, list[k].weight);
                        }
                        if (viaDouble != exact)
                            return TTrap{i, list[tiny].pixel, list[big].pixel, uint8_t(tinyByte), uint8_t(bigByte)};
                    }
                }
            }
        }
    }
    return std::nullopt;
}

// Spline weights near the end of its support are tiny enough (below 1e-19)
// for such traps; the sizes are ones where the search finds one, for an
// enlargement and a reduction.
struct TTrapCase {
    int sourceLength, targetLength;
    float filterWidth;
};
const TTrapCase kTrapCases[] = {{15, 17, 1.0f}, {17, 11, 3.0f}, {19, 15, 7.5f}};

// The spline's lists of a case, where FindTrap looks.
TContributorLists TrapLists(const TTrapCase& c) {
    return BuildContributorLists(c.targetLength, c.sourceLength, AxisScale(c.targetLength, c.sourceLength),
                                 SplineFilter, c.filterWidth);
}

TEST(ResampleSimd, HorizontalPassRecomputesHalfwaySumsExactly) {
    for (const TTrapCase& c : kTrapCases) {
        SCOPED_TRACE(std::to_string(c.sourceLength) + " to " + std::to_string(c.targetLength));
        const TContributorLists lists = TrapLists(c);
        const std::optional<TTrap> trap = FindTrap(lists);
        ASSERT_TRUE(trap.has_value());
        // 37 rows: two full blocks of 16 and a short one. Trap rows put the
        // trap in one channel and scanned-page bytes in the others.
        TBitmap page, source, exact;
        MakeScanPage(page, c.sourceLength, 37, 11);
        source.SetFormat(TPixelFormat::Rgb24);
        source.SetSize(c.sourceLength, 37);
        for (int y = 0; y < 37; ++y) {
            uint8_t* row = source.Row(y);
            std::memcpy(row, page.Row(y), size_t(c.sourceLength) * 3);
            if (y % 3 == 2) continue;
            const int channel = y % 3;
            for (int x = 0; x < c.sourceLength; ++x) row[3 * x + channel] = 0;
            row[3 * trap->tinyPixel + channel] = trap->tinyByte;
            row[3 * trap->bigPixel + channel] = trap->bigByte;
        }
        exact.SetFormat(TPixelFormat::Rgb24);
        exact.SetSize(c.targetLength, 37);
        HorizontalRowsExact(source, exact, lists, 0, 37);
        for (int64_t t : SimdTargets()) {
            TForcedTarget forced(t);
            TBitmap fast;
            fast.SetFormat(TPixelFormat::Rgb24);
            fast.SetSize(c.targetLength, 37);
            const size_t recomputed = HorizontalRowsSimd(source, fast, lists, 0, 37);
            EXPECT_GT(recomputed, 0u) << SimdTargetName(t);
            EXPECT_TRUE(Pixels(fast) == Pixels(exact)) << SimdTargetName(t);
        }
    }
}

TEST(ResampleSimd, GreyPassesRecomputeHalfwaySumsExactly) {
    // The trap levels in a grey indexed source (index = level) and in a grey
    // intermediate of one byte a pixel, against the exact loops over the
    // same levels as Rgb24.
    const std::vector<TRGBQuad> ramp = GreyRamp();
    auto toRgb = [](const TBitmap& levels) {
        TBitmap rgb;
        rgb.CopyFrom(levels);
        rgb.SetFormat(TPixelFormat::Rgb24);
        return Pixels(rgb);
    };
    for (const TTrapCase& c : kTrapCases) {
        SCOPED_TRACE(std::to_string(c.sourceLength) + " to " + std::to_string(c.targetLength));
        const TContributorLists lists = TrapLists(c);
        const std::optional<TTrap> trap = FindTrap(lists);
        ASSERT_TRUE(trap.has_value());
        TBitmap page;
        MakeScanPage(page, 29, 37, 17);
        // Horizontal: 37 rows of source length, every other row a trap row.
        TBitmap source;
        source.SetFormat(TPixelFormat::Indexed8);
        source.SetSize(c.sourceLength, 37);
        source.SetColorTable(0, 256, ramp.data());
        for (int y = 0; y < 37; ++y)
            for (int x = 0; x < c.sourceLength; ++x)
                source.Row(y)[x] = y % 2 ? page.Row(y)[3 * (x % 29)]
                                         : x == trap->tinyPixel ? trap->tinyByte : x == trap->bigPixel ? trap->bigByte : 0;
        TBitmap rgbSource, exactWork;
        rgbSource.CopyFrom(source);
        rgbSource.SetFormat(TPixelFormat::Rgb24);
        exactWork.SetFormat(TPixelFormat::Rgb24);
        exactWork.SetSize(c.targetLength, 37);
        HorizontalRowsExact(rgbSource, exactWork, lists, 0, 37);
        // Vertical: 29 columns of source length, every other column a trap column.
        TBitmap work;
        work.SetFormat(TPixelFormat::Indexed8);
        work.SetSize(29, c.sourceLength);
        work.SetColorTable(0, 256, ramp.data());
        for (int y = 0; y < c.sourceLength; ++y)
            for (int x = 0; x < 29; ++x)
                work.Row(y)[x] = x % 2 ? page.Row(y % 37)[3 * x]
                                       : y == trap->tinyPixel ? trap->tinyByte : y == trap->bigPixel ? trap->bigByte : 0;
        TBitmap rgbWork, exactTarget;
        rgbWork.CopyFrom(work);
        rgbWork.SetFormat(TPixelFormat::Rgb24);
        exactTarget.SetFormat(TPixelFormat::Rgb24);
        exactTarget.SetSize(29, c.targetLength);
        VerticalRowsExact(rgbWork, exactTarget, lists, 0, c.targetLength);
        for (int64_t t : SimdTargets()) {
            TForcedTarget forced(t);
            TBitmap fastWork;
            fastWork.AllocateForOverwrite(TPixelFormat::Indexed8, c.targetLength, 37);
            fastWork.SetColorTable(0, 256, ramp.data());
            EXPECT_GT(HorizontalRowsSimd(source, fastWork, lists, 0, 37), 0u) << SimdTargetName(t);
            EXPECT_TRUE(toRgb(fastWork) == Pixels(exactWork)) << SimdTargetName(t);
            TBitmap fastTarget;
            fastTarget.SetFormat(TPixelFormat::Rgb24);
            fastTarget.SetSize(29, c.targetLength);
            EXPECT_GT(VerticalRowsSimd(work, fastTarget, lists, 0, c.targetLength), 0u) << SimdTargetName(t);
            EXPECT_TRUE(Pixels(fastTarget) == Pixels(exactTarget)) << SimdTargetName(t);
        }
    }
}

TEST(ResampleSimd, VerticalPassRecomputesHalfwaySumsExactly) {
    for (const TTrapCase& c : kTrapCases) {
        SCOPED_TRACE(std::to_string(c.sourceLength) + " to " + std::to_string(c.targetLength));
        const TContributorLists lists = TrapLists(c);
        const std::optional<TTrap> trap = FindTrap(lists);
        ASSERT_TRUE(trap.has_value());
        // 29 pixels = 87 bytes a row: full vectors and a tail. Every other byte
        // column holds the trap, the others scanned-page bytes.
        const int width = 29;
        TBitmap page, work;
        MakeScanPage(page, width, c.sourceLength, 13);
        work.SetFormat(TPixelFormat::Rgb24);
        work.SetSize(width, c.sourceLength);
        for (int y = 0; y < c.sourceLength; ++y) {
            uint8_t* row = work.Row(y);
            std::memcpy(row, page.Row(y), size_t(width) * 3);
            for (int b = 0; b < 3 * width; b += 2)
                row[b] = y == trap->tinyPixel ? trap->tinyByte : y == trap->bigPixel ? trap->bigByte : 0;
        }
        TBitmap exact;
        exact.SetFormat(TPixelFormat::Rgb24);
        exact.SetSize(width, c.targetLength);
        VerticalRowsExact(work, exact, lists, 0, c.targetLength);
        for (int64_t t : SimdTargets()) {
            TForcedTarget forced(t);
            TBitmap fast;
            fast.SetFormat(TPixelFormat::Rgb24);
            fast.SetSize(width, c.targetLength);
            const size_t recomputed = VerticalRowsSimd(work, fast, lists, 0, c.targetLength);
            EXPECT_GT(recomputed, 0u) << SimdTargetName(t);
            EXPECT_TRUE(Pixels(fast) == Pixels(exact)) << SimdTargetName(t);
        }
    }
}

// A list whose sums need 56 bits: more than a double holds, so on processors
// with fused multiply-adds they are summed fused in float. Over a flat 58 the
// first step gives 13 - 2^-20 and the exact second sum stays below the
// halfway point to 13: the result truncates to 12. A product rounded to float
// first would round up to 13. (Weights found by a search for such a pair.)
float Skewed(float x) {
    if (x == 0.0f) return 0x1.cb08d2p-3f;
    if (x == -1.0f) return 0x1.1a7b96p-27f;
    return 0.0f;
}

TEST(ResampleSimd, FusedSumsBeyondDoubleGiveTheExactBytes) {
    const int length = 40;
    const TContributorLists lists = BuildContributorLists(length, length, AxisScale(length, length), Skewed, 1.0f);
    for (int i = 0; i < lists.Count(); ++i) {
        ASSERT_TRUE(SumsExactInExtended(lists[i]));
        ASSERT_FALSE(SumsExactInDouble(lists[i]));
    }
    float unfused = 0;
    for (const TContributor& c : lists[4]) unfused = unfused + 58.0f * c.weight;
    ASSERT_EQ(ToByte(unfused), 13);

    // Flat 58 with a scanned page in every third row and column.
    TBitmap page, source;
    MakeScanPage(page, length, 37, 41);
    source.SetFormat(TPixelFormat::Rgb24);
    source.SetSize(length, 37);
    for (int y = 0; y < 37; ++y)
        for (int b = 0; b < 3 * length; ++b) source.Row(y)[b] = (y % 3 == 1 || b % 9 < 3) ? page.Row(y)[b] : 58;
    TBitmap across, down;
    across.SetFormat(TPixelFormat::Rgb24);
    across.SetSize(length, 37);
    HorizontalRowsExact(source, across, lists, 0, 37);
    TBitmap turned;  // the same pixels with rows and columns swapped, for the vertical pass
    turned.SetFormat(TPixelFormat::Rgb24);
    turned.SetSize(37, length);
    for (int y = 0; y < 37; ++y)
        for (int x = 0; x < length; ++x) std::memcpy(turned.Row(x) + 3 * y, source.Row(y) + 3 * x, 3);
    down.SetFormat(TPixelFormat::Rgb24);
    down.SetSize(37, length);
    VerticalRowsExact(turned, down, lists, 0, length);
    EXPECT_EQ(across.Row(0)[3 * 4], 12);
    EXPECT_EQ(down.Row(4)[0], 12);
    for (int64_t t : SimdTargets()) {
        TForcedTarget forced(t);
        TBitmap fastAcross, fastDown;
        fastAcross.SetFormat(TPixelFormat::Rgb24);
        fastAcross.SetSize(length, 37);
        HorizontalRowsSimd(source, fastAcross, lists, 0, 37);
        EXPECT_TRUE(Pixels(fastAcross) == Pixels(across)) << SimdTargetName(t);
        fastDown.SetFormat(TPixelFormat::Rgb24);
        fastDown.SetSize(37, length);
        VerticalRowsSimd(turned, fastDown, lists, 0, length);
        EXPECT_TRUE(Pixels(fastDown) == Pixels(down)) << SimdTargetName(t);
    }
}

// Sums below the float normal range round where the halfway test on the
// double's low bits does not look; those lanes go to long double too. Each
// pixel weighs 1, its neighbours 2^-140: where a pixel is 0 its sum is
// subnormal.
float Minute(float x) {
    if (x == 0.0f) return 1.0f;
    if (x == 1.0f || x == -1.0f) return 0x1p-140f;
    return 0.0f;
}

TEST(ResampleSimd, SumsBelowTheNormalRangeAreRecomputed) {
    TBitmap page;
    MakeScanPage(page, 41, 23, 3);
    for (int y = 0; y < 23; ++y)
        for (int x = 1; x < 41; x += 4) std::memset(page.Row(y) + 3 * x, 0, 3);
    TBitmap source, exact;
    source.CopyFrom(page);
    Resample(source, exact, 41, 23, Minute, 1.0f, TResampleMode::Exact);
    for (int64_t t : SimdTargets()) {
        TForcedTarget forced(t);
        TBitmap again, result;
        again.CopyFrom(page);
        size_t recomputed = 0;
        Resample(again, result, 41, 23, Minute, 1.0f, TResampleMode::Simd, &recomputed);
        EXPECT_GT(recomputed, 0u) << SimdTargetName(t);
        EXPECT_TRUE(Pixels(result) == Pixels(exact)) << SimdTargetName(t);
    }
}

}  // namespace
}  // namespace corvale
