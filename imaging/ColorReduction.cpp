#include "imaging/ColorReduction.h"

#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <vector>

#include "imaging/OctreeQuantizer.h"
#include "platform/SysUtils.h"

namespace corvale {

namespace {

// The distinct colours of an Rgb24 raster, counted up to stopAbove + 1.
int CountColorsUpTo(const TBitmap& raster, int stopAbove) {
    // The unit and line are a fixed part of the failure text, not this file's.
    Assert(raster.Format() == TPixelFormat::Rgb24, "FCorvale", 758);
    // One 256-bit set of blues per (red, green) pair that occurs.
    using TBlueSet = std::array<uint64_t, 4>;
    std::vector<std::unique_ptr<TBlueSet>> table(256 * 256);
    int count = 0;
    for (int y = 0; y < raster.Height(); ++y) {
        const uint8_t* p = raster.Row(y);
        for (int x = 0; x < raster.Width(); ++x, p += 3) {
            std::unique_ptr<TBlueSet>& set = table[size_t(p[2]) << 8 | p[1]];
            if (!set) set = std::make_unique<TBlueSet>();
            uint64_t& word = (*set)[p[0] >> 6];
            const uint64_t bit = uint64_t(1) << (p[0] & 63);
            if (word & bit) continue;
            word |= bit;
            if (++count > stopAbove) return count;
        }
    }
    return count;
}

}  // namespace

int CountColors(const TBitmap& raster) { return CountColorsUpTo(raster, INT_MAX); }

bool HasAtMostColors(const TBitmap& raster, int limit) { return CountColorsUpTo(raster, limit) <= limit; }

namespace {

// The palette image of an Rgb24 raster whose every pixel is grey, as the
// octree of depth 8 makes it: with at most 256 colours nothing is merged, so
// each level present is a leaf holding exactly that grey, the leaves come in
// ascending order (a grey's path is its level's bits), and each pixel's
// nearest entry is its own level's (the first one, should black be there
// and pad the table too). False, with the target untouched, when a pixel is
// not grey.
bool ReduceGreyToPalette(const TBitmap& raster, TBitmap& target) {
    if (raster.Format() != TPixelFormat::Rgb24) return false;
    std::array<bool, 256> present{};
    for (int y = 0; y < raster.Height(); ++y) {
        const uint8_t* p = raster.Row(y);
        bool grey = true;
        for (int x = 0; x < raster.Width(); ++x, p += 3) {
            grey &= p[0] == p[1] && p[0] == p[2];
            present[p[0]] = true;
        }
        if (!grey) return false;
    }
    std::array<TRGBQuad, 256> palette{};  // entries past the last level stay black
    std::array<uint8_t, 256> index{};
    int entries = 0;
    for (int level = 0; level < 256; ++level) {
        if (!present[size_t(level)]) continue;
        index[size_t(level)] = uint8_t(entries);
        palette[size_t(entries++)] = RGBQuad(uint8_t(level), uint8_t(level), uint8_t(level));
    }
    target.SetColorTable(0, 256, palette.data());
    for (int y = 0; y < raster.Height(); ++y) {
        const uint8_t* p = raster.Row(y);
        uint8_t* out = target.Row(y);
        for (int x = 0; x < raster.Width(); ++x) out[x] = index[p[3 * x]];
    }
    return true;
}

}  // namespace

std::unique_ptr<TBitmap> ReduceToPalette(const TBitmap& raster, int bits) {
    auto target = std::make_unique<TBitmap>();
    // Every pixel is drawn below.
    target->AllocateForOverwrite(TPixelFormat::Indexed8, raster.Width(), raster.Height());
    if (bits == 8 && ReduceGreyToPalette(raster, *target)) return target;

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
