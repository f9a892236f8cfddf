/*
 * Brings the densities found in TIFF, EXIF, JPEG and PNG data to one form, dots per inch or
 * centimetre, and turns that form back into JFIF and pHYs values. JPEG parsing hands EXIF blocks
 * to a small TIFF walker, and both end in TiffResolution, which decides whether the numbers count
 * as stated; PNG makes its own check. Failure is a default, unstated TResolution, which scaling
 * and the two writers pass on as unstated. No state is kept between calls.
 */
#include "formats/Resolution.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvale {

namespace {

constexpr double kMetresPerInch = 0.0254;

uint16_t Get16(const uint8_t* p, bool big) { return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }
uint32_t Get32(const uint8_t* p, bool big) {
    return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
               : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The resolution tags of the first directory of EXIF data (a TIFF structure
// of its own, offsets counted from its header).
TResolution ExifResolution(const uint8_t* tiff, size_t size) {
    if (size < 8) return {};
    const bool big = tiff[0] == 'M' && tiff[1] == 'M';
    if (!big && !(tiff[0] == 'I' && tiff[1] == 'I')) return {};
    if (Get16(tiff + 2, big) != 42) return {};
    const uint32_t ifd = Get32(tiff + 4, big);
    // Testing ifd against size first keeps the unsigned subtraction from wrapping.
    if (ifd > size || size - ifd < 2) return {};
    const uint16_t count = Get16(tiff + ifd, big);
    // Dividing the bytes left by the 12 of an entry bounds every entry read below, with no product
    // to overflow.
    if ((size - ifd - 2) / 12 < count) return {};
    double x = 0, y = 0;
    uint32_t unit = 2;  // inches unless stated
    auto rational = [&](const uint8_t* entry) -> double {
        const uint16_t type = Get16(entry + 2, big);
        const uint32_t offset = Get32(entry + 8, big);
        // The eight bytes of a rational lie at offset, not in the entry. A 0 from here or from a
        // zero denominator makes TiffResolution state nothing.
        if (type != 5 || Get32(entry + 4, big) != 1 || offset > size || size - offset < 8) return 0;
        const uint32_t denominator = Get32(tiff + offset + 4, big);
        return denominator == 0 ? 0 : double(Get32(tiff + offset, big)) / denominator;
    };
    for (uint16_t k = 0; k < count; ++k) {
        const uint8_t* entry = tiff + ifd + 2 + size_t(k) * 12;
        switch (Get16(entry, big)) {
            case 282: x = rational(entry); break;
            case 283: y = rational(entry); break;
            case 296:
                // A two-byte value fills the front of the four-byte field in either byte order, so
                // it is read at entry + 8 directly.
                if (Get16(entry + 2, big) == 3) unit = Get16(entry + 8, big);
                break;
            default: break;
        }
    }
    return TiffResolution(x, y, unit);
}

}  // namespace

TResolution ScaledResolution(const TResolution& source, int sourceWidth, int sourceHeight, int width, int height) {
    if (!source.Stated() || sourceWidth <= 0 || sourceHeight <= 0) return {};
    TResolution scaled = source;
    // Multiplying the double first keeps fractions: 300 dpi from 3000 to 1000 pixels wide gives
    // 300 * 1000 / 3000 = 100.
    scaled.X = source.X * width / sourceWidth;
    scaled.Y = source.Y * height / sourceHeight;
    return scaled;
}

TResolution TiffResolution(double x, double y, uint32_t unit) {
    TResolution r;
    // Written as !(x > 0) so that NaN is refused along with zero and negatives.
    if (!(x > 0) || !(y > 0) || !std::isfinite(x) || !std::isfinite(y)) return r;
    if (unit == 2) r.Unit = TResolution::TUnit::Inch;
    else if (unit == 3) r.Unit = TResolution::TUnit::Centimetre;
    else return r;
    r.X = x;
    r.Y = y;
    return r;
}

TResolution JpegResolution(const uint8_t* data, size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return {};
    TResolution exif;
    size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF) return exif;
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // The image data begins, or ends: no more header segments.
        if (marker == 0xDA || marker == 0xD9) break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
        // The length counts its own two bytes, so less than 2 is damage. The loop condition keeps
        // size - at - 2 from wrapping; a segment running past the data ends the walk with any EXIF
        // result so far.
        if (length < 2 || length > size - at - 2) break;
        const uint8_t* segment = data + at + 4;
        const size_t bytes = length - 2;
        if (marker == 0xE0 && bytes >= 12 && std::memcmp(segment, "JFIF\0", 5) == 0) {
            // JFIF units 1 and 2 are TIFF units 2 and 3, hence the unit + 1 below. Returning there
            // lets JFIF win over EXIF already read.
            const uint8_t unit = segment[7];
            const uint16_t x = Get16(segment + 8, true), y = Get16(segment + 10, true);
            // A density without a unit is a pixel aspect, not a resolution.
            if ((unit == 1 || unit == 2) && x > 0 && y > 0) return TiffResolution(x, y, unit + 1u);
        } else if (marker == 0xE1 && bytes >= 6 && std::memcmp(segment, "Exif\0\0", 6) == 0 && !exif.Stated()) {
            exif = ExifResolution(segment + 6, bytes - 6);
        }
        at += 2 + length;
    }
    return exif;
}

TResolution PngResolution(const uint8_t* data, size_t size) {
    TResolution r;
    if (size != 9 || data[8] != 1) return r;
    const uint32_t x = Get32(data, true), y = Get32(data + 4, true);
    if (x == 0 || y == 0) return r;
    // Dots per metre, told in inches as most users think of them.
    r.Unit = TResolution::TUnit::Inch;
    // For example, 11811 dots per metre become 299.9994 dpi.
    r.X = x * kMetresPerInch;
    r.Y = y * kMetresPerInch;
    return r;
}

TJfifDensity JfifDensityOf(const TResolution& resolution) {
    TJfifDensity d;
    if (!resolution.Stated()) return d;
    d.Unit = resolution.Unit == TResolution::TUnit::Centimetre ? 2 : 1;
    // Clamped before the cast, since converting a double outside the target's range is undefined:
    // 0.3 gives 1, 70000 gives 65535.
    auto whole = [](double v) { return uint16_t(std::clamp(std::nearbyint(v), 1.0, 65535.0)); };
    d.X = whole(resolution.X);
    d.Y = whole(resolution.Y);
    return d;
}

TPngDensity PngDensityOf(const TResolution& resolution) {
    TPngDensity d;
    if (!resolution.Stated()) return d;
    // 300 dpi is 300 / 0.0254 = 11811.02 per metre, written as 11811.
    const double perMetre = resolution.Unit == TResolution::TUnit::Centimetre ? 100.0 : 1.0 / kMetresPerInch;
    auto whole = [](double v) { return uint32_t(std::clamp(std::nearbyint(v), 1.0, 2147483647.0)); };
    d.X = whole(resolution.X * perMetre);
    d.Y = whole(resolution.Y * perMetre);
    return d;
}

}  // namespace corvale
