// JPEG 2000 data (a PDF's JPXDecode images) through openjpeg.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/ImageLoading.h"
#include "imaging/Bitmap.h"

namespace corvale {

// Decodes a JP2 file or a bare codestream into bitmap: one component as
// 8-bit grey (Indexed8 with a grey ramp), three as Rgb24, four as CMYK
// turned to RGB as TIFF pages are; samples of more than 8 bits keep their
// high 8. Raises EInvalidGraphic for what it does not read (subsampled
// components, other component counts) and for data openjpeg refuses.
void DecodeJpx(const std::vector<uint8_t>& data, TBitmap& bitmap, TDamage& damage, unsigned threads);

}  // namespace corvale
