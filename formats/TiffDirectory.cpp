/*
 * Reads one TIFF directory in two steps, its entry count and then its entries as a single block,
 * and decodes numbers through the layout so that classic and BigTIFF share the code.
 */
#include "formats/TiffDirectory.h"

#include <cstdint>
#include <cstring>

#include "platform/SysUtils.h"

namespace corvale {

std::vector<IfdEntry> ReadTiffDirectory(TStream& stream, int64_t base, const TTiffLayout& layout, uint64_t offset,
                                        const char* refuse, uint64_t* next) {
    // Comparing offset with INT64_MAX - base first keeps the signed sum from overflowing.
    if (base < 0 || offset > uint64_t(INT64_MAX - base) || int64_t(offset) + base >= stream.Size()) throw EReadError();
    stream.SetPosition(base + int64_t(offset));
    uint8_t countBytes[8];
    const size_t countSize = layout.bigTiff ? 8 : 2;
    stream.ReadBuffer(countBytes, int64_t(countSize));
    const uint64_t count = layout.bigTiff ? layout.Get64(countBytes) : layout.Get16(countBytes);
    // Checked before the buffer is sized, so a damaged count cannot demand a huge allocation.
    if (count > kMostTiffEntries) throw EInvalidGraphic(refuse);
    const size_t entrySize = layout.bigTiff ? 20 : 12, field = layout.FieldSize();
    std::vector<uint8_t> raw(size_t(count) * entrySize + (next ? field : 0));
    stream.ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()));
    std::vector<IfdEntry> entries(static_cast<size_t>(count));
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = raw.data() + entrySize * i;
        entries[i].tag = layout.Get16(p);
        entries[i].type = layout.Get16(p + 2);
        entries[i].count = layout.GetOffset(p + 4);
        // The value field ends the entry: it starts at byte 8 of 12, or 12 of 20. Its bytes stay
        // in file order.
        std::memcpy(entries[i].value, p + entrySize - field, field);
    }
    if (next) *next = layout.GetOffset(raw.data() + size_t(count) * entrySize);
    return entries;
}

}  // namespace corvale
