#include "archive/ArcCrc.h"

#include <array>

namespace corvale {

namespace {

constexpr std::array<uint32_t, 256> MakeCrc32Table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrc32Table = MakeCrc32Table();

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

uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t count) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < count; ++i) crc = kCrc32Table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t Crc32Of(const void* data, size_t count) { return ~UpdateCrc32(ArcCrc32Init, data, count); }

uint32_t UpdateAdler32(uint32_t adler, const void* data, size_t count) {
    // 5552 is the longest run whose sums cannot overflow 32 bits before the
    // modulo is taken.
    constexpr uint32_t kBase = 65521;
    const uint8_t* p = static_cast<const uint8_t*>(data);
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
