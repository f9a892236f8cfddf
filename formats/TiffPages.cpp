#include "formats/TiffPages.h"

#include <cstdint>
#include <set>
#include <vector>

namespace corvale {

namespace {

constexpr uint16_t kNewSubfileType = 254;
// NewSubfileType bits of images that are not pages of their own.
constexpr uint32_t kReducedResolution = 1, kTransparencyMask = 4;
// A chain longer than this is damaged, not a document.
constexpr int kMostDirectories = 65536;

class TTiffWalk {
public:
    TTiffWalk(TStream& stream, int64_t base, bool bigEndian) : FStream(stream), FBase(base), FBigEndian(bigEndian) {}

    bool Read(int64_t offset, void* buffer, int64_t count) {
        if (offset < 0 || FStream.Seek(FBase + offset, TSeekOrigin::soBeginning) != FBase + offset) return false;
        return FStream.Read(buffer, count) == count;
    }
    uint16_t Get16(const uint8_t* p) const {
        return FBigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[0] | p[1] << 8);
    }
    uint32_t Get32(const uint8_t* p) const {
        return FBigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                          : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }

private:
    TStream& FStream;
    int64_t FBase;
    bool FBigEndian;
};

// Counts into pages as it walks, so a read that raises leaves the pages
// found before it.
void CountPagesFrom(TStream& stream, int64_t base, int& pages) {
    uint8_t header[8];
    if (stream.Read(header, 8) != 8) return;
    const bool little = header[0] == 'I' && header[1] == 'I', big = header[0] == 'M' && header[1] == 'M';
    if (!little && !big) return;
    TTiffWalk walk(stream, base, big);
    if (walk.Get16(header + 2) != 42) return;
    std::set<uint32_t> visited;
    std::vector<uint8_t> entries;
    for (uint32_t offset = walk.Get32(header + 4); offset != 0 && visited.insert(offset).second;) {
        if (static_cast<int>(visited.size()) > kMostDirectories) break;
        uint8_t countBytes[2];
        if (!walk.Read(offset, countBytes, 2)) break;
        const uint16_t count = walk.Get16(countBytes);
        entries.resize(size_t{count} * 12 + 4);
        if (count == 0 || !walk.Read(int64_t{offset} + 2, entries.data(), static_cast<int64_t>(entries.size()))) {
            // The first directory is the image the reader decodes, readable
            // or not; a later one that cannot be read ends the chain.
            if (visited.size() == 1) pages = 1;
            break;
        }
        uint32_t subfileType = 0;
        for (uint16_t i = 0; i < count; ++i) {
            const uint8_t* entry = entries.data() + size_t{i} * 12;
            if (walk.Get16(entry) != kNewSubfileType || walk.Get32(entry + 4) != 1) continue;
            const uint16_t type = walk.Get16(entry + 2);
            if (type == 4) subfileType = walk.Get32(entry + 8);   // LONG
            if (type == 3) subfileType = walk.Get16(entry + 8);   // SHORT
        }
        if (visited.size() == 1 || (subfileType & (kReducedResolution | kTransparencyMask)) == 0) ++pages;
        offset = walk.Get32(entries.data() + size_t{count} * 12);
    }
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

int CountTiffPagesOfFile(const std::string& fileName) {
    try {
        TFileStream file(fileName, TFileMode::fmOpenRead);
        return CountTiffPages(file);
    } catch (...) {
        return 0;
    }
}

}  // namespace corvale
