#include "imaging/Resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>

#include "imaging/ResampleKernels.h"
#include "imaging/Threads.h"
#include "platform/ScopeExit.h"
#include "platform/SysUtils.h"

namespace corvale {

namespace {

using Ext = long double;

static_assert(std::numeric_limits<Ext>::digits == 64, "the resampler needs the x87 extended type");

// Extended-precision constants, each rounded once from its exact value.
constexpr Ext kPi = 3.14159265358979323846264338327950288L;
constexpr Ext kTwoThirds = 2.0L / 3.0L;
constexpr Ext kOneSixth = 1.0L / 6.0L;
constexpr Ext kSixteenThirds = 16.0L / 3.0L;
constexpr Ext kSevenThirds = 7.0L / 3.0L;
constexpr Ext kThirtyTwoThirds = 32.0L / 3.0L;

inline float Single(Ext value) { return static_cast<float>(value); }

// a / b where b may be 0: the runtime raises instead of yielding an infinity.
Ext CheckedDivide(Ext a, Ext b) {
    if (b == 0) {
        if (a == 0 || std::isnan(a)) throw EInvalidOp();
        throw EZeroDivide();
    }
    return a / b;
}

// An extended value that must become a 32-bit index; out of range is the
// runtime's invalid operation.
int64_t ToIndex(Ext value) {
    if (!(value >= Ext(std::numeric_limits<int32_t>::min()) && value <= Ext(std::numeric_limits<int32_t>::max())))
        throw EInvalidOp();
    return static_cast<int64_t>(value);
}

// Brings j inside 0 .. length-1: one reflection (the left edge mirrors about
// pixel 0, the right edge repeats the last pixel), then clamping for windows
// wider than a short source.
int ReflectIndex(int64_t j, int64_t length) {
    if (j < 0)
        j = -j;
    else if (j >= length)
        j = 2 * length - 1 - j;
    return static_cast<int>(std::clamp<int64_t>(j, 0, length - 1));
}

using resample_kernels::Accumulate;
using resample_kernels::ToByte;

}  // namespace

namespace resample_kernels {

void HorizontalRowsExact(const TBitmap& source, TBitmap& work, const TContributorLists& lists, int first, int last) {
    const int count = lists.Count();
    const bool rgb = source.Format() == TPixelFormat::Rgb24;
    std::vector<uint8_t> expanded(rgb ? 0 : size_t(source.Width()) * 3);
    for (int k = first; k < last; ++k) {
        const uint8_t* src = source.Row(k);
        if (!rgb) {
            source.ReadRowAsRgb24(k, expanded.data());
            src = expanded.data();
        }
        uint8_t* dst = work.Row(k);
        for (int i = 0; i < count; ++i) {
            float b = 0, g = 0, r = 0;
            for (const TContributor& c : lists[i]) {
                const uint8_t* p = src + 3 * size_t(c.pixel);
                b = Accumulate(b, p[0], c.weight);
                g = Accumulate(g, p[1], c.weight);
                r = Accumulate(r, p[2], c.weight);
            }
            dst[3 * i] = ToByte(b);
            dst[3 * i + 1] = ToByte(g);
            dst[3 * i + 2] = ToByte(r);
        }
    }
}

// Each pixel still sums its contributors in list order; walking whole rows
// instead of columns only changes the order in which independent pixels are
// finished.
void VerticalRowsExact(const TBitmap& work, TBitmap& target, const TContributorLists& lists, int first, int last) {
    const size_t bytes = size_t(work.Width()) * 3;
    const uint8_t* base = work.Row(0);
    const ptrdiff_t step = work.RowStep();
    std::vector<float> acc(bytes);
    for (int i = first; i < last; ++i) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        for (const TContributor& c : lists[i]) {
            const uint8_t* src = base + ptrdiff_t(c.pixel) * step;
            for (size_t x = 0; x < bytes; ++x) acc[x] = Accumulate(acc[x], src[x], c.weight);
        }
        uint8_t* dst = target.Row(i);
        for (size_t x = 0; x < bytes; ++x) dst[x] = ToByte(acc[x]);
    }
}

bool GreyTable(const TBitmap& raster) {
    if (!IsIndexed(raster.Format())) return false;
    for (const TRGBQuad& q : raster.ColorTable())
        if (q.rgbBlue != q.rgbGreen || q.rgbBlue != q.rgbRed) return false;
    return true;
}

}  // namespace resample_kernels

namespace {

// Runs part(first, last) over 0 .. total-1 in one part a thread, on as many
// threads as the budget allows (one when not threaded). Every pixel is
// computed alone, so the split cannot change a byte. The failure of the
// lowest failing part is raised once every part started has ended.
template <typename Part>
void RunSplit(int total, unsigned threads, Part part) {
    const unsigned parts = std::min<unsigned>(BudgetThreads(threads), std::max(1, total / 64));
    if (parts <= 1) {
        part(0, total);
        return;
    }
    auto bound = [&](size_t t) { return int(int64_t(total) * int64_t(t) / parts); };
    ParallelFor(parts, parts, [&](size_t t, unsigned) { part(bound(t), bound(t + 1)); });
}

// The vertical pass of work into target, summing in SIMD or in the exact
// loops; answers the pixel channels the SIMD loops handed to long double.
size_t VerticalPass(const TBitmap& work, TBitmap& target, int height, int newHeight, TFilterFunction filter,
                    float filterWidth, unsigned threads, bool simd) {
    const TContributorLists lists =
        BuildContributorLists(newHeight, height, AxisScale(newHeight, height), filter, filterWidth);
    std::atomic<size_t> recomputed{0};
    RunSplit(newHeight, threads, [&](int first, int last) {
        if (simd)
            recomputed += resample_kernels::VerticalRowsSimd(work, target, lists, first, last);
        else
            resample_kernels::VerticalRowsExact(work, target, lists, first, last);
    });
    return recomputed;
}

// A target whose pixels are left as allocated becomes white, as sizing it
// would have made it, when the guard's frame is left by an exception.
auto WhiteOnFailure(TBitmap& target, bool active) {
    return TScopeExit([&target, active, unwinding = std::uncaught_exceptions()] {
        if (active && std::uncaught_exceptions() > unwinding) std::memset(target.Bits(), 0xFF, target.BitsSize());
    });
}

}  // namespace

// ---- filters -------------------------------------------------------------------

float Sinc(float x) {
    if (x == 0.0f) return 1.0f;
    const float y = Single(Ext(x) * kPi);
    return Single(std::sin(Ext(y)) / Ext(y));
}

float BoxFilter(float x) { return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f; }

float TriangleFilter(float x) {
    const float t = std::fabs(x);
    if (t < 1.0f) return Single(1.0L - Ext(t));
    return 0.0f;
}

float HermiteFilter(float x) {
    const Ext t = std::fabs(x);
    if (t < 1.0L) return Single(t * t * (2.0L * t - 3.0L) + 1.0L);
    return 0.0f;
}

float BellFilter(float x) {
    const float t = std::fabs(x);
    if (t < 0.5f) return Single(0.75L - Ext(t) * Ext(t));
    if (t < 1.5f) {
        const Ext u = Single(Ext(t) - 1.5L);
        return Single(0.5L * u * u);
    }
    return 0.0f;
}

float SplineFilter(float x) {
    const float t = std::fabs(x);
    if (t < 1.0f) {
        const Ext q = Single(Ext(t) * Ext(t));
        return Single(0.5L * q * Ext(t) - q + kTwoThirds);
    }
    if (t < 2.0f) {
        const Ext u = Single(2.0L - Ext(t));
        return Single(u * u * kOneSixth * u);
    }
    return 0.0f;
}

float Lanczos3Filter(float x) {
    const float t = std::fabs(x);
    if (t < 3.0f) {
        const float a = Sinc(t);
        const float b = Sinc(Single(Ext(t) / 3.0L));
        return Single(Ext(b) * Ext(a));
    }
    return 0.0f;
}

float MitchellFilter(float x) {
    const Ext t = std::fabs(x);
    const Ext q = Single(t * t);
    if (t < 1.0L) {
        const Ext u = Single(7.0L * t * q - 12.0L * q + kSixteenThirds);
        return Single(u / 6.0L);
    }
    if (t < 2.0L) {
        const Ext u = Single(-kSevenThirds * t * q + 12.0L * q - 20.0L * t + kThirtyTwoThirds);
        return Single(u / 6.0L);
    }
    return 0.0f;
}

// ---- contributor lists -----------------------------------------------------------

float AxisScale(int newLength, int oldLength) {
    if (oldLength == 1) return Single(Ext(newLength));
    return Single(Ext(newLength - 1) / Ext(oldLength - 1));
}

TContributorLists BuildContributorLists(int targetLength, int sourceLength, float scale, TFilterFunction filter,
                                        float filterWidth) {
    float supportWidth = filterWidth, filterScale = 1.0f;
    if (scale < 1.0f) {
        supportWidth = Single(CheckedDivide(filterWidth, scale));
        filterScale = Single(CheckedDivide(1.0L, scale));
    }
    TContributorLists lists;
    try {
        lists.FStart.reserve(size_t(std::max(targetLength, 0)) + 1);
        for (int i = 0; i < targetLength; ++i) {
            const float centre = Single(Ext(i) / Ext(scale));
            const int64_t left = ToIndex(std::floor(Ext(centre) - Ext(supportWidth)));
            const int64_t right = ToIndex(std::ceil(Ext(centre) + Ext(supportWidth)));
            for (int64_t j = left; j <= right; ++j) {
                const float arg = Single((Ext(centre) - Ext(j)) / Ext(filterScale));
                const float weight = Single(Ext(filter(arg)) / Ext(filterScale));
                if (weight == 0.0f) continue;
                lists.FItems.push_back({ReflectIndex(j, sourceLength), weight});
            }
            lists.FStart.push_back(lists.FItems.size());
        }
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    return lists;
}

// ---- Resample ----------------------------------------------------------------------

void Resample(TBitmap& source, TBitmap& target, int newWidth, int newHeight, TFilterFunction filter,
              float filterWidth, TResampleMode mode, size_t* recomputed, TResampleSource sourceUse,
              unsigned threads) {
    const int width = source.Width(), height = source.Height();
    // A target without pixels yet can take its final format first: sizing and
    // then converting would give the same white raster through a second buffer.
    // Its pixels are all computed, so they are not made white first; a failure
    // leaves them white, as sizing would have.
    const bool fresh = width >= 1 && height >= 1 && newWidth >= 1 && newHeight >= 1 && target.BitsSize() == 0;
    if (fresh) {
        target.SetFormat(TPixelFormat::Rgb24);
        target.SetSizeForOverwrite(newWidth, newHeight, false);
    } else {
        target.SetWidth(newWidth);
        target.SetHeight(newHeight);
    }
    const auto whiten = WhiteOnFailure(target, fresh);
    if (width < 1 || height < 1) return;
    // A zero-sized target has no pixel to compute: it stays empty.
    if (newWidth < 1 || newHeight < 1) return;

    // Exact and Simd run on the calling thread alone.
    if (mode != TResampleMode::Threaded) threads = 1;
    const bool simd = mode != TResampleMode::Exact;
    // A grey page left in its indexed format is summed one channel deep: the
    // intermediate holds one grey byte a pixel.
    const bool grey = simd && sourceUse == TResampleSource::Unchanged && resample_kernels::GreyTable(source);
    // Released on every path with this frame. The horizontal pass writes
    // every pixel of it and nothing reads its padding.
    TBitmap work;
    work.AllocateForOverwrite(grey ? TPixelFormat::Indexed8 : TPixelFormat::Rgb24, newWidth, height, false);
    const float xScale = AxisScale(newWidth, width);
    if (sourceUse == TResampleSource::ConvertToRgb24) source.SetFormat(TPixelFormat::Rgb24, threads);
    target.SetFormat(TPixelFormat::Rgb24);

    std::atomic<size_t> recomputedChannels{0};
    try {
        {
            const TContributorLists lists = BuildContributorLists(newWidth, width, xScale, filter, filterWidth);
            RunSplit(height, threads, [&](int first, int last) {
                if (simd)
                    recomputedChannels += resample_kernels::HorizontalRowsSimd(source, work, lists, first, last);
                else
                    resample_kernels::HorizontalRowsExact(source, work, lists, first, last);
            });
        }
        recomputedChannels += VerticalPass(work, target, height, newHeight, filter, filterWidth, threads, simd);
        if (fresh) target.WhitenPadding();
        if (recomputed) *recomputed = recomputedChannels;
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}

// ---- TStreamedResample ---------------------------------------------------------------

TStreamedResample::TStreamedResample(const TBitmap& shape, int width, int height, int newWidth, int newHeight,
                                     TFilterFunction filter, float filterWidth, unsigned threads)
    : FHeight(height),
      FNewWidth(newWidth),
      FNewHeight(newHeight),
      FThreads(threads),
      FFilter(filter),
      FFilterWidth(filterWidth) {
    // As Resample decides for a source left unchanged.
    const bool grey = resample_kernels::GreyTable(shape);
    try {
        FWork.AllocateForOverwrite(grey ? TPixelFormat::Indexed8 : TPixelFormat::Rgb24, newWidth, height, false);
        FLists = BuildContributorLists(newWidth, width, AxisScale(newWidth, width), filter, filterWidth);
        FExactness = resample_kernels::ListExactness(FLists);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}

void TStreamedResample::AddRows(const TBitmap& band, int rows, int first) {
    try {
        resample_kernels::HorizontalRowsSimd(band, FWork, FLists, 0, rows, first, &FExactness);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}

void TStreamedResample::Finish(TBitmap& target) {
    FLists = TContributorLists();
    FExactness = {};
    target.Clear();
    target.SetFormat(TPixelFormat::Rgb24);
    target.SetSizeForOverwrite(FNewWidth, FNewHeight, false);
    const auto whiten = WhiteOnFailure(target, true);
    try {
        VerticalPass(FWork, target, FHeight, FNewHeight, FFilter, FFilterWidth, FThreads, true);
        target.WhitenPadding();
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    FWork.Clear();
}

}  // namespace corvale
