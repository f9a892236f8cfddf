// Sample data for the deflate codec's tests and benchmark, made in memory so
// that every run sees the same bytes: text, a scanned page as uncompressed
// TIFF bytes and as PNG bytes, and random bytes; and zlib's raw deflate, the
// reference both compare with.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvale::test {

using TBytes = std::vector<uint8_t>;

inline uint32_t NextRandom(uint32_t& seed) {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
}

inline TBytes RandomBytes(size_t n, uint32_t seed) {
    TBytes out(n);
    for (auto& b : out) b = uint8_t(NextRandom(seed));
    return out;
}

// Words of a small vocabulary in sentences and lines, like a text file.
inline TBytes TextBytes(size_t n, uint32_t seed) {
    static const char* const kWords[] = {
        "the",     "page",   "scan",     "archive", "member", "of",      "and",       "to",       "a",
        "image",   "folder", "converted", "queue",  "height", "width",   "palette",   "colour",   "filter",
        "batch",   "run",    "settings", "menu",    "is",     "with",    "Lanczos",   "Mitchell", "PNG",
        "JPEG",    "TIFF",   "in",       "for",     "each",   "output",  "resampled", "grey",     "levels",
        "bilevel", "strip",  "deflate",  "window",  "block",  "entries", "1100",      "800",      "300dpi"};
    TBytes out;
    out.reserve(n + 16);
    int column = 0;
    while (out.size() < n) {
        const char* w = kWords[NextRandom(seed) % (sizeof kWords / sizeof kWords[0])];
        for (const char* p = w; *p; ++p) out.push_back(uint8_t(*p));
        column += int(std::char_traits<char>::length(w)) + 1;
        uint32_t r = NextRandom(seed) % 16;
        if (r == 0) out.push_back('.');
        if (column > 70) {
            out.push_back('\n');
            column = 0;
        } else {
            out.push_back(' ');
        }
    }
    out.resize(n);
    return out;
}

// A grey scan: white paper with noise and darker strokes.
inline TBytes GreyPage(int width, int height, uint32_t seed) {
    TBytes px(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t r = NextRandom(seed);
            bool ink = ((x / 12) % 5 == 0) && ((y / 40) % 2 == 0);
            px[size_t(y) * size_t(width) + size_t(x)] = ink ? uint8_t(r >> 18) : uint8_t(235 + (r >> 20) % 21);
        }
    return px;
}

inline void PutLE16(TBytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
inline void PutLE32(TBytes& b, uint32_t v) {
    PutLE16(b, v & 0xFFFF);
    PutLE16(b, v >> 16);
}
inline void PutBE32(TBytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// An uncompressed 8-bit greyscale TIFF file of the page.
inline TBytes ScanTiff(int width, int height, uint32_t seed) {
    TBytes b = {'I', 'I', 42, 0};
    const int entries = 8;
    PutLE32(b, 8);
    PutLE16(b, entries);
    const uint32_t dataOffset = 8 + 2 + entries * 12 + 4;
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        PutLE16(b, tag);
        PutLE16(b, type);
        PutLE32(b, 1);
        PutLE32(b, value);
    };
    entry(256, 4, uint32_t(width));
    entry(257, 4, uint32_t(height));
    entry(258, 3, 8);
    entry(259, 3, 1);
    entry(262, 3, 1);
    entry(273, 4, dataOffset);
    entry(278, 4, uint32_t(height));
    entry(279, 4, uint32_t(width * height));
    PutLE32(b, 0);
    TBytes px = GreyPage(width, height, seed);
    b.insert(b.end(), px.begin(), px.end());
    return b;
}

// A greyscale PNG file of the page: already deflated data.
inline TBytes ScanPng(int width, int height, uint32_t seed) {
    TBytes px = GreyPage(width, height, seed);
    TBytes raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), px.begin() + long(y) * width, px.begin() + long(y + 1) * width);
    }
    uLongf size = compressBound(uLong(raw.size()));
    TBytes z(size);
    compress2(z.data(), &size, raw.data(), uLong(raw.size()), 6);
    z.resize(size);
    TBytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&](const char* type, const TBytes& data) {
        PutBE32(b, uint32_t(data.size()));
        size_t start = b.size();
        b.insert(b.end(), type, type + 4);
        b.insert(b.end(), data.begin(), data.end());
        PutBE32(b, uint32_t(crc32(0, b.data() + start, uInt(b.size() - start))));
    };
    TBytes ihdr;
    PutBE32(ihdr, uint32_t(width));
    PutBE32(ihdr, uint32_t(height));
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    return b;
}

// About size bytes of mixed data: text, TIFF pages and PNG pages in turn.
inline TBytes MixedCorpus(size_t size) {
    TBytes out;
    uint32_t seed = 1;
    while (out.size() < size) {
        TBytes t = TextBytes(400000, seed);
        TBytes tif = ScanTiff(1240, 1200, seed);
        TBytes png = ScanPng(1240, 600, seed);
        for (const TBytes* part : {&t, &tif, &png}) out.insert(out.end(), part->begin(), part->end());
        ++seed;
    }
    out.resize(size);
    return out;
}

// zlib's raw deflate at a level.
inline TBytes ZlibDeflate(const TBytes& data, int level, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    TBytes out(deflateBound(&z, uLong(data.size())) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace corvale::test
