// Packed pixels: where each width puts pixel x, and that setting one pixel
// leaves its neighbours' bits alone.
#include "imaging/PackedPixels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvale {
namespace {

template <unsigned Bits>
void SetBoth(std::vector<uint8_t>& a, std::vector<uint8_t>& b, size_t x, unsigned v) {
    SetPackedPixel<Bits>(a.data(), x, v);
    SetPackedPixel(b.data(), x, Bits, v);
}

template <unsigned Bits>
unsigned GetBoth(const std::vector<uint8_t>& row, size_t x) {
    const unsigned v = PackedPixel<Bits>(row.data(), x);
    EXPECT_EQ(PackedPixel(row.data(), x, Bits), v) << "run-time width " << Bits << ", pixel " << x;
    return v;
}

// One pixel set to all ones in a zero row, and the same pixel cleared in a
// row of ones: the bytes each must give, first pixel in the top bits.
struct TPlacement {
    unsigned bits;
    size_t x;
    std::vector<uint8_t> set;  // of a zero row of three bytes
};

template <unsigned Bits>
void CheckPlacement(const TPlacement& c) {
    std::vector<uint8_t> a(3, 0), b(3, 0);
    SetBoth<Bits>(a, b, c.x, (1u << Bits) - 1);
    EXPECT_EQ(a, c.set);
    EXPECT_EQ(b, c.set);
    EXPECT_EQ(GetBoth<Bits>(a, c.x), (1u << Bits) - 1);
    std::vector<uint8_t> cleared(3, 0xFF), clearedToo(3, 0xFF);
    SetBoth<Bits>(cleared, clearedToo, c.x, 0);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cleared[i], uint8_t(~c.set[i])) << i;
        EXPECT_EQ(clearedToo[i], uint8_t(~c.set[i])) << i;
    }
    EXPECT_EQ(GetBoth<Bits>(cleared, c.x), 0u);
}

TEST(PackedPixels, EachWidthPutsPixelXWhereTheRowFormatSays) {
    const TPlacement cases[] = {
        {1, 0, {0x80, 0, 0}},    {1, 7, {0x01, 0, 0}},    {1, 9, {0, 0x40, 0}},
        {2, 0, {0xC0, 0, 0}},    {2, 3, {0x03, 0, 0}},    {2, 5, {0, 0x30, 0}},
        {4, 0, {0xF0, 0, 0}},    {4, 1, {0x0F, 0, 0}},    {4, 4, {0, 0, 0xF0}},
        {8, 2, {0, 0, 0xFF}},
        // Widths that straddle bytes: pixel 2 of a 3-bit row is bits 6..8.
        {3, 2, {0x03, 0x80, 0}}, {3, 4, {0, 0x0E, 0}}, {3, 5, {0, 0x01, 0xC0}},
        {12, 1, {0, 0x0F, 0xFF}},
    };
    for (const TPlacement& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, pixel " + std::to_string(c.x));
        switch (c.bits) {
            case 1: CheckPlacement<1>(c); break;
            case 2: CheckPlacement<2>(c); break;
            case 3: CheckPlacement<3>(c); break;
            case 4: CheckPlacement<4>(c); break;
            case 8: CheckPlacement<8>(c); break;
            case 12: CheckPlacement<12>(c); break;
            default: FAIL();
        }
    }
}

// A row filled pixel by pixel with distinct values reads back value for
// value, whatever was in the bytes before, and only the low bits of a value
// too wide are kept.
template <unsigned Bits>
void CheckRoundTrip() {
    SCOPED_TRACE(Bits);
    const size_t count = 37;
    const unsigned ones = (1u << Bits) - 1;
    for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0xA5)}) {
        std::vector<uint8_t> a((count * Bits + 7) / 8, fill), b = a;
        for (size_t x = 0; x < count; ++x) SetBoth<Bits>(a, b, x, unsigned(x * 7 + 3) | (ones + 1));
        EXPECT_EQ(a, b);
        for (size_t x = 0; x < count; ++x) EXPECT_EQ(GetBoth<Bits>(a, x), unsigned(x * 7 + 3) & ones) << x;
    }
}

TEST(PackedPixels, ARowReadsBackWhatWasSet) {
    CheckRoundTrip<1>();
    CheckRoundTrip<2>();
    CheckRoundTrip<3>();
    CheckRoundTrip<4>();
    CheckRoundTrip<8>();
    CheckRoundTrip<12>();
}

}  // namespace
}  // namespace corvale
