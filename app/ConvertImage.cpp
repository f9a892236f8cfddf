#include "app/ConvertImage.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "imaging/Resample.h"
#include "platform/SysUtils.h"
#include "settings/UMenuSystem.h"

namespace corvale {

namespace {

constexpr int kFallbackHeight = 1100;
constexpr int kFallbackWidth = 800;
constexpr float kFallbackFilterWidth = 3.0f;

// The menu items of one settings group.
struct TSettingsGroup {
    const TMenuItem* fixed;
    const TMenuItem* fixedHeight;
    const TMenuItem* noResize;
    const TMenuItem* fixedValue;
    const TMenuItem* filter;
    const TMenuItem* filterValue;
    std::array<const TMenuItem*, 7> filters;
};

TSettingsGroup GroupFor(const TForm1Menus& m, TPixelFormat format) {
    if (format == TPixelFormat::Rgb24)
        return {m.CFixed, m.CFixedHeight, m.CNoResize, m.CFixedValue, m.CFilter, m.CFilterValue,
                {m.CF0, m.CF1, m.CF2, m.CF3, m.CF4, m.CF5, m.CF6}};
    return {m.MFixed, m.MFixedHeight, m.MNoResize, m.MFixedValue, m.MFilter, m.MFilterValue,
            {m.MF0, m.MF1, m.MF2, m.MF3, m.MF4, m.MF5, m.MF6}};
}

// In the order of the filter choices 0 to 6.
constexpr std::array<TFilterFunction, 7> kFilters = {SplineFilter,  BellFilter,     TriangleFilter, BoxFilter,
                                                     HermiteFilter, Lanczos3Filter, MitchellFilter};

int CaptionOr(const TMenuItem& item, int fallback) {
    try {
        return CaptionToInt(item.Caption());
    } catch (const EConvertError&) {
        return fallback;
    }
}

float FilterWidthOf(const TMenuItem& item) {
    try {
        const float width = static_cast<float>(CaptionToFloat(item.Caption()));
        // A number a single cannot hold is out of range like any other.
        return std::isfinite(width) ? width : kFallbackFilterWidth;
    } catch (const EConvertError&) {
        return kFallbackFilterWidth;
    }
}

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

std::unique_ptr<TBitmap> ConvertImage(const TForm1Menus& menus, TBitmap& source, TResampleSource sourceUse) {
    const int width = source.Width(), height = source.Height();
    const TSettingsGroup group = GroupFor(menus, source.Format());

    const TMenuItem* fixed = CheckedChild(*group.fixed);
    int targetWidth = width, targetHeight = height;
    bool resize = false;
    if (fixed == group.fixedHeight) {
        targetHeight = CaptionOr(*group.fixedValue, kFallbackHeight);
        targetWidth = OtherDimension(width, height, targetHeight);
        resize = targetHeight != height;
    } else if (fixed != group.noResize) {  // the width choice, or none checked
        targetWidth = CaptionOr(*group.fixedValue, kFallbackWidth);
        targetHeight = OtherDimension(height, width, targetWidth);
        resize = targetWidth != width;
    }

    auto result = std::make_unique<TBitmap>();
    if (!resize) {
        result->CopyFrom(source);
        return result;
    }
    const float filterWidth = FilterWidthOf(*group.filterValue);
    const TMenuItem* choice = CheckedChild(*group.filter);
    for (size_t i = 0; i < kFilters.size(); ++i)
        if (choice && choice == group.filters[i]) {
            Resample(source, *result, targetWidth, targetHeight, kFilters[i], filterWidth, TResampleMode::Threaded,
                     nullptr, sourceUse);
            break;
        }
    return result;  // empty when no filter is chosen
}

}  // namespace corvale
