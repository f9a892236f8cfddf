#include "formats/TiffPages.h"

#include <cstdint>
#include <set>
#include <vector>

#include "formats/TiffDirectory.h"

namespace corvale {

namespace {

constexpr uint16_t kNewSubfileType = 254;
// NewSubfileType bits of images that are not pages of their own.
constexpr uint32_t kReducedResolution = 1, kTransparencyMask = 4;
// A chain longer than this is damaged, not a document.
constexpr int kMostDirectories = 65536;

// Walks the chain of directories from the first, calling page(offset) for
// each page in order until it answers false; a read that raises ends the
// walk where it got.
template <class TPage>
void WalkPages(TStream& stream, int64_t base, const TTiffLayout& layout, uint64_t first, TPage&& page) {
    std::set<uint64_t> visited;
    for (uint64_t offset = first; offset != 0 && visited.insert(offset).second;) {
        if (static_cast<int>(visited.size()) > kMostDirectories) break;
        const uint64_t here = offset;
        std::vector<IfdEntry> entries;
        try {
            entries = ReadTiffDirectory(stream, base, layout, offset, "", &offset);
        } catch (...) {
            entries.clear();
        }
        if (entries.empty()) {
            // The first directory is the image the reader decodes, readable
            // or not; a later one that cannot be read ends the chain.
            if (visited.size() == 1) page(here);
            break;
        }
        uint64_t subfileType = 0;
        for (const IfdEntry& e : entries) {
            if (e.tag != kNewSubfileType || e.count != 1) continue;
            if (e.type == 4) subfileType = layout.Get32(e.value);   // LONG
            if (e.type == 3) subfileType = layout.Get16(e.value);   // SHORT
            if (e.type == 16) subfileType = layout.Get64(e.value);  // LONG8
        }
        if ((visited.size() == 1 || (subfileType & (kReducedResolution | kTransparencyMask)) == 0) && !page(here))
            break;
    }
}

// The layout and first directory of the header at the stream's position;
// false when it is no TIFF header.
bool ReadHeader(TStream& stream, TTiffLayout& layout, uint64_t& first) {
    uint8_t header[16];
    if (stream.Read(header, 8) != 8) return false;
    const bool little = header[0] == 'I' && header[1] == 'I', big = header[0] == 'M' && header[1] == 'M';
    if (!little && !big) return false;
    layout = TTiffLayout{big, false};
    const uint16_t version = layout.Get16(header + 2);
    layout.bigTiff = version == 43;
    if (!layout.bigTiff && version != 42) return false;
    // BigTIFF: offsets of 8 bytes, then the first directory's offset.
    if (layout.bigTiff &&
        (layout.Get16(header + 4) != 8 || layout.Get16(header + 6) != 0 || stream.Read(header + 8, 8) != 8))
        return false;
    first = layout.GetOffset(header + (layout.bigTiff ? 8 : 4));
    return true;
}

// Counts into pages as it walks, so a read that raises leaves the pages
// found before it.
void CountPagesFrom(TStream& stream, int64_t base, int& pages) {
    TTiffLayout layout;
    uint64_t first = 0;
    if (!ReadHeader(stream, layout, first)) return;
    WalkPages(stream, base, layout, first, [&](uint64_t) {
        ++pages;
        return true;
    });
}

}  // namespace

int CountTiffPages(TStream& stream) {
    const int64_t start = stream.Position();
    int pages = 0;
    try {
        CountPagesFrom(stream, start, pages);
    } catch (...) {
        // A stream that fails to read ends the count where it got.
    }
    stream.SetPosition(start);
    return pages;
}

uint64_t TiffPageDirectory(TStream& stream, int64_t base, const TTiffLayout& layout, uint64_t first, int page) {
    uint64_t found = 0;
    int index = 0;
    try {
        WalkPages(stream, base, layout, first, [&](uint64_t offset) {
            if (index++ < page) return true;
            found = offset;
            return false;
        });
    } catch (...) {
        found = 0;
    }
    return found;
}

int CountTiffPagesOfFile(const std::string& fileName) {
    try {
        TFileStream file(fileName, TFileMode::fmOpenRead);
        return CountTiffPages(file);
    } catch (...) {
        return 0;
    }
}

}  // namespace corvale
