#include "app/ConvertImage.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "imaging/Resample.h"
#include "platform/SysUtils.h"

namespace corvale {

namespace {

// Nearest(along / across * fixed) in extended precision, ties to even. A
// zero across traps as the runtime does: 0/0 is an invalid operation.
int OtherDimension(int along, int across, int fixed) {
    if (across == 0) {
        if (along == 0) throw EInvalidOp();
        throw EZeroDivide();
    }
    const long double ratio = static_cast<long double>(along) / static_cast<long double>(across);
    const long double value = std::nearbyint(ratio * static_cast<long double>(fixed));
    if (!(value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()))
        throw EInvalidOp();
    return static_cast<int>(value);
}

}  // namespace

std::unique_ptr<TBitmap> ConvertImage(const TConversionSettings& settings, TBitmap& source) {
    const int width = source.Width(), height = source.Height();
    const TGroupSettings& group = settings.GroupFor(source.Format());

    int targetWidth = width, targetHeight = height;
    bool resize = false;
    if (group.Fixed == TGroupSettings::TFixed::Height) {
        targetHeight = group.FixedValue;
        targetWidth = OtherDimension(width, height, targetHeight);
        resize = targetHeight != height;
    } else if (group.Fixed == TGroupSettings::TFixed::Width) {
        targetWidth = group.FixedValue;
        targetHeight = OtherDimension(height, width, targetWidth);
        resize = targetWidth != width;
    }

    auto result = std::make_unique<TBitmap>();
    if (!resize) {
        result->CopyFrom(source);
        return result;
    }
    if (group.Filter) Resample(source, *result, targetWidth, targetHeight, group.Filter, group.FilterWidth);
    return result;  // empty when no filter is chosen
}

std::unique_ptr<TBitmap> ConvertImage(const TForm1Menus& menus, TBitmap& source) {
    return ConvertImage(ReadConversionSettings(menus), source);
}

}  // namespace corvale
