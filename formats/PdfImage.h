// One image XObject of a PDF decoded into a raster exactly as stored: the
// samples in the pixel format a reader of the same data in a file of its own
// gives (a JPEG's as the JPEG reader decodes it, a fax page bilevel, grey
// samples as a grey ramp, an Indexed image with its own colour table).
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <vector>

#include "formats/ImageLoading.h"
#include "imaging/Bitmap.h"

namespace corvale {

// Why an image is not decoded: these are refusals, not damage.
extern const char* const SPdfJbig2;        // JBIG2 data
extern const char* const SPdfColourSpace;  // "a colour space Corvale does not read: %s"

struct TPdfImageFacts {
    int Width = 0, Height = 0;  // as the dictionary says
    // A soft mask makes some pixel less than opaque; the mask is ignored.
    bool Transparent = false;
};

// Decodes the image stream into bitmap (top row first). Raises
// EInvalidGraphic with the reason when it cannot (a variant not read,
// sizes past the decoding limits); keeps what it decoded of damaged data
// and says so in damage. threads is the budget the JPEG reader may use.
void DecodePdfImage(QPDFObjectHandle image, TBitmap& bitmap, TDamage& damage, TPdfImageFacts& facts,
                    unsigned threads);

// A stream's data through its general filters; data that would decode past
// limit bytes is refused with SPdfDataBomb.
std::vector<uint8_t> PdfStreamBytes(QPDFObjectHandle stream, size_t limit);

// The dictionary's /Width and /Height, 0 when missing or not numbers.
void PdfImageSize(QPDFObjectHandle image, int& width, int& height);

// The 8 ways a raster may be turned by quarter turns and mirrors: whether
// its axes swap, then whether the output's x and y run against the
// source's columns and rows.
struct TPlacement {
    bool Transpose = false;
    bool FlipX = false, FlipY = false;
    bool Identity() const { return !Transpose && !FlipX && !FlipY; }
};
// The raster as placed: Indexed1/4/8 and Rgb24 rasters.
void ApplyPlacement(TBitmap& bitmap, const TPlacement& placement);

}  // namespace corvale
