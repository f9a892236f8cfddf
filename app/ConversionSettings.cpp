#include "app/ConversionSettings.h"

#include <array>
#include <cmath>

#include "app/FCorvaleMenus.h"
#include "platform/SysUtils.h"
#include "settings/UMenuSystem.h"

namespace corvale {

namespace {

constexpr int kFallbackHeight = 1100;
constexpr int kFallbackWidth = 800;
constexpr float kFallbackFilterWidth = 3.0f;
constexpr int kFallbackPngLevel = 7;
constexpr int kFallbackJpegQuality = 85;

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

// The menu items of one settings group.
struct TGroupItems {
    const TMenuItem* fixed;
    const TMenuItem* fixedHeight;
    const TMenuItem* noResize;
    const TMenuItem* fixedValue;
    const TMenuItem* filter;
    const TMenuItem* filterValue;
    std::array<const TMenuItem*, 7> filters;
    const TMenuItem* format;
    const TMenuItem* jpeg;
};

TGroupSettings ReadGroup(const TGroupItems& items) {
    TGroupSettings group;
    const TMenuItem* fixed = CheckedChild(*items.fixed);
    if (fixed == items.fixedHeight) {
        group.Fixed = TGroupSettings::TFixed::Height;
        group.FixedValue = CaptionOr(*items.fixedValue, kFallbackHeight);
    } else if (fixed == items.noResize) {
        group.Fixed = TGroupSettings::TFixed::None;
        group.FixedValue = 0;
    } else {
        group.Fixed = TGroupSettings::TFixed::Width;
        group.FixedValue = CaptionOr(*items.fixedValue, kFallbackWidth);
    }
    group.FilterWidth = FilterWidthOf(*items.filterValue);
    group.Filter = nullptr;
    const TMenuItem* choice = CheckedChild(*items.filter);
    for (size_t i = 0; i < kFilters.size(); ++i)
        if (choice && choice == items.filters[i]) group.Filter = kFilters[i];
    group.Jpeg = CheckedChild(*items.format) == items.jpeg;
    return group;
}

}  // namespace

TConversionSettings ReadConversionSettings(const TForm1Menus& m) {
    TConversionSettings s;
    s.Colour = ReadGroup({m.CFixed, m.CFixedHeight, m.CNoResize, m.CFixedValue, m.CFilter, m.CFilterValue,
                          {m.CF0, m.CF1, m.CF2, m.CF3, m.CF4, m.CF5, m.CF6}, m.CFormat, m.CJPG});
    s.Mono = ReadGroup({m.MFixed, m.MFixedHeight, m.MNoResize, m.MFixedValue, m.MFilter, m.MFilterValue,
                        {m.MF0, m.MF1, m.MF2, m.MF3, m.MF4, m.MF5, m.MF6}, m.MFormat, m.MJPG});
    s.PngLevel = CaptionOr(*m.PNGCompValue, kFallbackPngLevel);
    s.JpegQuality = CaptionOr(*m.JPGCompValue, kFallbackJpegQuality);
    s.ArchiveOutput = !m.Directory1->Checked();
    s.DeleteSourceInDir = m.DeleteSourceInDir->Checked();
    s.DeleteSourceInZip = m.deleteSourceInZip->Checked();
    s.DelQueue = m.DelQueue->Checked();
    s.Load.ReadAllTiff = m.ReadAllTiff->Checked();
    return s;
}

}  // namespace corvale
