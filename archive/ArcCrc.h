// Checksums of the archive component: the CRC-32 of the ZIP format
// (reflected polynomial 0xEDB88320) through a 256-entry table, and Adler-32.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvale {

// The 256-entry CRC-32 table, built at compile time.
extern const uint32_t ArcCrc32Table[256];

// Running CRC-32 register: start with 0xFFFFFFFF, feed the bytes, and
// complement the register at the end.
constexpr uint32_t ArcCrc32Init = 0xFFFFFFFFu;
uint32_t UpdateCrc32(uint32_t crc, const void* data, size_t count);
// The same one byte at a time through the table alone; UpdateCrc32 takes
// eight bytes per step through tables derived from it.
uint32_t UpdateCrc32Bytewise(uint32_t crc, const void* data, size_t count);
// The finished CRC-32 of one block of bytes (0 for no bytes).
uint32_t Crc32Of(const void* data, size_t count);

// Running Adler-32: start with 1; the running value is the checksum.
constexpr uint32_t ArcAdler32Init = 1u;
uint32_t UpdateAdler32(uint32_t adler, const void* data, size_t count);

}  // namespace corvale
