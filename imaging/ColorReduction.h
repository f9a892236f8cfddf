// Deciding and making an 8-bit palette image from a converted raster.
#pragma once

#include <memory>

#include "imaging/Bitmap.h"

namespace corvale {

// The exact number of distinct colours of an Rgb24 raster; any other format
// is an assertion failure.
int CountColors(const TBitmap& raster);
// CountColors(raster) <= limit, without counting past limit + 1.
bool HasAtMostColors(const TBitmap& raster, int limit);

// A new Indexed8 raster of the same size: palette from an octree of treeDepth
// bits with at most 256 leaves (entries past the last leaf black), every
// pixel mapped to its nearest entry. The source is not changed.
std::unique_ptr<TBitmap> ReduceToPalette(const TBitmap& raster, int bits);

}  // namespace corvale
