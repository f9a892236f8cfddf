// Pixels (or samples) of fewer than eight bits packed in a row, the first in
// the most significant bits: pixel 0 of a 1-bit row is bit 7 of byte 0, pixel
// 1 of a 4-bit row the low nibble of byte 0. Widths of 1, 2, 4 and 8 bits
// never straddle a byte; other widths (TIFF's 3- or 12-bit samples) may, and
// are walked bit by bit. Inline, for the rows loops of the readers and the
// resampler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvale {

namespace packed_pixels {
inline unsigned ReadBits(const uint8_t* row, size_t x, unsigned bits) {
    uint64_t bit = uint64_t(x) * bits;
    unsigned v = 0;
    for (unsigned k = 0; k < bits; ++k, ++bit) v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
    return v;
}
inline void WriteBits(uint8_t* row, size_t x, unsigned bits, unsigned v) {
    uint64_t bit = uint64_t(x) * bits;
    for (unsigned k = bits; k-- > 0; ++bit) {
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit & 7));
        row[bit >> 3] = static_cast<uint8_t>(((v >> k) & 1u) ? row[bit >> 3] | mask : row[bit >> 3] & ~mask);
    }
}
}  // namespace packed_pixels

// Pixel x of a row of Bits-bit pixels (1 to 16 bits).
template <unsigned Bits>
inline unsigned PackedPixel(const uint8_t* row, size_t x) {
    static_assert(Bits >= 1 && Bits <= 16);
    if constexpr (8 % Bits == 0) {
        constexpr unsigned perByte = 8 / Bits;
        const unsigned shift = 8 - Bits - Bits * unsigned(x % perByte);
        return (row[x / perByte] >> shift) & ((1u << Bits) - 1);
    } else {
        return packed_pixels::ReadBits(row, x, Bits);
    }
}

// Sets pixel x of a row of Bits-bit pixels to the low Bits bits of v; the
// other pixels of its bytes keep their bits.
template <unsigned Bits>
inline void SetPackedPixel(uint8_t* row, size_t x, unsigned v) {
    static_assert(Bits >= 1 && Bits <= 16);
    if constexpr (8 % Bits == 0) {
        constexpr unsigned perByte = 8 / Bits;
        constexpr unsigned ones = (1u << Bits) - 1;
        const unsigned shift = 8 - Bits - Bits * unsigned(x % perByte);
        uint8_t& byte = row[x / perByte];
        byte = static_cast<uint8_t>((byte & ~(ones << shift)) | ((v & ones) << shift));
    } else {
        packed_pixels::WriteBits(row, x, Bits, v);
    }
}

// The same for a width known only at run time.
inline unsigned PackedPixel(const uint8_t* row, size_t x, unsigned bits) {
    switch (bits) {
        case 1: return PackedPixel<1>(row, x);
        case 2: return PackedPixel<2>(row, x);
        case 4: return PackedPixel<4>(row, x);
        case 8: return row[x];
        default: return packed_pixels::ReadBits(row, x, bits);
    }
}
inline void SetPackedPixel(uint8_t* row, size_t x, unsigned bits, unsigned v) {
    switch (bits) {
        case 1: SetPackedPixel<1>(row, x, v); break;
        case 2: SetPackedPixel<2>(row, x, v); break;
        case 4: SetPackedPixel<4>(row, x, v); break;
        case 8: row[x] = static_cast<uint8_t>(v); break;
        default: packed_pixels::WriteBits(row, x, bits, v); break;
    }
}

}  // namespace corvale
