#include "imaging/ColorReduction.h"

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "imaging/OctreeQuantizer.h"
#include "platform/SysUtils.h"

namespace corvale {

int CountColors(const TBitmap& raster) {
    // The unit and line are a fixed part of the failure text, not this file's.
    Assert(raster.Format() == TPixelFormat::Rgb24, "FCorvale", 758);
    // One 256-bit set of blues per (red, green) pair that occurs.
    using TBlueSet = std::array<uint64_t, 4>;
    std::vector<std::unique_ptr<TBlueSet>> table(256 * 256);
    for (int y = 0; y < raster.Height(); ++y) {
        const uint8_t* p = raster.Row(y);
        for (int x = 0; x < raster.Width(); ++x, p += 3) {
            std::unique_ptr<TBlueSet>& set = table[size_t(p[2]) << 8 | p[1]];
            if (!set) set = std::make_unique<TBlueSet>();
            (*set)[p[0] >> 6] |= uint64_t(1) << (p[0] & 63);
        }
    }
    int count = 0;
    for (const auto& set : table)
        if (set)
            for (uint64_t word : *set) count += std::popcount(word);
    return count;
}

std::unique_ptr<TBitmap> ReduceToPalette(const TBitmap& raster, int bits) {
    auto target = std::make_unique<TBitmap>();
    // Every pixel is drawn below.
    target->AllocateForOverwrite(TPixelFormat::Indexed8, raster.Width(), raster.Height());

    std::array<TRGBQuad, 256> palette{};  // entries past the last leaf stay black
    {
        TColorQuantizer quantizer(256, bits);
        quantizer.ProcessBitmap(raster);
        quantizer.BuildPalette(palette);
    }
    target->SetColorTable(0, 256, palette.data());

    // Pixels of a key colour are drawn too: they are part of the picture, and
    // the palette already has their colour.
    if (raster.HasKeyColor()) {
        TBitmap plain;
        plain.CopyFrom(raster);
        plain.ClearKeyColor();
        plain.DrawOnto(*target);
    } else {
        raster.DrawOnto(*target);
    }
    return target;
}

}  // namespace corvale
