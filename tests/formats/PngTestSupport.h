// Helpers of the PNG, JPEG and loading tests: building PNG data by hand,
// taking written PNG data apart, and asking PIL for reference pixels.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "imaging/Bitmap.h"
#include "platform/Classes.h"

namespace corvale::test {

using TBytes = std::vector<uint8_t>;

inline const TBytes kPngSignature = {137, 80, 78, 71, 13, 10, 26, 10};

inline void AppendBE32(TBytes& out, uint32_t v) {
    const uint8_t bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    out.insert(out.end(), bytes, bytes + 4);
}

inline uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// One framed chunk with a correct CRC.
inline TBytes MakeChunk(const std::string& type, const TBytes& data) {
    TBytes out;
    out.reserve(12 + data.size());
    AppendBE32(out, uint32_t(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));  // a null buffer would reset it
    AppendBE32(out, uint32_t(crc));
    return out;
}

inline TBytes IhdrData(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType, uint8_t interlace = 0) {
    TBytes d;
    AppendBE32(d, width);
    AppendBE32(d, height);
    d.insert(d.end(), {depth, colorType, 0, 0, interlace});
    return d;
}

inline TBytes Deflate(const TBytes& raw) {
    uLongf size = compressBound(uLong(raw.size()));
    TBytes out(size);
    compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9);
    out.resize(size);
    return out;
}

inline TBytes Inflate(const TBytes& packed) {
    z_stream z{};
    inflateInit(&z);
    TBytes out;
    uint8_t buffer[65536];
    z.next_in = const_cast<uint8_t*>(packed.data());
    z.avail_in = uInt(packed.size());
    int rc;
    do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (rc == Z_OK);
    inflateEnd(&z);
    return out;
}

// A PNG of the given header whose image data is `scanlines` (filter bytes
// included) compressed into one IDAT; `before` is put between IHDR and IDAT.
inline TBytes MakePng(const TBytes& ihdr, const TBytes& scanlines, const TBytes& before = {}) {
    TBytes png = kPngSignature;
    for (const TBytes& part : {MakeChunk("IHDR", ihdr), before, MakeChunk("IDAT", Deflate(scanlines)), MakeChunk("IEND", {})})
        png.insert(png.end(), part.begin(), part.end());
    return png;
}

struct TChunkView {
    std::string type;
    TBytes data;
    bool crcOk;
};

// The chunks of PNG data (signature checked by the caller).
inline std::vector<TChunkView> ParseChunks(const TBytes& png) {
    std::vector<TChunkView> chunks;
    size_t p = 8;
    while (p + 12 <= png.size()) {
        uint32_t length = BE32(&png[p]);
        if (p + 12 + length > png.size()) break;
        TChunkView c{std::string(png.begin() + long(p) + 4, png.begin() + long(p) + 8),
                     TBytes(png.begin() + long(p) + 8, png.begin() + long(p + 8 + length)), false};
        uLong crc = crc32(0, &png[p + 4], uInt(4 + length));
        c.crcOk = crc == BE32(&png[p + 8 + length]);
        chunks.push_back(std::move(c));
        p += 12 + length;
    }
    return chunks;
}

// The inflated content of all IDAT chunks together.
inline TBytes ImageData(const std::vector<TChunkView>& chunks) {
    TBytes packed;
    for (auto& c : chunks)
        if (c.type == "IDAT") packed.insert(packed.end(), c.data.begin(), c.data.end());
    return Inflate(packed);
}

inline TBytes StreamBytes(TMemoryStream& stream) { return stream.Bytes(); }

inline void LoadBytes(TMemoryStream& stream, const TBytes& bytes) {
    stream.Clear();
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
}

struct TPilImage {
    int width = 0, height = 0;
    TBytes rgb;  // red, green, blue per pixel, top row first
};

// PIL's pixels of each file (keyed by file name without folder), as the PNG
// reader must deliver them; files PIL cannot read are missing.
inline std::map<std::string, TPilImage> PilPixels(const std::vector<std::string>& files) {
    TempDir out;
    std::string command = "/usr/bin/python3 " CORVALE_TEST_DIR "/formats/pil_pixels.py '" + out.Path() + "'";
    for (auto& f : files) command += " '" + f + "'";
    std::map<std::string, TPilImage> result;
    if (Run(command) != 0) return result;
    for (auto& f : files) {
        std::string name = f.substr(f.find_last_of('/') + 1);
        TBytes bytes = ReadFileBytes(out / (name + ".rgb"));
        auto newline = std::find(bytes.begin(), bytes.end(), '\n');
        if (newline == bytes.end()) continue;
        TPilImage image;
        if (sscanf(std::string(bytes.begin(), newline).c_str(), "%d %d", &image.width, &image.height) != 2) continue;
        image.rgb.assign(newline + 1, bytes.end());
        result[name] = std::move(image);
    }
    return result;
}

// Counts the pixels of bitmap whose colour differs from the reference by
// more than tolerance in any channel.
inline int CountMismatches(const TBitmap& bitmap, const TPilImage& reference, int tolerance = 0) {
    int bad = 0;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            TRGBQuad c = bitmap.PixelColor(x, y);
            const uint8_t* r = &reference.rgb[(size_t(y) * size_t(reference.width) + size_t(x)) * 3];
            if (std::abs(c.rgbRed - r[0]) > tolerance || std::abs(c.rgbGreen - r[1]) > tolerance ||
                std::abs(c.rgbBlue - r[2]) > tolerance)
                ++bad;
        }
    return bad;
}

}  // namespace corvale::test
