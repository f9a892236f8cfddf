// Pixel loops of the resampler: the exact long double form and the SIMD form
// that gives the same bytes, shared by Resample.cpp and ResampleSimd.cpp.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/Resample.h"

namespace corvale::resample_kernels {

// acc + byte * weight rounded to single, the product and sum in extended.
inline float Accumulate(float acc, uint8_t byte, float weight) {
    return static_cast<float>(static_cast<long double>(acc) +
                              static_cast<long double>(byte) * static_cast<long double>(weight));
}

inline uint8_t ToByte(float acc) {
    if (acc >= 255.0f) return 255;
    if (acc > 0.0f) return static_cast<uint8_t>(acc);  // truncation, not rounding
    return 0;
}

// Work buffers of the SIMD loops, aligned for the widest vector.
struct TFreeBytes {
    void operator()(uint8_t* p) const { std::free(p); }
};
using TAlignedBytes = std::unique_ptr<uint8_t[], TFreeBytes>;

inline TAlignedBytes AlignedBytes(size_t bytes) {
    constexpr size_t kAlignment = 64;
    void* p = std::aligned_alloc(kAlignment, (bytes / kAlignment + 1) * kAlignment);
    if (!p) throw std::bad_alloc();
    return TAlignedBytes(static_cast<uint8_t*>(p));
}

// The exact passes over rows [first, last): source row k to intermediate row
// k, and intermediate columns to target rows. A source of another format than
// Rgb24 is read row by row as ReadRowAsRgb24 gives it, which is what
// converting it to Rgb24 would give.
void HorizontalRowsExact(const TBitmap& source, TBitmap& work, const TContributorLists& lists, int first, int last);
void VerticalRowsExact(const TBitmap& work, TBitmap& target, const TContributorLists& lists, int first, int last);

// True when every sum the list forms is exact in double, so that rounding the
// double sum to float cannot differ from rounding the extended one. Every byte
// times a weight w = f * 2^e (0.5 <= |f| < 1, 24-bit f) is a multiple of
// 2^(e - 24); float roundings of sums of such values stay multiples of the
// smallest of them, and every partial sum stays below 255 times the sum of
// the |w| (with room for the float roundings). A multiple of 2^low below 2^high
// fits the 53-bit significand when high - low <= 53.
// The same test for a significand of any width: 53 bits for double, 64 for
// the extended type.
inline bool SumsExactIn(std::span<const TContributor> list, int significandBits) {
    long double total = 0;
    int low = 0;
    bool first = true;
    for (const TContributor& c : list) {
        int e = 0;
        std::frexp(c.weight, &e);
        low = first ? e - 24 : std::min(low, e - 24);
        first = false;
        total += std::fabs(static_cast<long double>(c.weight));
    }
    if (first) return true;
    const long double bound = 255.0L * total * (1.0L + static_cast<long double>(list.size() + 1) * 0x1p-22L);
    int high = 0;
    std::frexp(bound, &high);  // bound < 2^high
    return high - low <= significandBits;
}

inline bool SumsExactInDouble(std::span<const TContributor> list) { return SumsExactIn(list, 53); }

// True when every sum the list forms is exact in extended precision. The
// extended evaluation then rounds each exact sum once, to float, which is
// what a fused multiply-add in float does.
inline bool SumsExactInExtended(std::span<const TContributor> list) { return SumsExactIn(list, 64); }

inline TListExactness ExactnessOf(std::span<const TContributor> list) {
    return {SumsExactInDouble(list), SumsExactInExtended(list)};
}

// ExactnessOf each list, in list order.
std::vector<TListExactness> ListExactness(const TContributorLists& lists);

// SIMD passes over rows [first, last), same bytes as the exact loops. The sum
// acc + byte * weight is formed in double (the product is exact there) and
// rounded to float; that equals the extended-precision rounding unless the
// double sum lies exactly halfway between two floats or below the float normal
// range, and only pixels that met such a sum are recomputed in long double.
// Lists whose sums are all exact in double skip that watch.
// They return the number of recomputed pixel channels of their rows.
// An Indexed8 work raster holds grey levels, one byte a pixel: the horizontal
// pass then reads an indexed source whose table is grey (GreyTable), and the
// vertical pass writes each level as blue, green and red.
// The horizontal pass writes source row k to intermediate row k + shift.
// exactness, when given, is ListExactness(lists), worked out once for a
// caller that passes few rows at a time.
size_t HorizontalRowsSimd(const TBitmap& source, TBitmap& work, const TContributorLists& lists, int first,
                          int last, int shift = 0, const std::vector<TListExactness>* exactness = nullptr);
size_t VerticalRowsSimd(const TBitmap& work, TBitmap& target, const TContributorLists& lists, int first, int last);

// Whether every colour of an indexed raster is grey (blue = green = red),
// entries missing from its table (black) included.
bool GreyTable(const TBitmap& raster);

// The instruction sets the SIMD passes were built for and this processor runs,
// best first, and a way to force one (0 goes back to the best).
std::vector<int64_t> SimdTargets();
void ForceSimdTarget(int64_t target);
int64_t ActiveSimdTarget();
const char* SimdTargetName(int64_t target);

}  // namespace corvale::resample_kernels
