// Rewrites of TIFF files the public tools wrote, for tests of damaged data:
// the strip data moved to the end of the file, so that cutting the file cuts
// the data and leaves the directory whole; tag values patched.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

namespace corvale::test {

namespace tiff_layout {

using Bytes = std::vector<uint8_t>;

inline uint32_t Le(const Bytes& b, size_t at, int size) {
    if (at + size_t(size) > b.size()) throw std::runtime_error("TIFF value beyond the file");
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | b[at + size_t(i)];
    return v;
}

inline void PutLe(Bytes& b, uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

inline uint32_t TypeSize(uint16_t type) {
    switch (type) {
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: return 8;
        default: return 1;
    }
}

struct TEntry {
    uint16_t type;
    uint32_t count;
    Bytes data;  // count x type size bytes, as stored
};

// The first directory of a little-endian classic TIFF.
inline std::map<uint16_t, TEntry> ReadFirstDirectory(const Bytes& tiff) {
    if (tiff.size() < 8 || tiff[0] != 'I' || Le(tiff, 2, 2) != 42) throw std::runtime_error("not a little-endian TIFF");
    const uint32_t ifd = Le(tiff, 4, 4);
    std::map<uint16_t, TEntry> entries;
    for (uint32_t i = 0, n = Le(tiff, ifd, 2); i < n; ++i) {
        const size_t at = ifd + 2 + 12 * size_t(i);
        TEntry e{uint16_t(Le(tiff, at + 2, 2)), Le(tiff, at + 4, 4), {}};
        const size_t size = size_t(TypeSize(e.type)) * e.count;
        const size_t from = size <= 4 ? at + 8 : Le(tiff, at + 8, 4);
        if (from + size > tiff.size()) throw std::runtime_error("TIFF value beyond the file");
        e.data.assign(tiff.begin() + std::ptrdiff_t(from), tiff.begin() + std::ptrdiff_t(from + size));
        entries[uint16_t(Le(tiff, at, 2))] = e;
    }
    return entries;
}

inline std::vector<uint32_t> Numbers(const TEntry& e) {
    std::vector<uint32_t> values;
    const int size = int(TypeSize(e.type));
    for (uint32_t k = 0; k < e.count; ++k) values.push_back(Le(e.data, size_t(k) * size_t(size), size));
    return values;
}

}  // namespace tiff_layout

// The first image of a little-endian classic TIFF written anew: header,
// directory, the values that do not fit in it, then the strips (or tiles)
// one after the other in their order. Later directories are dropped.
// changes replace the value of single-valued SHORT or LONG tags.
inline std::vector<uint8_t> StripsLast(const std::vector<uint8_t>& tiff, const std::map<uint16_t, uint32_t>& changes = {}) {
    using namespace tiff_layout;
    std::map<uint16_t, TEntry> entries = ReadFirstDirectory(tiff);
    const bool tiled = entries.count(324) != 0;
    const uint16_t offsetsTag = tiled ? 324 : 273, countsTag = tiled ? 325 : 279;
    const std::vector<uint32_t> offsets = Numbers(entries.at(offsetsTag)), counts = Numbers(entries.at(countsTag));
    for (const auto& [tag, value] : changes) {
        TEntry& e = entries.at(tag);
        e.data.clear();
        PutLe(e.data, value, int(TypeSize(e.type)));
    }
    Bytes strips;
    std::vector<uint32_t> at;
    for (size_t i = 0; i < offsets.size(); ++i) {
        at.push_back(uint32_t(strips.size()));
        strips.insert(strips.end(), tiff.begin() + offsets[i], tiff.begin() + offsets[i] + counts[i]);
    }
    entries[offsetsTag] = TEntry{4, uint32_t(offsets.size()), Bytes(4 * offsets.size())};
    entries[countsTag] = TEntry{4, uint32_t(counts.size()), {}};
    for (uint32_t c : counts) PutLe(entries[countsTag].data, c, 4);

    const uint32_t ifd = 8, tailStart = ifd + 2 + 12 * uint32_t(entries.size()) + 4;
    uint32_t tailSize = 0;
    for (const auto& [tag, e] : entries)
        if (e.data.size() > 4) tailSize += uint32_t(e.data.size());
    const uint32_t stripStart = tailStart + tailSize;
    entries[offsetsTag].data.clear();
    for (uint32_t a : at) PutLe(entries[offsetsTag].data, stripStart + a, 4);

    Bytes out{'I', 'I', 42, 0};
    PutLe(out, ifd, 4);
    PutLe(out, uint32_t(entries.size()), 2);
    Bytes tail;
    for (const auto& [tag, e] : entries) {
        PutLe(out, tag, 2);
        PutLe(out, e.type, 2);
        PutLe(out, e.count, 4);
        if (e.data.size() <= 4) {
            Bytes field = e.data;
            field.resize(4, 0);
            out.insert(out.end(), field.begin(), field.end());
        } else {
            PutLe(out, tailStart + uint32_t(tail.size()), 4);
            tail.insert(tail.end(), e.data.begin(), e.data.end());
        }
    }
    PutLe(out, 0, 4);
    out.insert(out.end(), tail.begin(), tail.end());
    out.insert(out.end(), strips.begin(), strips.end());
    return out;
}

}  // namespace corvale::test
