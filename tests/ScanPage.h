// A synthetic colour scan for tests and benchmarks: tinted paper with grain,
// lines of antialiased dark strokes, a blue stamp and a smooth photo-like
// block, so resampling meets flat areas, hard edges and gradients.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/Bitmap.h"

namespace corvale {

// The table of a grey page whose entry i holds grey level i.
inline std::vector<TRGBQuad> GreyRamp() {
    std::vector<TRGBQuad> ramp;
    for (int i = 0; i < 256; ++i) ramp.push_back(RGBQuad(uint8_t(i), uint8_t(i), uint8_t(i)));
    return ramp;
}

inline void MakeScanPage(TBitmap& page, int width, int height, uint32_t seed) {
    page.SetFormat(TPixelFormat::Rgb24);
    page.SetSize(width, height);
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const int margin = width / 10, lineHeight = std::max(6, height / 60);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = page.Row(y);
        const int inLine = y % lineHeight;
        const bool textRow = y > margin && y < height - margin && inLine < lineHeight * 2 / 3;
        for (int x = 0; x < width; ++x) {
            int grain = int(next() % 13) - 6;
            int r = 242 + grain, g = 238 + grain, b = 226 + grain;
            if (textRow && x > margin && x < width - margin) {
                // Strokes of varying width; their edges fade over two pixels.
                const int cell = (x * 7 + (y / lineHeight) * 13) % 23;
                const int edge = std::min({cell, 22 - cell, 4});
                if (cell < 9) {
                    const int ink = 30 + int(next() % 20);
                    const int level = ink + (242 - ink) * (4 - edge) / 4 * (cell % 3 == 0 ? 1 : 0);
                    r = g = b = level;
                    b += 8;
                }
            }
            const int dx = x - width * 3 / 4, dy = y - height / 5;
            if (dx * dx + dy * dy < (width / 9) * (width / 9) && std::abs(dx * dx + dy * dy - (width / 12) * (width / 12)) < width) {
                r = 40, g = 60, b = 190 + int(next() % 40);
            }
            if (x > margin && x < width / 2 && y > height * 2 / 3 && y < height - margin) {
                r = (x * 255) / width;
                g = (y * 255) / height;
                b = ((x + y) * 97) % 256;
            }
            row[3 * x] = uint8_t(std::clamp(b, 0, 255));
            row[3 * x + 1] = uint8_t(std::clamp(g, 0, 255));
            row[3 * x + 2] = uint8_t(std::clamp(r, 0, 255));
        }
    }
}

}  // namespace corvale
