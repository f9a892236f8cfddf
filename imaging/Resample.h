// Separable two-pass filtered resize and its seven filter functions.
//
// The arithmetic is fixed down to each rounding: expressions are evaluated in
// long double (x87 extended) and rounded to float exactly where a value is
// stored as single, because those roundings decide the output bytes.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Threads.h"

namespace corvale {

// A filter: one single-precision argument, one single-precision weight.
using TFilterFunction = float (*)(float);

float SplineFilter(float x);    // cubic B-spline, zero from |x| >= 2
float BellFilter(float x);      // zero from |x| >= 1.5
float TriangleFilter(float x);  // zero from |x| >= 1
float BoxFilter(float x);       // 1 on (-0.5, 0.5], else 0
float HermiteFilter(float x);   // zero from |x| >= 1
float Lanczos3Filter(float x);  // zero from |x| >= 3
float MitchellFilter(float x);  // B = C = 1/3, zero from |x| >= 2
float Sinc(float x);

// One source pixel (already brought inside the source) and its weight.
struct TContributor {
    int pixel;
    float weight;
    friend bool operator==(const TContributor&, const TContributor&) = default;
};

// The contributor lists of every target position along one axis, in one block.
class TContributorLists {
public:
    int Count() const { return static_cast<int>(FStart.size()) - 1; }
    std::span<const TContributor> operator[](int i) const {
        return {FItems.data() + FStart[size_t(i)], FStart[size_t(i) + 1] - FStart[size_t(i)]};
    }

private:
    friend TContributorLists BuildContributorLists(int, int, float, TFilterFunction, float);
    std::vector<TContributor> FItems;
    std::vector<size_t> FStart{0};
};

// Corner-aligned scale of one axis: (newLength - 1) / (oldLength - 1), or
// newLength for a one-pixel source.
float AxisScale(int newLength, int oldLength);

// Lists for target positions 0 .. targetLength-1 over a source of sourceLength
// pixels. Weights are not normalised. A scale of 0 (a target of one pixel
// from a longer source) raises EZeroDivide.
TContributorLists BuildContributorLists(int targetLength, int sourceLength, float scale, TFilterFunction filter,
                                        float filterWidth);

// Exact runs the long double pixel loops on the calling thread; Simd runs the
// SIMD loops, which give the same bytes, on the calling thread; Threaded runs
// the SIMD loops with the rows of each pass split across the threads of a
// budget (see imaging/Threads.h).
enum class TResampleMode { Exact, Simd, Threaded };

// What becomes of the source: ConvertToRgb24 converts it in place, as the
// resampler always has; Unchanged reads its rows as Rgb24 one at a time and
// leaves it as it was, which spares a caller that drops the source afterwards
// a full-size Rgb24 copy of an indexed page.
enum class TResampleSource { ConvertToRgb24, Unchanged };

// Resizes source into target (Rgb24, newWidth x newHeight). An empty source,
// or a target width or height below 1, leaves the target sized and nothing
// converted. recomputed, when given, receives how many pixel channels the
// SIMD loops handed to long double. threads is the Threaded mode's budget
// (kEveryProcessor: all of them); the bytes do not depend on it.
void Resample(TBitmap& source, TBitmap& target, int newWidth, int newHeight, TFilterFunction filter,
              float filterWidth, TResampleMode mode = TResampleMode::Threaded, size_t* recomputed = nullptr,
              TResampleSource sourceUse = TResampleSource::ConvertToRgb24, unsigned threads = kEveryProcessor);

namespace resample_kernels {
// Which of a list's sums are exact in double and in extended precision:
// what each instruction set needs to choose how it sums the list.
struct TListExactness {
    bool Double, Extended;
};
}  // namespace resample_kernels

// Resample in the Threaded mode with the source Unchanged, for a source that
// arrives a band of rows at a time: the same bytes, without the source ever
// being whole. Only the intermediate raster is full-size.
class TStreamedResample {
public:
    // For a source of shape's format and colour table, width x height (both
    // at least 1), to newWidth x newHeight (both at least 1), its vertical
    // pass on a budget of threads. Raises what Resample raises before its
    // first pass.
    TStreamedResample(const TBitmap& shape, int width, int height, int newWidth, int newHeight,
                      TFilterFunction filter, float filterWidth, unsigned threads = kEveryProcessor);
    // The horizontal pass of source rows first .. first + rows - 1, held in
    // band's rows 0 .. rows - 1 (band of the shape's format and table).
    // Threads may add different rows at the same time.
    void AddRows(const TBitmap& band, int rows, int first);
    // Once every row was added: the vertical pass, threaded, into target,
    // which becomes Rgb24 newWidth x newHeight. Raises what Resample's
    // vertical pass raises; the horizontal lists are released first.
    void Finish(TBitmap& target);

private:
    int FHeight, FNewWidth, FNewHeight;
    unsigned FThreads;
    TFilterFunction FFilter;
    float FFilterWidth;
    TBitmap FWork;
    TContributorLists FLists;
    std::vector<resample_kernels::TListExactness> FExactness;
};

}  // namespace corvale
