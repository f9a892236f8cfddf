// Netpbm files of benchmark pages, so that other tools can be timed on the
// very pixels the benchmarks use.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "imaging/Bitmap.h"

namespace corvale {

// A grey Indexed8 raster (its indices are the levels) as P5, an Rgb24 one as
// P6; rows top first. False when the file cannot be written.
inline bool WriteNetpbm(const TBitmap& page, const std::string& path) {
    const bool grey = page.Format() == TPixelFormat::Indexed8;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "%s\n%d %d\n255\n", grey ? "P5" : "P6", page.Width(), page.Height());
    std::vector<uint8_t> rgb(size_t(page.Width()) * 3);
    for (int y = 0; y < page.Height(); ++y) {
        const uint8_t* row = page.Row(y);
        if (grey) {
            std::fwrite(row, 1, size_t(page.Width()), f);
            continue;
        }
        for (size_t x = 0; x < rgb.size(); x += 3) rgb[x] = row[x + 2], rgb[x + 1] = row[x + 1], rgb[x + 2] = row[x];
        std::fwrite(rgb.data(), 1, rgb.size(), f);
    }
    return std::fclose(f) == 0;
}

}  // namespace corvale
