// The directories of TIFF data, classic and BigTIFF alike: what the TIFF
// reader and the page count both walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Classes.h"

namespace corvale {

// One directory entry, with its value field as stored: 4 bytes in a classic
// file, 8 in a BigTIFF file.
struct IfdEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint64_t count = 0;
    uint8_t value[8] = {};
};

// How a file lays out its numbers and directories.
struct TTiffLayout {
    bool bigEndian = false;
    bool bigTiff = false;  // version 43: 8-byte counts, offsets and value fields

    uint16_t Get16(const uint8_t* p) const {
        return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[0] | p[1] << 8);
    }
    uint32_t Get32(const uint8_t* p) const {
        return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                         : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    uint64_t Get64(const uint8_t* p) const {
        const uint64_t first = Get32(p), second = Get32(p + 4);
        return bigEndian ? first << 32 | second : second << 32 | first;
    }
    // An offset or count as the layout stores it at p.
    uint64_t GetOffset(const uint8_t* p) const { return bigTiff ? Get64(p) : Get32(p); }
    size_t FieldSize() const { return bigTiff ? 8 : 4; }
};

// No directory holds more entries than a classic one can.
constexpr uint64_t kMostTiffEntries = 65535;

// The entries of the directory at base + offset, in file order, value
// fields as stored. With next, also the offset of the directory after it,
// which must then be there too. Raises EReadError when any of it lies
// beyond the stream, EInvalidGraphic (refuse's message) for more entries
// than kMostTiffEntries.
std::vector<IfdEntry> ReadTiffDirectory(TStream& stream, int64_t base, const TTiffLayout& layout, uint64_t offset,
                                        const char* refuse, uint64_t* next = nullptr);

}  // namespace corvale
