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

    bool Read(uint64_t offset, void* buffer, int64_t count) {
        if (offset > uint64_t(INT64_MAX - FBase)) return false;
        const int64_t at = FBase + int64_t(offset);
        if (FStream.Seek(at, TSeekOrigin::soBeginning) != at) return false;
        return FStream.Read(buffer, count) == count;
    }
    uint16_t Get16(const uint8_t* p) const {
        return FBigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[0] | p[1] << 8);
    }
    uint32_t Get32(const uint8_t* p) const {
        return FBigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                          : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    uint64_t Get64(const uint8_t* p) const {
        const uint64_t first = Get32(p), second = Get32(p + 4);
        return FBigEndian ? first << 32 | second : second << 32 | first;
    }

private:
    TStream& FStream;
    int64_t FBase;
    bool FBigEndian;
};

// Counts into pages as it walks, so a read that raises leaves the pages
// found before it. BigTIFF files (version 43) have 8-byte counts, offsets
// and value fields, and entries of 20 bytes.
void CountPagesFrom(TStream& stream, int64_t base, int& pages) {
    uint8_t header[16];
    if (stream.Read(header, 8) != 8) return;
    const bool little = header[0] == 'I' && header[1] == 'I', big = header[0] == 'M' && header[1] == 'M';
    if (!little && !big) return;
    TTiffWalk walk(stream, base, big);
    const bool bigTiff = walk.Get16(header + 2) == 43;
    if (!bigTiff && walk.Get16(header + 2) != 42) return;
    if (bigTiff && (walk.Get16(header + 4) != 8 || walk.Get16(header + 6) != 0 || stream.Read(header + 8, 8) != 8))
        return;
    const size_t countSize = bigTiff ? 8 : 2, entrySize = bigTiff ? 20 : 12, offsetSize = bigTiff ? 8 : 4;
    auto offsetAt = [&](const uint8_t* p) { return bigTiff ? walk.Get64(p) : uint64_t{walk.Get32(p)}; };
    std::set<uint64_t> visited;
    std::vector<uint8_t> entries;
    for (uint64_t offset = offsetAt(header + (bigTiff ? 8 : 4)); offset != 0 && visited.insert(offset).second;) {
        if (static_cast<int>(visited.size()) > kMostDirectories) break;
        uint8_t countBytes[8];
        if (!walk.Read(offset, countBytes, int64_t(countSize))) break;
        const uint64_t count = bigTiff ? walk.Get64(countBytes) : walk.Get16(countBytes);
        // No more entries than a classic directory holds.
        if (count > 65535) {
            if (visited.size() == 1) pages = 1;
            break;
        }
        entries.resize(size_t(count) * entrySize + offsetSize);
        if (count == 0 || !walk.Read(offset + countSize, entries.data(), static_cast<int64_t>(entries.size()))) {
            // The first directory is the image the reader decodes, readable
            // or not; a later one that cannot be read ends the chain.
            if (visited.size() == 1) pages = 1;
            break;
        }
        uint64_t subfileType = 0;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* entry = entries.data() + i * entrySize;
            const uint64_t values = bigTiff ? walk.Get64(entry + 4) : walk.Get32(entry + 4);
            if (walk.Get16(entry) != kNewSubfileType || values != 1) continue;
            const uint8_t* value = entry + entrySize - offsetSize;
            const uint16_t type = walk.Get16(entry + 2);
            if (type == 4) subfileType = walk.Get32(value);   // LONG
            if (type == 3) subfileType = walk.Get16(value);   // SHORT
            if (type == 16) subfileType = walk.Get64(value);  // LONG8
        }
        if (visited.size() == 1 || (subfileType & (kReducedResolution | kTransparencyMask)) == 0) ++pages;
        offset = offsetAt(entries.data() + size_t(count) * entrySize);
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
