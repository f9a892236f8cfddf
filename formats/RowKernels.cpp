#include "formats/RowKernels.h"

#include <array>
#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CORVALE_ROW_KERNELS_SSSE3 1
#endif

namespace corvale {

void UndoByteDifferencesPlain(uint8_t* row, size_t bytes, size_t stride) {
    for (size_t i = stride; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
}

void SwapOuterBytesPlain(const uint8_t* source, uint8_t* target, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i, source += 3, target += 3) {
        const uint8_t first = source[0];
        target[0] = source[2];
        target[1] = source[1];
        target[2] = first;
    }
}

#ifdef CORVALE_ROW_KERNELS_SSSE3
namespace {

// Running sums of 16 bytes at a time: adding the vector shifted by stride,
// 2 * stride, 4 * stride, ... sums each byte with every byte of its channel
// before it in the vector; the last byte of each channel in the previous
// vector then carries the sums in.
template <int Stride>
__attribute__((target("ssse3"))) size_t UndoVectors(uint8_t* row, size_t bytes) {
    alignas(16) uint8_t pick[16];
    for (int i = 0; i < 16; ++i) pick[i] = static_cast<uint8_t>(16 - Stride + i % Stride);
    const __m128i carryLanes = _mm_load_si128(reinterpret_cast<const __m128i*>(pick));
    // The first pixel stays as it is: its sums start from zero.
    __m128i carry = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        x = _mm_add_epi8(x, _mm_slli_si128(x, Stride));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * Stride));
        if constexpr (4 * Stride < 16) x = _mm_add_epi8(x, _mm_slli_si128(x, 4 * Stride));
        if constexpr (8 * Stride < 16) x = _mm_add_epi8(x, _mm_slli_si128(x, 8 * Stride));
        x = _mm_add_epi8(x, _mm_shuffle_epi8(carry, carryLanes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), x);
        carry = x;
    }
    return i;
}

// Four pixels a step: 16 bytes are read and 16 written, of which the first 12
// are the four pixels; the next step's store overwrites the other 4. The
// loop stops while a full 16 bytes are still left, so nothing beyond the
// last pixel is read or written.
__attribute__((target("ssse3"))) size_t SwapVectors(const uint8_t* source, uint8_t* target, size_t pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    size_t i = 0;
    for (; 3 * i + 16 <= 3 * pixels; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 3 * i), _mm_shuffle_epi8(x, order));
    }
    return i;
}

bool ProcessorHasSsse3() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3");
}

}  // namespace
#endif

namespace {

std::atomic<bool>& Vectorised() {
#ifdef CORVALE_ROW_KERNELS_SSSE3
    static std::atomic<bool> on{ProcessorHasSsse3()};
#else
    static std::atomic<bool> on{false};
#endif
    return on;
}

}  // namespace

bool RowKernelsVectorised() { return Vectorised().load(std::memory_order_relaxed); }

void SetRowKernelsVectorised(bool on) {
#ifdef CORVALE_ROW_KERNELS_SSSE3
    Vectorised().store(on && ProcessorHasSsse3());
#else
    (void)on;
#endif
}

void UndoByteDifferences(uint8_t* row, size_t bytes, size_t stride) {
    if (bytes <= stride) return;
#ifdef CORVALE_ROW_KERNELS_SSSE3
    if (RowKernelsVectorised()) {
        size_t done = 0;
        switch (stride) {
            case 1: done = UndoVectors<1>(row, bytes); break;
            case 2: done = UndoVectors<2>(row, bytes); break;
            case 3: done = UndoVectors<3>(row, bytes); break;
            case 4: done = UndoVectors<4>(row, bytes); break;
            default: break;
        }
        if (done > 0) {
            // The rest continues from the sums before it.
            for (size_t i = done; i < bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
            return;
        }
    }
#endif
    UndoByteDifferencesPlain(row, bytes, stride);
}

void SwapOuterBytes(const uint8_t* source, uint8_t* target, size_t pixels) {
#ifdef CORVALE_ROW_KERNELS_SSSE3
    if (RowKernelsVectorised()) {
        const size_t done = SwapVectors(source, target, pixels);
        SwapOuterBytesPlain(source + 3 * done, target + 3 * done, pixels - done);
        return;
    }
#endif
    SwapOuterBytesPlain(source, target, pixels);
}

void ReverseBitsOfBytes(uint8_t* bytes, size_t count) {
    static const auto table = [] {
        std::array<uint8_t, 256> t{};
        for (unsigned v = 0; v < 256; ++v) {
            unsigned r = 0;
            for (int b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
            t[v] = uint8_t(r);
        }
        return t;
    }();
    for (size_t i = 0; i < count; ++i) bytes[i] = table[bytes[i]];
}

}  // namespace corvale
