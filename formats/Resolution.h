// The resolution a page states (how many dots make an inch or a
// centimetre), read from TIFF tags, a JPEG's JFIF density or EXIF data and a
// PNG's pHYs chunk, and carried to the output scaled by the resize: a scan
// of 300 dpi resized to a third of its height is a page of 100 dpi.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvale {

struct TResolution {
    enum class TUnit : uint8_t { None, Inch, Centimetre };
    // None: the source states no resolution (or a pixel aspect only).
    TUnit Unit = TUnit::None;
    double X = 0, Y = 0;  // dots per unit, across and down

    bool Stated() const { return Unit != TUnit::None && X > 0 && Y > 0; }
    bool operator==(const TResolution&) const = default;
};

// The resolution of a page of sourceWidth x sourceHeight pixels resized to
// width x height: each axis scaled by its own factor. Not stated stays so.
TResolution ScaledResolution(const TResolution& source, int sourceWidth, int sourceHeight, int width, int height);

// A TIFF's XResolution, YResolution and ResolutionUnit (1 none, 2 inch,
// 3 centimetre) as read.
TResolution TiffResolution(double x, double y, uint32_t unit);

// What a JPEG states: its JFIF density when it gives a unit, else the EXIF
// resolution of its first image; found by walking the markers before the
// first scan. Damaged or missing data states none.
TResolution JpegResolution(const uint8_t* data, size_t size);

// A pHYs chunk's data (9 bytes): dots per metre when its unit is 1.
TResolution PngResolution(const uint8_t* data, size_t size);

// The JFIF density of a resolution: unit 1 (inch) or 2 (centimetre) and the
// dots per unit rounded to whole numbers of 1 to 65535.
struct TJfifDensity {
    uint8_t Unit = 0;
    uint16_t X = 1, Y = 1;
};
TJfifDensity JfifDensityOf(const TResolution& resolution);

// pHYs in dots per metre, rounded.
struct TPngDensity {
    uint32_t X = 0, Y = 0;
};
TPngDensity PngDensityOf(const TResolution& resolution);

}  // namespace corvale
