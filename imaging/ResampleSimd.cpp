// SIMD pixel loops of the resampler, compiled once per instruction set and
// chosen at run time.
//
// Each accumulation step forms s = double(acc) + double(byte) * double(weight).
// The product of a byte and a float is exact in double and the sum is rounded
// once to double; rounding s to float then gives what rounding the exact sum
// to float gives, and so what the extended-precision evaluation gives, unless
// s is exactly halfway between two floats (its 29 low significand bits are
// 1 followed by 28 zeros: the sum may have been rounded onto the halfway
// point) or below the float normal range (where the halfway points sit
// elsewhere). Lanes that ever meet such an s are recomputed in long double.
// Multiplication and addition stay separate instructions (the build forbids
// contraction into fused multiply-adds).
//
// Where the processor has fused multiply-adds, a list whose sums are all exact
// in extended precision is summed in float instead: the fused step rounds the
// exact acc + byte * weight once to float, which is what the extended
// evaluation does when its sum is exact, and twice as many lanes fit a vector.

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/ResampleSimd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#include <cfloat>
#include <cstring>
#include <span>
#include <type_traits>

#include "imaging/ResampleKernels.h"
#include "imaging/PackedPixels.h"

HWY_BEFORE_NAMESPACE();
namespace corvale::resample_kernels {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DD = hn::ScalableTag<double>;
using DF = hn::Rebind<float, DD>;
using DI = hn::Rebind<int32_t, DD>;
using DB = hn::Rebind<uint8_t, DD>;
using DU = hn::RebindToUnsigned<DD>;
using VD = hn::Vec<DD>;
using MD = hn::Mask<DD>;

// One accumulation step on a vector of lanes; when Watch, flags the lanes
// whose double sum may round differently from the extended one.
template <bool Watch>
HWY_INLINE VD Step(VD acc, VD byte, VD weight, MD& doubtful) {
    const DD dd;
    const DU du;
    const DF df;
    const VD product = hn::Mul(byte, weight);
    const VD s = hn::Add(acc, product);
    if constexpr (!Watch) return hn::PromoteTo(dd, hn::DemoteTo(df, s));
    const auto low = hn::And(hn::BitCast(du, s), hn::Set(du, (uint64_t{1} << 29) - 1));
    const MD halfway = hn::RebindMask(dd, hn::Eq(low, hn::Set(du, uint64_t{1} << 28)));
    // A halfway s that is the exact sum rounds as the exact sum does. The sum
    // is exact when s - acc and s - product give back the other term (for the
    // larger term that difference is exact, the Fast2Sum argument).
    const MD exact = hn::And(hn::Eq(hn::Sub(s, acc), product), hn::Eq(hn::Sub(s, product), acc));
    const MD subnormal = hn::And(hn::Lt(hn::Abs(s), hn::Set(dd, double(FLT_MIN))), hn::Ne(s, hn::Zero(dd)));
    doubtful = hn::Or(doubtful, hn::Or(hn::AndNot(exact, halfway), subnormal));
    return hn::PromoteTo(dd, hn::DemoteTo(df, s));
}

// acc (a float held in double) to bytes: clamped to 0 .. 255, then truncated.
HWY_INLINE void StoreBytes(VD acc, uint8_t* out) {
    const DD dd;
    const VD clamped = hn::Min(hn::Max(acc, hn::Zero(dd)), hn::Set(dd, 255.0));
    hn::StoreU(hn::DemoteTo(DB(), hn::DemoteTo(DI(), clamped)), DB(), out);
}

// How the sums of one contributor list are formed: in double with the watch
// for doubtful lanes, in double without it, or fused in float.
enum class TSums : uint8_t { Watched, Double, Fused };

TSums SumsOf(TListExactness exact) {
#if HWY_NATIVE_FMA
    if (exact.Extended) return TSums::Fused;
#endif
    return exact.Double ? TSums::Double : TSums::Watched;
}

TSums SumsOf(std::span<const TContributor> list) { return SumsOf(ExactnessOf(list)); }

// Float lanes of the fused sums.
template <class DFx>
HWY_INLINE hn::Vec<DFx> LoadBytesAsFloat(DFx df, const uint8_t* p) {
    const hn::Rebind<int32_t, DFx> di;
    return hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(hn::Rebind<uint8_t, DFx>(), p)));
}

template <class DFx>
HWY_INLINE void StoreFloatBytes(DFx df, hn::Vec<DFx> acc, uint8_t* out) {
    const hn::Vec<DFx> clamped = hn::Min(hn::Max(acc, hn::Zero(df)), hn::Set(df, 255.0f));
    const hn::Rebind<uint8_t, DFx> d8;
    hn::StoreU(hn::DemoteTo(d8, hn::ConvertTo(hn::Rebind<int32_t, DFx>(), clamped)), d8, out);
}

// Horizontal pass. Lanes are adjacent rows: they share each column's
// contributor list. A block of 16 rows is first turned so that the 16 bytes of
// one byte position (pixel and channel) of the block's rows lie side by side,
// and the results are turned back into rows.
constexpr size_t kBlockRows = 16;

// Transposes 16 rows of 16 bytes: in[k] + offset holds row k; row r of the
// result goes to out[r] + offset. Four rounds of the same interleave do it.
HWY_INLINE void TransposeTile(const uint8_t* const* in, size_t inOffset, uint8_t* const* out, size_t outOffset,
                              size_t outRows) {
#if HWY_TARGET == HWY_SCALAR
    for (size_t r = 0; r < outRows; ++r)
        for (size_t k = 0; k < 16; ++k) out[r][outOffset + k] = in[k][inOffset + r];
#else
    const hn::Full128<uint8_t> d8;
    using V = hn::Vec<decltype(d8)>;
    V v[16];
    for (size_t k = 0; k < 16; ++k) v[k] = hn::LoadU(d8, in[k] + inOffset);
    for (int round = 0; round < 4; ++round) {
        V t[16];
        for (size_t k = 0; k < 8; ++k) {
            t[2 * k] = hn::InterleaveLower(d8, v[k], v[k + 8]);
            t[2 * k + 1] = hn::InterleaveUpper(d8, v[k], v[k + 8]);
        }
        for (size_t k = 0; k < 16; ++k) v[k] = t[k];
    }
    for (size_t r = 0; r < outRows; ++r) hn::StoreU(v[r], d8, out[r] + outOffset);
#endif
}

// Decided again for every instruction set this file is compiled for.
#undef CORVALE_PAIRED_TILES
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET <= HWY_AVX2
#define CORVALE_PAIRED_TILES 1
// Two tiles side by side in 32-byte vectors: the interleaves work on each
// 16-byte half apart, so one round turns both.
using DPair = hn::CappedTag<uint8_t, 32>;
using VPair = hn::Vec<DPair>;

HWY_INLINE void TransposePairs(VPair* v) {
    const DPair d;
    for (int round = 0; round < 4; ++round) {
        VPair t[16];
        for (size_t k = 0; k < 8; ++k) {
            t[2 * k] = hn::InterleaveLower(d, v[k], v[k + 8]);
            t[2 * k + 1] = hn::InterleaveUpper(d, v[k], v[k + 8]);
        }
        for (size_t k = 0; k < 16; ++k) v[k] = t[k];
    }
}
#endif

// rows[r] (r < 16) to turned[b * 16 + r] for b < bytes.
void TurnRows(const uint8_t* const* rows, size_t bytes, uint8_t* turned) {
    size_t b = 0;
#ifdef CORVALE_PAIRED_TILES
    {
        const DPair d;
        const hn::Full128<uint8_t> d16;
        for (; b + 32 <= bytes; b += 32) {
            VPair v[16];
            for (size_t k = 0; k < 16; ++k) v[k] = hn::LoadU(d, rows[k] + b);
            TransposePairs(v);
            // Half h of row r: the turned bytes of position b + 16 h + r.
            for (size_t r = 0; r < 16; ++r) {
                hn::StoreU(hn::LowerHalf(d16, v[r]), d16, turned + (b + r) * kBlockRows);
                hn::StoreU(hn::UpperHalf(d16, v[r]), d16, turned + (b + 16 + r) * kBlockRows);
            }
        }
    }
#endif
    for (; b + 16 <= bytes; b += 16) {
        uint8_t* out[16];
        for (size_t k = 0; k < 16; ++k) out[k] = turned + (b + k) * kBlockRows;
        TransposeTile(rows, b, out, 0, 16);
    }
    for (; b < bytes; ++b)
        for (size_t r = 0; r < kBlockRows; ++r) turned[b * kBlockRows + r] = rows[r][b];
}

// turned[b * 16 + r] back to rows[r] for r < rowCount.
void UnturnRows(const uint8_t* turned, size_t bytes, uint8_t* const* rows, size_t rowCount) {
    size_t b = 0;
#ifdef CORVALE_PAIRED_TILES
    {
        const DPair d;
        const hn::Full128<uint8_t> d16;
        for (; b + 32 <= bytes; b += 32) {
            VPair v[16];
            for (size_t k = 0; k < 16; ++k)
                v[k] = hn::Combine(d, hn::LoadU(d16, turned + (b + 16 + k) * kBlockRows),
                                   hn::LoadU(d16, turned + (b + k) * kBlockRows));
            TransposePairs(v);
            for (size_t r = 0; r < rowCount; ++r) hn::StoreU(v[r], d, rows[r] + b);
        }
    }
#endif
    for (; b + 16 <= bytes; b += 16) {
        const uint8_t* in[16];
        for (size_t k = 0; k < 16; ++k) in[k] = turned + (b + k) * kBlockRows;
        TransposeTile(in, 0, rows, b, rowCount);
    }
    for (; b < bytes; ++b)
        for (size_t r = 0; r < rowCount; ++r) rows[r][b] = turned[b * kBlockRows + r];
}

HWY_INLINE VD LoadBytes(const uint8_t* p) { return hn::PromoteTo(DD(), hn::PromoteTo(DI(), hn::LoadU(DB(), p))); }

// One target column of a turned block: lanes first .. first + 2N - 1 of each
// channel, written to out[channel * 16 + lane]. When Watch, a lane whose sum
// the double evaluation may round otherwise than the extended one is marked
// in doubtful0 (the first N lanes) or doubtful1 (the next N), for the caller
// to redo.
template <bool Watch>
HWY_INLINE void SumColumn(std::span<const TContributor> list, const uint8_t* turned, size_t first, uint8_t* out,
                          MD& doubtful0, MD& doubtful1) {
    const DD dd;
    const size_t N = hn::Lanes(dd);
    VD b0 = hn::Zero(dd), b1 = b0, g0 = b0, g1 = b0, r0 = b0, r1 = b0;
    for (const TContributor& c : list) {
        const VD w = hn::Set(dd, double(c.weight));
        const uint8_t* p = turned + size_t(c.pixel) * 3 * kBlockRows + first;
        b0 = Step<Watch>(b0, LoadBytes(p), w, doubtful0);
        b1 = Step<Watch>(b1, LoadBytes(p + N), w, doubtful1);
        g0 = Step<Watch>(g0, LoadBytes(p + kBlockRows), w, doubtful0);
        g1 = Step<Watch>(g1, LoadBytes(p + kBlockRows + N), w, doubtful1);
        r0 = Step<Watch>(r0, LoadBytes(p + 2 * kBlockRows), w, doubtful0);
        r1 = Step<Watch>(r1, LoadBytes(p + 2 * kBlockRows + N), w, doubtful1);
    }
    StoreBytes(b0, out + first);
    StoreBytes(b1, out + first + N);
    StoreBytes(g0, out + kBlockRows + first);
    StoreBytes(g1, out + kBlockRows + first + N);
    StoreBytes(r0, out + 2 * kBlockRows + first);
    StoreBytes(r1, out + 2 * kBlockRows + first + N);
}

// The grey form: when blue, green and red of every pixel of the block are
// equal, their sums are the same operations on the same numbers, so one
// channel is summed and written to all three.
template <bool Watch>
HWY_INLINE void SumGreyColumn(std::span<const TContributor> list, const uint8_t* turned, size_t first, uint8_t* out,
                              MD& doubtful0, MD& doubtful1) {
    const DD dd;
    const size_t N = hn::Lanes(dd);
    VD v0 = hn::Zero(dd), v1 = v0;
    for (const TContributor& c : list) {
        const VD w = hn::Set(dd, double(c.weight));
        const uint8_t* p = turned + size_t(c.pixel) * 3 * kBlockRows + first;
        v0 = Step<Watch>(v0, LoadBytes(p), w, doubtful0);
        v1 = Step<Watch>(v1, LoadBytes(p + N), w, doubtful1);
    }
    for (size_t ch = 0; ch < 3; ++ch) {
        StoreBytes(v0, out + ch * kBlockRows + first);
        StoreBytes(v1, out + ch * kBlockRows + first + N);
    }
}

// The fused forms of SumColumn and SumGreyColumn, for every lane of the block.
using DFB = hn::CappedTag<float, kBlockRows>;

HWY_INLINE void SumColumnFused(std::span<const TContributor> list, const uint8_t* turned, uint8_t* out) {
    const DFB df;
    const size_t N = hn::Lanes(df);
    for (size_t lane0 = 0; lane0 < kBlockRows; lane0 += N) {
        auto b = hn::Zero(df), g = b, r = b;
        for (const TContributor& c : list) {
            const auto w = hn::Set(df, c.weight);
            const uint8_t* p = turned + size_t(c.pixel) * 3 * kBlockRows + lane0;
            b = hn::MulAdd(LoadBytesAsFloat(df, p), w, b);
            g = hn::MulAdd(LoadBytesAsFloat(df, p + kBlockRows), w, g);
            r = hn::MulAdd(LoadBytesAsFloat(df, p + 2 * kBlockRows), w, r);
        }
        StoreFloatBytes(df, b, out + lane0);
        StoreFloatBytes(df, g, out + kBlockRows + lane0);
        StoreFloatBytes(df, r, out + 2 * kBlockRows + lane0);
    }
}

// stride: the distance in turned between the lanes of two pixels; the sum
// goes to copies channels of out.
HWY_INLINE void SumGreyFused(std::span<const TContributor> list, const uint8_t* turned, size_t stride, uint8_t* out,
                             size_t copies) {
    const DFB df;
    const size_t N = hn::Lanes(df);
    for (size_t lane0 = 0; lane0 < kBlockRows; lane0 += N) {
        auto v = hn::Zero(df);
        for (const TContributor& c : list)
            v = hn::MulAdd(LoadBytesAsFloat(df, turned + size_t(c.pixel) * stride + lane0), hn::Set(df, c.weight), v);
        for (size_t ch = 0; ch < copies; ++ch) StoreFloatBytes(df, v, out + ch * kBlockRows + lane0);
    }
}

// Whether every pixel of a turned block has equal blue, green and red.
bool GreyBlock(const uint8_t* turned, size_t pixels) {
#if HWY_TARGET == HWY_SCALAR
    for (size_t i = 0; i < pixels * 3 * kBlockRows; i += 3 * kBlockRows)
        if (std::memcmp(turned + i, turned + i + kBlockRows, kBlockRows) != 0 ||
            std::memcmp(turned + i, turned + i + 2 * kBlockRows, kBlockRows) != 0)
            return false;
    return true;
#else
    const hn::Full128<uint8_t> d8;
    auto differ = hn::Zero(d8);
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = turned + i * 3 * kBlockRows;
        const auto b = hn::LoadU(d8, p);
        differ = hn::Or(differ, hn::Or(hn::Xor(b, hn::LoadU(d8, p + kBlockRows)),
                                       hn::Xor(b, hn::LoadU(d8, p + 2 * kBlockRows))));
    }
    return hn::AllTrue(d8, hn::Eq(differ, hn::Zero(d8)));
#endif
}

// One channel of a grey block turned as TurnRows turns rows of one byte a
// pixel: lanes first .. first + 2N - 1 of pixel p lie at turned[p * 16 + lane].
template <bool Watch>
HWY_INLINE void SumGreyLevels(std::span<const TContributor> list, const uint8_t* turned, size_t first, uint8_t* out,
                              MD& doubtful0, MD& doubtful1) {
    const DD dd;
    const size_t N = hn::Lanes(dd);
    VD v0 = hn::Zero(dd), v1 = v0;
    for (const TContributor& c : list) {
        const VD w = hn::Set(dd, double(c.weight));
        const uint8_t* p = turned + size_t(c.pixel) * kBlockRows + first;
        v0 = Step<Watch>(v0, LoadBytes(p), w, doubtful0);
        v1 = Step<Watch>(v1, LoadBytes(p + N), w, doubtful1);
    }
    StoreBytes(v0, out + first);
    StoreBytes(v1, out + first + N);
}

// The grey level of every pixel of row y of an indexed source whose table is
// grey: the blue of its entry, as ReadRowAsRgb24 would give it three times.
// bilevel, for a one-bit source: the eight levels of each byte value, first
// pixel in the lowest byte.
void ReadGreyRow(const TBitmap& source, int y, const uint8_t* levels, const uint64_t* bilevel, uint8_t* out) {
    const uint8_t* row = source.Row(y);
    const int width = source.Width();
    switch (source.Format()) {
        case TPixelFormat::Indexed1: {
            int x = 0;
            for (; x + 8 <= width; x += 8) std::memcpy(out + x, &bilevel[row[x >> 3]], 8);
            for (; x < width; ++x) out[x] = levels[PackedPixel<1>(row, size_t(x))];
            break;
        }
        case TPixelFormat::Indexed4:
            for (int x = 0; x < width; ++x) out[x] = levels[PackedPixel<4>(row, size_t(x))];
            break;
        default:
            for (int x = 0; x < width; ++x) out[x] = levels[row[x]];
            break;
    }
}

// The row that stands in for the rows past the end of a short last block of
// the horizontal passes: zeros, read but never written out.
TAlignedBytes ZeroRow(size_t bytes) {
    auto zeros = AlignedBytes(bytes + 16);
    std::fill_n(zeros.get(), bytes + 16, uint8_t{0});
    return zeros;
}

// For each contributor list, how its sums are formed.
std::vector<TSums> SumsOfLists(const TContributorLists& lists, const std::vector<TListExactness>* exactness) {
    std::vector<TSums> sums(static_cast<size_t>(lists.Count()));
    for (int i = 0; i < lists.Count(); ++i)
        sums[size_t(i)] = exactness ? SumsOf((*exactness)[size_t(i)]) : SumsOf(lists[i]);
    return sums;
}

// The horizontal pass of a grey indexed source into a grey intermediate of
// one byte a pixel: the three channels of every pixel would be the same sums
// of the same numbers, so one is summed. recomputed counts pixel channels of
// the Rgb24 result, three a pixel.
size_t HorizontalGreyRows(const TBitmap& source, TBitmap& work, const TContributorLists& lists, int first, int last,
                          int shift, const std::vector<TListExactness>* exactness) {
    const DD dd;
    const size_t N = hn::Lanes(dd);
    const size_t inBytes = size_t(source.Width());
    const int count = lists.Count();
    const size_t outBytes = size_t(count);
    uint8_t levels[256] = {};
    const std::vector<TRGBQuad>& table = source.ColorTable();
    for (size_t i = 0; i < 256 && i < table.size(); ++i) levels[i] = table[i].rgbBlue;
    // Rows of an Indexed8 source whose entries hold their own index as level
    // are read where they are.
    bool ownLevels = source.Format() == TPixelFormat::Indexed8;
    for (size_t i = 0; i < 256 && ownLevels; ++i) ownLevels = levels[i] == i;
    uint64_t bilevel[256];
    if (source.Format() == TPixelFormat::Indexed1)
        for (unsigned v = 0; v < 256; ++v) {
            uint8_t eight[8];
            const uint8_t byte = static_cast<uint8_t>(v);
            for (unsigned k = 0; k < 8; ++k) eight[k] = levels[PackedPixel<1>(&byte, k)];
            std::memcpy(&bilevel[v], eight, 8);
        }
    auto expanded = AlignedBytes(inBytes * kBlockRows);
    auto turned = AlignedBytes(inBytes * kBlockRows + 64);
    auto results = AlignedBytes(outBytes * kBlockRows + 64);
    const auto zeros = ZeroRow(inBytes);
    const std::vector<TSums> sums = SumsOfLists(lists, exactness);
    size_t recomputed = 0;

    for (int k0 = first; k0 < last; k0 += int(kBlockRows)) {
        const size_t rows = std::min<size_t>(kBlockRows, size_t(last - k0));
        const uint8_t* in[kBlockRows];
        uint8_t* out[kBlockRows];
        for (size_t r = 0; r < kBlockRows; ++r) {
            in[r] = zeros.get();
            out[r] = nullptr;
            if (r < rows) {
                if (ownLevels) {
                    in[r] = source.Row(k0 + int(r));
                } else {
                    ReadGreyRow(source, k0 + int(r), levels, bilevel, expanded.get() + r * inBytes);
                    in[r] = expanded.get() + r * inBytes;
                }
                out[r] = work.Row(k0 + int(r) + shift);
            }
        }
        TurnRows(in, inBytes, turned.get());
        for (int i = 0; i < count; ++i) {
            const auto list = lists[i];
            uint8_t* column = results.get() + size_t(i) * kBlockRows;
            if (sums[size_t(i)] == TSums::Fused) {
                SumGreyFused(list, turned.get(), kBlockRows, column, 1);
                continue;
            }
            for (size_t lane0 = 0; lane0 < kBlockRows; lane0 += 2 * N) {
                MD doubtful0 = hn::FirstN(dd, 0), doubtful1 = doubtful0;
                if (sums[size_t(i)] == TSums::Double) {
                    SumGreyLevels<false>(list, turned.get(), lane0, column, doubtful0, doubtful1);
                    continue;
                }
                SumGreyLevels<true>(list, turned.get(), lane0, column, doubtful0, doubtful1);
                if (hn::AllFalse(dd, hn::Or(doubtful0, doubtful1))) continue;
                HWY_ALIGN uint64_t flags[2 * hn::MaxLanes(DU())];
                hn::Store(hn::VecFromMask(DU(), hn::RebindMask(DU(), doubtful0)), DU(), flags);
                hn::Store(hn::VecFromMask(DU(), hn::RebindMask(DU(), doubtful1)), DU(), flags + N);
                for (size_t lane = 0; lane < 2 * N; ++lane) {
                    if (!flags[lane]) continue;
                    const size_t r = lane0 + lane;
                    float a = 0;
                    for (const TContributor& c : list) a = Accumulate(a, turned[size_t(c.pixel) * kBlockRows + r], c.weight);
                    column[r] = ToByte(a);
                    recomputed += 3;
                }
            }
        }
        UnturnRows(results.get(), outBytes, out, rows);
    }
    return recomputed;
}

size_t HorizontalRowsSimd(const TBitmap& source, TBitmap& work, const TContributorLists& lists, int first,
                          int last, int shift, const std::vector<TListExactness>* exactness) {
    if (work.Format() == TPixelFormat::Indexed8)
        return HorizontalGreyRows(source, work, lists, first, last, shift, exactness);
    const DD dd;
    const size_t N = hn::Lanes(dd);
    const size_t inBytes = size_t(source.Width()) * 3;
    const int count = lists.Count();
    const size_t outBytes = size_t(count) * 3;
    // Rows of other formats are read as Rgb24 into a block of their own.
    const bool rgb = source.Format() == TPixelFormat::Rgb24;
    auto expanded = AlignedBytes(rgb ? 1 : inBytes * kBlockRows);
    auto turned = AlignedBytes(inBytes * kBlockRows + 64);
    auto results = AlignedBytes(outBytes * kBlockRows + 64);
    // Rows past the end of a short last block read zeros and are not written.
    const auto zeros = ZeroRow(inBytes);
    const std::vector<TSums> sums = SumsOfLists(lists, exactness);
    size_t recomputed = 0;

    for (int k0 = first; k0 < last; k0 += int(kBlockRows)) {
        const size_t rows = std::min<size_t>(kBlockRows, size_t(last - k0));
        const uint8_t* in[kBlockRows];
        uint8_t* out[kBlockRows];
        for (size_t r = 0; r < kBlockRows; ++r) {
            in[r] = r < rows ? source.Row(k0 + int(r)) : zeros.get();
            out[r] = r < rows ? work.Row(k0 + int(r) + shift) : nullptr;
            if (r < rows && !rgb) {
                source.ReadRowAsRgb24(k0 + int(r), expanded.get() + r * inBytes);
                in[r] = expanded.get() + r * inBytes;
            }
        }
        TurnRows(in, inBytes, turned.get());
        const bool grey = GreyBlock(turned.get(), size_t(source.Width()));
        for (int i = 0; i < count; ++i) {
            const auto list = lists[i];
            uint8_t* column = results.get() + size_t(i) * 3 * kBlockRows;
            if (sums[size_t(i)] == TSums::Fused) {
                if (grey)
                    SumGreyFused(list, turned.get(), 3 * kBlockRows, column, 3);
                else
                    SumColumnFused(list, turned.get(), column);
                continue;
            }
            for (size_t lane0 = 0; lane0 < kBlockRows; lane0 += 2 * N) {
                MD doubtful0 = hn::FirstN(dd, 0), doubtful1 = doubtful0;
                if (sums[size_t(i)] == TSums::Double) {
                    if (grey)
                        SumGreyColumn<false>(list, turned.get(), lane0, column, doubtful0, doubtful1);
                    else
                        SumColumn<false>(list, turned.get(), lane0, column, doubtful0, doubtful1);
                    continue;
                }
                if (grey)
                    SumGreyColumn<true>(list, turned.get(), lane0, column, doubtful0, doubtful1);
                else
                    SumColumn<true>(list, turned.get(), lane0, column, doubtful0, doubtful1);
                if (hn::AllFalse(dd, hn::Or(doubtful0, doubtful1))) continue;
                HWY_ALIGN uint64_t flags[2 * hn::MaxLanes(DU())];
                hn::Store(hn::VecFromMask(DU(), hn::RebindMask(DU(), doubtful0)), DU(), flags);
                hn::Store(hn::VecFromMask(DU(), hn::RebindMask(DU(), doubtful1)), DU(), flags + N);
                for (size_t lane = 0; lane < 2 * N; ++lane) {
                    if (!flags[lane]) continue;
                    const size_t r = lane0 + lane;
                    for (size_t ch = 0; ch < 3; ++ch) {
                        float a = 0;
                        for (const TContributor& c : list)
                            a = Accumulate(a, turned[(size_t(c.pixel) * 3 + ch) * kBlockRows + r], c.weight);
                        column[ch * kBlockRows + r] = ToByte(a);
                        ++recomputed;
                    }
                }
            }
        }
        UnturnRows(results.get(), outBytes, out, rows);
    }
    return recomputed;
}

// Vertical pass. Lanes are adjacent bytes of a row; the rows of one target
// row's contributors are reached by adding RowStep.
constexpr size_t kByteVectors = 4;

// The long double sum of one byte position of a target row.
HWY_NOINLINE uint8_t ExactByte(std::span<const TContributor> list, const uint8_t* column, ptrdiff_t step) {
    float a = 0;
    for (const TContributor& c : list) a = Accumulate(a, column[ptrdiff_t(c.pixel) * step], c.weight);
    return ToByte(a);
}

template <bool Watch>
void VerticalRow(std::span<const TContributor> list, const uint8_t* base, ptrdiff_t step, size_t bytes, uint8_t* dst,
                 size_t& recomputed) {
    const DD dd;
    const size_t N = hn::Lanes(dd);
    auto redo = [&](size_t x, size_t n) {
        for (size_t b = x; b < x + n; ++b) dst[b] = ExactByte(list, base + b, step);
        recomputed += n;
    };
    size_t x = 0;
    for (; x + kByteVectors * N <= bytes; x += kByteVectors * N) {
        VD acc[kByteVectors];
        MD doubtful = hn::FirstN(dd, 0);
        for (auto& a : acc) a = hn::Zero(dd);
        for (const TContributor& c : list) {
            const VD w = hn::Set(dd, double(c.weight));
            const uint8_t* src = base + ptrdiff_t(c.pixel) * step + ptrdiff_t(x);
            for (size_t u = 0; u < kByteVectors; ++u) acc[u] = Step<Watch>(acc[u], LoadBytes(src + u * N), w, doubtful);
        }
        for (size_t u = 0; u < kByteVectors; ++u) StoreBytes(acc[u], dst + x + u * N);
        if (Watch && !hn::AllFalse(dd, doubtful)) redo(x, kByteVectors * N);
    }
    for (; x + N <= bytes; x += N) {
        VD acc = hn::Zero(dd);
        MD doubtful = hn::FirstN(dd, 0);
        for (const TContributor& c : list)
            acc = Step<Watch>(acc, LoadBytes(base + ptrdiff_t(c.pixel) * step + ptrdiff_t(x)),
                              hn::Set(dd, double(c.weight)), doubtful);
        StoreBytes(acc, dst + x);
        if (Watch && !hn::AllFalse(dd, doubtful)) redo(x, N);
    }
    // The last bytes of a row, fewer than a vector, take the exact loop.
    for (; x < bytes; ++x) dst[x] = ExactByte(list, base + x, step);
}

// VerticalRow for a list summed fused in float.
void VerticalRowFused(std::span<const TContributor> list, const uint8_t* base, ptrdiff_t step, size_t bytes,
                      uint8_t* dst) {
    const hn::ScalableTag<float> df;
    const size_t N = hn::Lanes(df);
    size_t x = 0;
    for (; x + kByteVectors * N <= bytes; x += kByteVectors * N) {
        hn::Vec<decltype(df)> acc[kByteVectors];
        for (auto& a : acc) a = hn::Zero(df);
        for (const TContributor& c : list) {
            const auto w = hn::Set(df, c.weight);
            const uint8_t* src = base + ptrdiff_t(c.pixel) * step + ptrdiff_t(x);
            for (size_t u = 0; u < kByteVectors; ++u) acc[u] = hn::MulAdd(LoadBytesAsFloat(df, src + u * N), w, acc[u]);
        }
        for (size_t u = 0; u < kByteVectors; ++u) StoreFloatBytes(df, acc[u], dst + x + u * N);
    }
    for (; x + N <= bytes; x += N) {
        auto acc = hn::Zero(df);
        for (const TContributor& c : list)
            acc = hn::MulAdd(LoadBytesAsFloat(df, base + ptrdiff_t(c.pixel) * step + ptrdiff_t(x)),
                             hn::Set(df, c.weight), acc);
        StoreFloatBytes(df, acc, dst + x);
    }
    // The last bytes of a row, fewer than a vector, are summed in a vector of
    // their own: lanes are independent, and the ones past the row sum zeros.
    if (x < bytes) {
        const size_t rest = bytes - x;
        HWY_ALIGN uint8_t in[hn::MaxLanes(df)] = {};
        HWY_ALIGN uint8_t out[hn::MaxLanes(df)];
        auto acc = hn::Zero(df);
        for (const TContributor& c : list) {
            std::memcpy(in, base + ptrdiff_t(c.pixel) * step + ptrdiff_t(x), rest);
            acc = hn::MulAdd(LoadBytesAsFloat(df, in), hn::Set(df, c.weight), acc);
        }
        StoreFloatBytes(df, acc, out);
        std::memcpy(dst + x, out, rest);
    }
}

size_t VerticalRowsSimd(const TBitmap& work, TBitmap& target, const TContributorLists& lists, int first, int last) {
    // A grey intermediate is summed once a pixel and written three times.
    const bool grey = work.Format() == TPixelFormat::Indexed8;
    const size_t bytes = size_t(work.Width()) * (grey ? 1 : 3);
    const uint8_t* base = work.Row(0);
    const ptrdiff_t step = work.RowStep();
    std::vector<uint8_t> levels(grey ? bytes : 0);
    size_t recomputed = 0;
    for (int i = first; i < last; ++i) {
        const auto list = lists[i];
        uint8_t* dst = grey ? levels.data() : target.Row(i);
        switch (SumsOf(list)) {
            case TSums::Fused: VerticalRowFused(list, base, step, bytes, dst); break;
            case TSums::Double: VerticalRow<false>(list, base, step, bytes, dst, recomputed); break;
            case TSums::Watched: VerticalRow<true>(list, base, step, bytes, dst, recomputed); break;
        }
        if (grey) {
            uint8_t* out = target.Row(i);
            for (size_t x = 0; x < bytes; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = levels[x];
        }
    }
    return grey ? 3 * recomputed : recomputed;
}

int64_t CompiledTarget() { return HWY_TARGET; }

}  // namespace HWY_NAMESPACE
}  // namespace corvale::resample_kernels
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace corvale::resample_kernels {

// The loops compiled for each instruction set, best first, and what each
// needs of the processor.
namespace {

using THorizontal = size_t (*)(const TBitmap&, TBitmap&, const TContributorLists&, int, int, int,
                               const std::vector<TListExactness>*);
using TVertical = size_t (*)(const TBitmap&, TBitmap&, const TContributorLists&, int, int);

struct TKernelSet {
    int64_t Target;
    const char* Name;
    bool (*Runs)();
    THorizontal Horizontal;
    TVertical Vertical;
    int64_t (*Compiled)();
};

// What the processor offers, and the system saves (the vector registers of
// AVX and AVX-512 count only when it does).
struct TCpu {
    bool Sse2 = false, Ssse3 = false, Sse41 = false, Sse42 = false, Pclmul = false, Aes = false;
    bool Avx = false, Avx2 = false, Bmi = false, Bmi2 = false, Fma = false, F16c = false;
    bool Avx512f = false, Avx512vl = false, Avx512dq = false, Avx512bw = false;
};

TCpu DetectCpu() {
    TCpu cpu;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return cpu;
    auto bit = [](unsigned word, int n) { return ((word >> n) & 1u) != 0; };
    cpu.Sse2 = bit(d, 26);
    cpu.Pclmul = bit(c, 1);
    cpu.Ssse3 = bit(c, 9);
    cpu.Fma = bit(c, 12);
    cpu.Sse41 = bit(c, 19);
    cpu.Sse42 = bit(c, 20);
    cpu.Aes = bit(c, 25);
    cpu.F16c = bit(c, 29);
    uint64_t saved = 0;
    if (bit(c, 27)) {  // the system uses XSAVE: ask it which registers it saves
        unsigned low = 0, high = 0;
        __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        saved = (uint64_t(high) << 32) | low;
    }
    const bool avxSaved = (saved & 0x6) == 0x6, avx512Saved = (saved & 0xE6) == 0xE6;
    cpu.Avx = bit(c, 28) && avxSaved;
    cpu.Fma = cpu.Fma && avxSaved;
    cpu.F16c = cpu.F16c && avxSaved;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        cpu.Bmi = bit(b, 3);
        cpu.Avx2 = bit(b, 5) && avxSaved;
        cpu.Bmi2 = bit(b, 8);
        cpu.Avx512f = bit(b, 16) && avx512Saved;
        cpu.Avx512dq = bit(b, 17) && avx512Saved;
        cpu.Avx512bw = bit(b, 30) && avx512Saved;
        cpu.Avx512vl = bit(b, 31) && avx512Saved;
    }
#endif
    return cpu;
}

const TCpu& Cpu() {
    static const TCpu cpu = DetectCpu();
    return cpu;
}

// Each set needs every feature its code was compiled for.
bool RunsSsse3() { return Cpu().Sse2 && Cpu().Ssse3; }
bool RunsSse4() { return RunsSsse3() && Cpu().Sse41 && Cpu().Sse42 && Cpu().Pclmul && Cpu().Aes; }
bool RunsAvx2() {
    const TCpu& c = Cpu();
    return RunsSse4() && c.Avx && c.Avx2 && c.Bmi && c.Bmi2 && c.Fma && c.F16c;
}
bool RunsAvx3() {
    const TCpu& c = Cpu();
    return RunsAvx2() && c.Avx512f && c.Avx512vl && c.Avx512dq && c.Avx512bw;
}
bool RunsAlways() { return true; }

#define CORVALE_KERNEL_SET(TARGET, NS, NAME, RUNS) \
    TKernelSet{TARGET, NAME, RUNS, &NS::HorizontalRowsSimd, &NS::VerticalRowsSimd, &NS::CompiledTarget}

const TKernelSet kKernelSets[] = {
#if HWY_TARGETS & HWY_AVX3
    CORVALE_KERNEL_SET(HWY_AVX3, N_AVX3, "AVX3", &RunsAvx3),
#endif
#if HWY_TARGETS & HWY_AVX2
    CORVALE_KERNEL_SET(HWY_AVX2, N_AVX2, "AVX2", &RunsAvx2),
#endif
#if HWY_TARGETS & HWY_SSE4
    CORVALE_KERNEL_SET(HWY_SSE4, N_SSE4, "SSE4", &RunsSse4),
#endif
#if HWY_TARGETS & HWY_SSSE3
    CORVALE_KERNEL_SET(HWY_SSSE3, N_SSSE3, "SSSE3", &RunsSsse3),
#endif
#if HWY_TARGETS & HWY_EMU128
    CORVALE_KERNEL_SET(HWY_EMU128, N_EMU128, "EMU128", &RunsAlways),
#endif
#if HWY_TARGETS & HWY_SCALAR
    CORVALE_KERNEL_SET(HWY_SCALAR, N_SCALAR, "SCALAR", &RunsAlways),
#endif
};

#undef CORVALE_KERNEL_SET

const TKernelSet* BestKernelSet() {
    for (const TKernelSet& set : kKernelSets)
        if (set.Runs()) return &set;
    return nullptr;  // not reached: the last set runs anywhere
}

std::atomic<const TKernelSet*>& ChosenKernelSet() {
    static std::atomic<const TKernelSet*> chosen{BestKernelSet()};
    return chosen;
}

}  // namespace

size_t HorizontalRowsSimd(const TBitmap& source, TBitmap& work, const TContributorLists& lists, int first,
                          int last, int shift, const std::vector<TListExactness>* exactness) {
    return ChosenKernelSet().load(std::memory_order_relaxed)->Horizontal(source, work, lists, first, last, shift,
                                                                         exactness);
}

std::vector<TListExactness> ListExactness(const TContributorLists& lists) {
    std::vector<TListExactness> exact(static_cast<size_t>(lists.Count()));
    for (int i = 0; i < lists.Count(); ++i) exact[size_t(i)] = ExactnessOf(lists[i]);
    return exact;
}

size_t VerticalRowsSimd(const TBitmap& work, TBitmap& target, const TContributorLists& lists, int first, int last) {
    return ChosenKernelSet().load(std::memory_order_relaxed)->Vertical(work, target, lists, first, last);
}

std::vector<int64_t> SimdTargets() {
    std::vector<int64_t> targets;
    for (const TKernelSet& set : kKernelSets)
        if (set.Runs()) targets.push_back(set.Target);
    return targets;
}

void ForceSimdTarget(int64_t target) {
    const TKernelSet* chosen = BestKernelSet();
    for (const TKernelSet& set : kKernelSets)
        if (set.Target == target && set.Runs()) chosen = &set;
    ChosenKernelSet().store(chosen);
}

int64_t ActiveSimdTarget() { return ChosenKernelSet().load(std::memory_order_relaxed)->Compiled(); }

const char* SimdTargetName(int64_t target) {
    for (const TKernelSet& set : kKernelSets)
        if (set.Target == target) return set.Name;
    return "?";
}

}  // namespace corvale::resample_kernels
#endif  // HWY_ONCE
