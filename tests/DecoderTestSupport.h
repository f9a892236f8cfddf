// Helpers of the decoder tests: guarded decoding, and the strips of the
// first image of a small TIFF file as they are stored, so that decoders can
// be checked against files written by tiffcp.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "formats/ImageCodecs.h"

namespace corvale::test {

// Decodes one block into a buffer prefilled with `fill` and framed by guard
// bytes; fails the test on a write outside the output, on a change to the
// input and on moved pointers (the decoders here advance neither).
inline std::vector<uint8_t> DecodeGuarded(TDecoder& decoder, const std::vector<uint8_t>& packed,
                                          size_t unpackedSize, uint8_t fill = 0xA5) {
    constexpr size_t kGuard = 64;
    std::vector<uint8_t> buffer(unpackedSize + 2 * kGuard, fill);
    std::vector<uint8_t> input = packed;
    const uint8_t* source = input.data();
    uint8_t* target = buffer.data() + kGuard;
    decoder.DecodeBlock(source, target, int64_t(input.size()), int64_t(unpackedSize));
    EXPECT_EQ(source, input.data()) << "source pointer moved";
    EXPECT_EQ(target, buffer.data() + kGuard) << "target pointer moved";
    EXPECT_EQ(input, packed) << "compressed input modified";
    for (size_t i = 0; i < kGuard; ++i) {
        EXPECT_EQ(buffer[i], fill) << "write before the output at " << i;
        EXPECT_EQ(buffer[kGuard + unpackedSize + i], fill) << "write after the output at " << i;
    }
    return std::vector<uint8_t>(buffer.begin() + long(kGuard), buffer.begin() + long(kGuard + unpackedSize));
}

struct TiffStripFile {
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint32_t compression = 1, photometric = 0, fillOrder = 1, t4Options = 0;
    uint32_t samplesPerPixel = 1, bitsPerSample = 1, planarConfig = 0;
    std::vector<uint8_t> jpegTables;
    std::vector<uint8_t> ycbcrSubsampling;
    std::vector<std::vector<uint8_t>> strips;
};

// Throws std::runtime_error for anything it does not understand.
inline TiffStripFile ReadTiffStrips(const std::string& path) {
    std::vector<uint8_t> d = ReadFileBytes(path);
    if (d.size() < 8 || (d[0] != 'I' && d[0] != 'M')) throw std::runtime_error("not a TIFF: " + path);
    bool big = d[0] == 'M';
    auto at = [&](uint64_t off, int n) {
        if (off + uint64_t(n) > d.size()) throw std::runtime_error("TIFF offset out of range");
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint32_t(d[off + (big ? uint64_t(n - 1 - i) : uint64_t(i))]) << (8 * i);
        return v;
    };
    auto values = [&](uint64_t entry) {
        uint32_t type = at(entry + 2, 2), count = at(entry + 4, 4);
        int size = type == 3 || type == 8 ? 2 : type == 4 || type == 9 ? 4 : 1;
        uint64_t base = uint64_t(size) * count <= 4 ? entry + 8 : at(entry + 8, 4);
        std::vector<uint32_t> out;
        for (uint32_t i = 0; i < count; ++i) out.push_back(at(base + uint64_t(i) * size, size));
        return out;
    };
    TiffStripFile f;
    std::vector<uint32_t> offsets, counts;
    uint32_t ifd = at(4, 4), n = at(ifd, 2);
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t e = ifd + 2 + 12ull * i;
        uint32_t tag = at(e, 2);
        std::vector<uint32_t> v = values(e);
        uint32_t first = v.empty() ? 0 : v[0];
        switch (tag) {
            case 256: f.width = first; break;
            case 257: f.height = first; break;
            case 258: f.bitsPerSample = first; break;
            case 259: f.compression = first; break;
            case 262: f.photometric = first; break;
            case 266: f.fillOrder = first; break;
            case 273: offsets = v; break;
            case 277: f.samplesPerPixel = first; break;
            case 278: f.rowsPerStrip = first; break;
            case 279: counts = v; break;
            case 284: f.planarConfig = first; break;
            case 292: f.t4Options = first; break;
            case 347: f.jpegTables.assign(v.begin(), v.end()); break;
            case 530: f.ycbcrSubsampling.assign(v.begin(), v.end()); break;
            default: break;
        }
    }
    if (offsets.size() != counts.size()) throw std::runtime_error("strip tables differ in length");
    if (f.rowsPerStrip == 0 || f.rowsPerStrip > f.height) f.rowsPerStrip = f.height;
    for (size_t i = 0; i < offsets.size(); ++i) {
        if (uint64_t(offsets[i]) + counts[i] > d.size()) throw std::runtime_error("strip out of range");
        f.strips.emplace_back(d.begin() + offsets[i], d.begin() + offsets[i] + counts[i]);
    }
    return f;
}

// The image rows of an uncompressed TIFF, concatenated.
inline std::vector<uint8_t> ReadUncompressedRows(const std::string& path, size_t rowBytes) {
    TiffStripFile f = ReadTiffStrips(path);
    if (f.compression != 1) throw std::runtime_error("not uncompressed: " + path);
    std::vector<uint8_t> rows;
    for (const auto& s : f.strips) rows.insert(rows.end(), s.begin(), s.end());
    rows.resize(rowBytes * f.height);
    return rows;
}

// A directory entry to write: SHORT (3) or LONG (4) values.
struct TiffField {
    uint16_t tag;
    uint16_t type;
    std::vector<uint32_t> values;
};

// Writes a little-endian TIFF of the given fields and strips; StripOffsets
// and StripByteCounts are added.
inline void WriteTiff(const std::string& path, std::vector<TiffField> fields, const std::vector<std::vector<uint8_t>>& strips) {
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put = [&](uint64_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) out[at + uint64_t(i)] = uint8_t(v >> (8 * i));
    };
    std::vector<uint32_t> offsets, counts;
    for (const auto& s : strips) {
        offsets.push_back(uint32_t(out.size()));
        counts.push_back(uint32_t(s.size()));
        out.insert(out.end(), s.begin(), s.end());
        if (out.size() & 1) out.push_back(0);
    }
    fields.push_back({273, 4, offsets});
    fields.push_back({279, 4, counts});
    std::sort(fields.begin(), fields.end(), [](const TiffField& a, const TiffField& b) { return a.tag < b.tag; });
    std::vector<uint32_t> dataAt(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        int size = fields[i].type == 3 ? 2 : 4;
        if (fields[i].values.size() * size <= 4) continue;
        dataAt[i] = uint32_t(out.size());
        out.resize(out.size() + fields[i].values.size() * size);
        for (size_t k = 0; k < fields[i].values.size(); ++k) put(dataAt[i] + k * size, fields[i].values[k], size);
    }
    put(4, uint32_t(out.size()), 4);
    uint64_t ifd = out.size();
    out.resize(out.size() + 2 + 12 * fields.size() + 4);
    put(ifd, uint32_t(fields.size()), 2);
    for (size_t i = 0; i < fields.size(); ++i) {
        uint64_t e = ifd + 2 + 12 * i;
        int size = fields[i].type == 3 ? 2 : 4;
        put(e, fields[i].tag, 2);
        put(e + 2, fields[i].type, 2);
        put(e + 4, uint32_t(fields[i].values.size()), 4);
        if (fields[i].values.size() * size > 4)
            put(e + 8, dataAt[i], 4);
        else
            for (size_t k = 0; k < fields[i].values.size(); ++k) put(e + 8 + k * size, fields[i].values[k], size);
    }
    WriteFileBytes(path, out);
}

// Copies a little-endian TIFF with the byte count of its last strip changed.
inline void CopyWithLastStripCount(const std::string& from, const std::string& to, uint32_t count) {
    std::vector<uint8_t> d = ReadFileBytes(from);
    auto get = [&](uint64_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint32_t(d.at(at + uint64_t(i))) << (8 * i);
        return v;
    };
    uint32_t ifd = get(4, 4), n = get(ifd, 2);
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t e = ifd + 2 + 12ull * i;
        if (get(e, 2) != 279) continue;
        int size = get(e + 2, 2) == 3 ? 2 : 4;
        uint32_t values = get(e + 4, 4);
        uint64_t at = values * uint64_t(size) <= 4 ? e + 8 : get(e + 8, 4);
        at += uint64_t(values - 1) * uint64_t(size);
        for (int k = 0; k < size; ++k) d.at(at + uint64_t(k)) = uint8_t(count >> (8 * k));
    }
    WriteFileBytes(to, d);
}

}  // namespace corvale::test
