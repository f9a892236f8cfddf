/*
 * Checks the CRC-32 and Adler-32 routines against known values, the Bytewise variant and zlib.
 * UpdateCrc32 carries a running register from one call to the next, so data may arrive in pieces;
 * Crc32Of gives the finished value in one call.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "archive/ArcCrc.h"

namespace corvale {
namespace {

TEST(ArcCrc, KnownValuesAndSplitUpdates) {
    struct TCase {
        std::string Data;
        uint32_t Crc, Adler;
    };
    const TCase cases[] = {
        {"", 0x00000000u, 0x00000001u},
        {"a", 0xE8B7BE43u, 0x00620062u},
        {"123456789", 0xCBF43926u, 0x091E01DEu},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u, 0x5BDC0FDAu},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(Crc32Of(c.Data.data(), c.Data.size()), c.Crc) << c.Data;
        EXPECT_EQ(UpdateAdler32(ArcAdler32Init, c.Data.data(), c.Data.size()), c.Adler) << c.Data;
        // Feeding the bytes in two pieces gives the same result.
        size_t half = c.Data.size() / 2;
        // The half rounds down: "" and "a" pass an empty first piece, and "123456789" splits into
        // 4 and 5 bytes.
        uint32_t crc = UpdateCrc32(ArcCrc32Init, c.Data.data(), half);
        crc = UpdateCrc32(crc, c.Data.data() + half, c.Data.size() - half);
        // The running register is not yet inverted, so the inversion comes once, after the last
        // piece.
        EXPECT_EQ(~crc, c.Crc) << c.Data;
    }
    EXPECT_EQ(ArcCrc32Table[1], 0x77073096u);
    EXPECT_EQ(ArcCrc32Table[255], 0x2D02EF8Du);
}

TEST(ArcCrc, FastPathMatchesTheTableAtEveryLengthAndAlignment) {
    std::vector<uint8_t> data(300);
    uint32_t seed = 3;
    for (auto& b : data) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    // Starts 0 to 8 cover each alignment modulo 8, and lengths in steps of 7 run through all
    // remainders modulo 8.
    for (size_t start = 0; start < 9; ++start)
        for (size_t n = 0; n + start <= data.size(); n += 7) {
            uint32_t running = 0x12345678u ^ uint32_t(n);
            ASSERT_EQ(UpdateCrc32(running, data.data() + start, n), UpdateCrc32Bytewise(running, data.data() + start, n))
                << start << " " << n;
        }
}

TEST(ArcCrc, AgreesWithZlibOnLongInput) {
    // Long enough for the Adler-32 sums to need their periodic modulo.
    std::vector<uint8_t> data(200000);
    uint32_t seed = 7;
    for (auto& b : data) {
        seed = seed * 1664525u + 1013904223u;
        // Each byte is at least 240, so without a modulo the second Adler-32 sum would pass 32
        // bits within about 6000 bytes.
        b = static_cast<uint8_t>(seed >> 24 | 0xF0);
    }
    EXPECT_EQ(Crc32Of(data.data(), data.size()), ::crc32(0, data.data(), static_cast<uInt>(data.size())));
    EXPECT_EQ(UpdateAdler32(ArcAdler32Init, data.data(), data.size()),
              ::adler32(1, data.data(), static_cast<uInt>(data.size())));
}

}  // namespace
}  // namespace corvale
