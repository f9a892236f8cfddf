// One loaded image to the image that is encoded or previewed: the settings
// group of its pixel format decides the target size and the filter.
#pragma once

#include <memory>

#include "app/ConversionSettings.h"
#include "app/FCorvaleMenus.h"
#include "imaging/Bitmap.h"

namespace corvale {

// Takes the colour settings for an Rgb24 source and the mono settings for any
// other format. The fixed height or width keeps the aspect ratio, rounded to
// nearest with ties to even. A source whose fixed dimension already has the
// set value is copied unchanged (format and palette kept); otherwise it is
// resampled, which turns the source itself into Rgb24. With no filter chosen
// the result is empty. A source of height 0 under a fixed height, or width 0
// under a fixed width, raises EInvalidOp (0/0) or EZeroDivide. Touches no
// menu: any thread may call it.
std::unique_ptr<TBitmap> ConvertImage(const TConversionSettings& settings, TBitmap& source);
// The same with the settings the menus hold at the call.
std::unique_ptr<TBitmap> ConvertImage(const TForm1Menus& menus, TBitmap& source);

}  // namespace corvale
