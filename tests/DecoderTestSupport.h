// Helpers of the decoder tests: guarded decoding, and the strips of the
// first image of a small TIFF file as they are stored, so that decoders can
// be checked against files written by tiffcp.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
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
    // The guards hold the same value as the untouched output, so a stray write shows only where
    // its byte differs from fill. Running again with another fill exposes such bytes, and also
    // output bytes the decoder never wrote.
    constexpr size_t kGuard = 64;
    std::vector<uint8_t> buffer(unpackedSize + 2 * kGuard, fill);
    // The decoder gets a copy, leaving packed as the reference for the check that the input is
    // unchanged.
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
    // Only the part between the guards is returned; bytes the decoder skipped still carry fill.
    return std::vector<uint8_t>(buffer.begin() + long(kGuard), buffer.begin() + long(kGuard + unpackedSize));
}

// The initial values stand for tags the directory lacks, except that ReadTiffStrips turns a
// rowsPerStrip of 0 into the image height. The strips are the bytes as stored, still compressed
// and in the file's own bit order.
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
    // Reads an n-byte unsigned number in the file's byte order. In a big-endian file the bytes 01
    // 02 are taken from the end: 02 first, then 01 shifted by 8, giving 0x0102. The offset is 64
    // bits wide so that the range check cannot wrap.
    auto at = [&](uint64_t off, int n) {
        if (off + uint64_t(n) > d.size()) throw std::runtime_error("TIFF offset out of range");
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint32_t(d[off + (big ? uint64_t(n - 1 - i) : uint64_t(i))]) << (8 * i);
        return v;
    };
    // Returns the values of one directory entry. Up to four bytes are stored in the entry itself,
    // at offset 8; beyond that the same field holds their file offset. Two SHORTs (4 bytes) are
    // thus read in place, three (6 bytes) through the offset. Types other than the 2- and 4-byte
    // integers are read as single bytes, which suits the JPEG tables.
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
    // Bytes 4 to 7 of the header locate the first directory, which begins with a 2-byte entry
    // count. Later directories are not followed.
    uint32_t ifd = at(4, 4), n = at(ifd, 2);
    for (uint32_t i = 0; i < n; ++i) {
        // Each entry takes 12 bytes: tag (2), type (2), count (4), value or offset (4).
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
    // The two tables are parallel, and the loop below indexes both with the same i.
    if (offsets.size() != counts.size()) throw std::runtime_error("strip tables differ in length");
    // A missing tag, or a value larger than the image, means one strip holding all rows.
    if (f.rowsPerStrip == 0 || f.rowsPerStrip > f.height) f.rowsPerStrip = f.height;
    for (size_t i = 0; i < offsets.size(); ++i) {
        // Added in 64 bits, since a 32-bit sum could wrap and pass the check.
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
    // Forces exactly rowBytes for each row, cutting surplus bytes or padding with zeros, so
    // callers can index any row without checking the length.
    rows.resize(rowBytes * f.height);
    return rows;
}

// A directory entry as stored: its data in little-endian order.
struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    // Counts values, not bytes: two SHORTs have a count of 2 and four bytes of data.
    uint32_t count;
    std::vector<uint8_t> data;
};

// Writes a little-endian TIFF with its directory right after the header and
// its strips last, so that cutting the file short cuts strip data; the
// strip offsets and byte counts are added.
inline void WriteTiffEntries(const std::string& path, std::vector<TiffEntry> entries,
                             const std::vector<std::vector<uint8_t>>& strips) {
    auto le32 = [](const std::vector<uint32_t>& values) {
        std::vector<uint8_t> data;
        for (uint32_t v : values)
            for (int i = 0; i < 4; ++i) data.push_back(uint8_t(v >> (8 * i)));
        return data;
    };
    // Strip tables copied from another file would point to its old positions, and the tags would
    // appear twice.
    std::erase_if(entries, [](const TiffEntry& e) { return e.tag == 273 || e.tag == 279; });
    // The offsets start as zeros of the final length, because the strip positions depend on the
    // size of the directory and its values. Once those sizes are known, the real offsets replace
    // them without moving anything.
    std::vector<uint32_t> offsets(strips.size()), counts;
    for (const auto& strip : strips) counts.push_back(uint32_t(strip.size()));
    entries.push_back({273, 4, uint32_t(strips.size()), le32(offsets)});
    entries.push_back({279, 4, uint32_t(strips.size()), le32(counts)});
    // TIFF requires directory entries in ascending tag order.
    std::sort(entries.begin(), entries.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });

    // Header, directory, values that do not fit their entry, strips.
    size_t valuesAt = 8 + 2 + 12 * entries.size() + 4, at = valuesAt;
    // Rounds odd lengths up to even, and must match the padding byte added when the values are
    // written, or every strip offset would be off.
    for (const TiffEntry& e : entries)
        if (e.data.size() > 4) at += e.data.size() + (e.data.size() & 1);
    for (size_t i = 0; i < strips.size(); ++i) {
        offsets[i] = uint32_t(at);
        at += strips[i].size();
    }
    for (TiffEntry& e : entries)
        if (e.tag == 273) e.data = le32(offsets);

    // The little-endian mark "II", the number 42, and the directory offset 8, directly after this
    // header.
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    std::vector<uint8_t> values;
    put(uint32_t(entries.size()), 2);
    for (const TiffEntry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        if (e.data.size() <= 4) {
            // Short values are left-justified in the 4-byte field: a SHORT 1 becomes 01 00 00 00.
            std::vector<uint8_t> field = e.data;
            field.resize(4, 0);
            out.insert(out.end(), field.begin(), field.end());
        } else {
            // The offset is taken before the data is appended, so it names the first byte of this
            // entry's values.
            put(uint32_t(valuesAt + values.size()), 4);
            values.insert(values.end(), e.data.begin(), e.data.end());
            if (e.data.size() & 1) values.push_back(0);
        }
    }
    // A next-directory offset of zero ends the chain: the file has one image.
    put(0, 4);
    out.insert(out.end(), values.begin(), values.end());
    for (const auto& strip : strips) out.insert(out.end(), strip.begin(), strip.end());
    WriteFileBytes(path, out);
}

// A directory entry to write: SHORT (3) or LONG (4) values.
struct TiffField {
    uint16_t tag;
    uint16_t type;
    std::vector<uint32_t> values;
};

// Turns the numbers into little-endian bytes and leaves layout and strip tables to
// WriteTiffEntries, so fields need not contain tags 273 and 279; any given are replaced.
inline void WriteTiff(const std::string& path, const std::vector<TiffField>& fields,
                      const std::vector<std::vector<uint8_t>>& strips) {
    std::vector<TiffEntry> entries;
    for (const TiffField& f : fields) {
        TiffEntry e{f.tag, f.type, uint32_t(f.values.size()), {}};
        // SHORT values keep only their low two bytes, so {258, 3, {1}} becomes the data 01 00 with
        // a count of 1.
        for (uint32_t v : f.values)
            for (int i = 0; i < (f.type == 3 ? 2 : 4); ++i) e.data.push_back(uint8_t(v >> (8 * i)));
        entries.push_back(e);
    }
    WriteTiffEntries(path, entries, strips);
}

// Copies a little-endian TIFF (as tiffcp writes them, directory last) with
// its directory first.
inline void CopyWithDirectoryFirst(const std::string& from, const std::string& to) {
    std::vector<uint8_t> d = ReadFileBytes(from);
    // Entry data is copied byte for byte below and written under an "II" header, so big-endian
    // input would come out with its values swapped.
    if (d.size() < 8 || d[0] != 'I') throw std::runtime_error("not a little-endian TIFF: " + from);
    auto get = [&](uint64_t at, int n) {
        uint32_t v = 0;
        // The checked access throws std::out_of_range when the file ends too early.
        for (int i = 0; i < n; ++i) v |= uint32_t(d.at(at + uint64_t(i))) << (8 * i);
        return v;
    };
    // Bytes per value for each field type. The byte length of every entry must be known to copy
    // it, even for tags that ReadTiffStrips ignores, so an unlisted type is an error.
    static const std::map<uint16_t, uint32_t> kTypeSizes = {{1, 1}, {2, 1}, {3, 2}, {4, 4},  {5, 8},  {6, 1},
                                                            {7, 1}, {8, 2}, {9, 4}, {10, 8}, {11, 4}, {12, 8}};
    std::vector<TiffEntry> entries;
    uint32_t ifd = get(4, 4), n = get(ifd, 2);
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t e = ifd + 2 + 12ull * i;
        TiffEntry entry{uint16_t(get(e, 2)), uint16_t(get(e + 2, 2)), get(e + 4, 4), {}};
        auto size = kTypeSizes.find(entry.type);
        if (size == kTypeSizes.end()) throw std::runtime_error("unknown field type in " + from);
        uint64_t bytes = uint64_t(size->second) * entry.count;
        uint64_t at = bytes <= 4 ? e + 8 : get(e + 8, 4);
        if (at + bytes > d.size()) throw std::runtime_error("entry out of range in " + from);
        entry.data.assign(d.begin() + long(at), d.begin() + long(at + bytes));
        entries.push_back(entry);
    }
    // The strip bytes pass through unchanged, so the copied compression and fill order entries
    // still describe them; only their positions are new.
    WriteTiffEntries(to, entries, ReadTiffStrips(from).strips);
}

// Copies a little-endian TIFF with the byte count of its last strip changed.
inline void CopyWithLastStripCount(const std::string& from, const std::string& to, uint32_t count) {
    // Works on the file's bytes in place: strip data, offsets and file length stay as they were,
    // so the new count may claim more or less than is stored.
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
        // The counts may be stored as SHORT or LONG, and the patch must keep that width to leave
        // the neighbouring values intact.
        int size = get(e + 2, 2) == 3 ? 2 : 4;
        uint32_t values = get(e + 4, 4);
        uint64_t at = values * uint64_t(size) <= 4 ? e + 8 : get(e + 8, 4);
        // Steps to the last count: three LONGs at offset 200 put it at 200 + 2 * 4 = 208.
        at += uint64_t(values - 1) * uint64_t(size);
        // Only the low size bytes are written, so 70000 stored in a SHORT table becomes 4464.
        for (int k = 0; k < size; ++k) d.at(at + uint64_t(k)) = uint8_t(count >> (8 * k));
    }
    WriteFileBytes(to, d);
}

}  // namespace corvale::test
