/*
 * Computes CRC-32 and Adler-32 over data that may arrive in pieces. The compiler builds the byte
 * table first and derives the slicing tables from it, so nothing is set up at run time. The update
 * functions take and return the running value, so feeding pieces in order gives the same result as
 * one call; for CRC-32 the caller complements at the end, as Crc32Of does.
 */
#include "archive/ArcCrc.h"

#include <array>
#include <bit>
#include <cstring>

namespace corvale {

namespace {

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // Eight shifts push one byte through the register. For n = 128 seven plain shifts leave 1,
        // and the eighth drops that bit and leaves 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

// Eight tables derived from the first, for taking eight bytes per step:
// table k maps a byte to its CRC contribution k bytes further on.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeSlicingTables() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    t[0] = kCrc32Table;
    for (size_t k = 1; k < 8; ++k)
        for (size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ kCrc32Table[t[k - 1][i] & 0xFF];
    return t;
}

constexpr auto kSlicing = MakeSlicingTables();

}  // namespace

const uint32_t ArcCrc32Table[256] = {
#define CORVALE_CRC_ROW(i) kCrc32Table[i], kCrc32Table[i + 1], kCrc32Table[i + 2], kCrc32Table[i + 3], \
    kCrc32Table[i + 4], kCrc32Table[i + 5], kCrc32Table[i + 6], kCrc32Table[i + 7]
    CORVALE_CRC_ROW(0), CORVALE_CRC_ROW(8), CORVALE_CRC_ROW(16), CORVALE_CRC_ROW(24),
    CORVALE_CRC_ROW(32), CORVALE_CRC_ROW(40), CORVALE_CRC_ROW(48), CORVALE_CRC_ROW(56),
    CORVALE_CRC_ROW(64), CORVALE_CRC_ROW(72), CORVALE_CRC_ROW(80), CORVALE_CRC_ROW(88),
    CORVALE_CRC_ROW(96), CORVALE_CRC_ROW(104), CORVALE_CRC_ROW(112), CORVALE_CRC_ROW(120),
    CORVALE_CRC_ROW(128), CORVALE_CRC_ROW(136), CORVALE_CRC_ROW(144), CORVALE_CRC_ROW(152),
    CORVALE_CRC_ROW(160), CORVALE_CRC_ROW(168), CORVALE_CRC_ROW(176), CORVALE_CRC_ROW(184),
    CORVALE_CRC_ROW(192), CORVALE_CRC_ROW(200), CORVALE_CRC_ROW(208), CORVALE_CRC_ROW(216),
    CORVALE_CRC_ROW(224), CORVALE_CRC_ROW(232), CORVALE_CRC_ROW(240), CORVALE_CRC_ROW(248),
#undef CORVALE_CRC_ROW
};

uint32_t UpdateCrc32Bytewise(uint32_t crc, const void* data, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < count; ++i) crc = kCrc32Table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The table order below needs the first byte in the low bits of each load. Other platforms
    // take the bytewise loop for all bytes, with the same result.
    if constexpr (std::endian::native == std::endian::little) {
        while (count >= 8) {
            uint32_t one, two;
            std::memcpy(&one, p, 4);
            std::memcpy(&two, p + 4, 4);
            // The register is four bytes wide, so it only mixes into the first four bytes. The
            // first byte has seven more behind it and uses table 7; the last uses table 0.
            one ^= crc;
            crc = kSlicing[7][one & 0xFF] ^ kSlicing[6][(one >> 8) & 0xFF] ^ kSlicing[5][(one >> 16) & 0xFF] ^
                  kSlicing[4][one >> 24] ^ kSlicing[3][two & 0xFF] ^ kSlicing[2][(two >> 8) & 0xFF] ^
                  kSlicing[1][(two >> 16) & 0xFF] ^ kSlicing[0][two >> 24];
            p += 8;
            count -= 8;
        }
    }
    return UpdateCrc32Bytewise(crc, p, count);
}

uint32_t Crc32Of(const void* data, size_t count) { return ~UpdateCrc32(ArcCrc32Init, data, count); }

uint32_t UpdateAdler32(uint32_t adler, const void* data, size_t count) {
    // 5552 is the longest run whose sums cannot overflow 32 bits before the
    // modulo is taken.
    constexpr uint32_t kBase = 65521;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The low half sums the bytes and the high half sums those sums. From 1, the single byte 97
    // gives 98 in both, so 0x00620062.
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (count > 0) {
        size_t n = count < 5552 ? count : 5552;
        count -= n;
        for (size_t i = 0; i < n; ++i) {
            a += p[i];
            b += a;
        }
        p += n;
        a %= kBase;
        b %= kBase;
    }
    return (b << 16) | a;
}

}  // namespace corvale
