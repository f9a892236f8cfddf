/*
 * Translates the conversion settings to and from the menu, where check marks and captions hold the
 * values. Reading and writing go through one table of item pointers per settings group, so the
 * same group code serves the colour and the mono menus. Captions that do not parse as numbers give
 * way to fallbacks on reading, so a mistyped value does not stop the caller. A setting added to
 * one direction needs its line in the other, or it is lost on the way.
 */
#include "app/ConversionSettings.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "app/FCorvaleMenus.h"
#include "platform/Conversions.h"
#include "platform/SysUtils.h"
#include "settings/UMenuSystem.h"

namespace corvale {

namespace {

// In the order of the filter choices 0 to 6.
constexpr std::array<TFilterFunction, 7> kFilters = {SplineFilter,  BellFilter,     TriangleFilter, BoxFilter,
                                                     HermiteFilter, Lanczos3Filter, MitchellFilter};

// Catches the conversion error alone. A number that parses is returned as it stands, with no range
// check here.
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
        return std::isfinite(width) ? width : TSettingsFallback::FilterWidth;
    } catch (const EConvertError&) {
        return TSettingsFallback::FilterWidth;
    }
}

// The menu items of one settings group.
template <typename Item>
struct TGroupItems {
    // The parent item; which of its children is checked decides between height, width and no
    // resize.
    Item* fixed;
    Item* fixedHeight;
    Item* fixedWidth;
    Item* noResize;
    // One caption serves both height and width; the checked child of fixed tells which of them the
    // number means.
    Item* fixedValue;
    Item* filter;
    Item* filterValue;
    // Paired by index with kFilters, so both must keep the same order.
    std::array<Item*, 7> filters;
    Item* format;
    Item* jpeg;
    Item* png;
};

// The list in the return fills TGroupItems by position. The pointers share one type, so a swapped
// pair would still compile. A const Menus does not make the deduced Item const, which is why the
// reader names const TMenuItem itself.
template <typename Menus, typename Item = std::remove_pointer_t<decltype(Menus::CFixed)>>
TGroupItems<Item> ColourItems(Menus& m) {
    return {m.CFixed, m.CFixedHeight, m.CFixedWidth, m.CNoResize, m.CFixedValue, m.CFilter, m.CFilterValue,
            {m.CF0, m.CF1, m.CF2, m.CF3, m.CF4, m.CF5, m.CF6}, m.CFormat, m.CJPG, m.CPNG};
}

template <typename Menus, typename Item = std::remove_pointer_t<decltype(Menus::MFixed)>>
TGroupItems<Item> MonoItems(Menus& m) {
    return {m.MFixed, m.MFixedHeight, m.MFixedWidth, m.MNoResize, m.MFixedValue, m.MFilter, m.MFilterValue,
            {m.MF0, m.MF1, m.MF2, m.MF3, m.MF4, m.MF5, m.MF6}, m.MFormat, m.MJPG, m.MPNG};
}

// A filter width as a caption: whole numbers without a fraction, others
// with the locale's decimal separator, in the fewest digits that read back
// as the same single.
std::string FilterWidthCaption(float width) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, width).ptr;
    std::string caption(text, end);
    // to_chars writes a point whatever the locale: 2.5 becomes "2,5" where the separator is a
    // comma, while 3 has no point to replace.
    if (const size_t dot = caption.find('.'); dot != std::string::npos) caption[dot] = DecimalSeparator();
    return caption;
}

void WriteGroup(const TGroupSettings& group, const TGroupItems<TMenuItem>& items) {
    using TFixed = TGroupSettings::TFixed;
    TMenuItem* fixed = group.Fixed == TFixed::Height  ? items.fixedHeight
                       : group.Fixed == TFixed::Width ? items.fixedWidth
                                                      : items.noResize;
    fixed->SetChecked(true);
    // Without a fixed side the caption keeps its earlier number, as ReadGroup then ignores it and
    // gives 0.
    if (group.Fixed != TFixed::None) items.fixedValue->SetCaption(std::to_string(group.FixedValue));
    items.filterValue->SetCaption(FilterWidthCaption(group.FilterWidth));
    // A null filter matches no table entry, so all seven items end up unchecked.
    for (size_t i = 0; i < kFilters.size(); ++i) items.filters[i]->SetChecked(group.Filter == kFilters[i]);
    (group.Jpeg ? items.jpeg : items.png)->SetChecked(true);
}

TGroupSettings ReadGroup(const TGroupItems<const TMenuItem>& items) {
    TGroupSettings group;
    const TMenuItem* fixed = CheckedChild(*items.fixed);
    if (fixed == items.fixedHeight) {
        group.Fixed = TGroupSettings::TFixed::Height;
        group.FixedValue = CaptionOr(*items.fixedValue, TSettingsFallback::Height);
    } else if (fixed == items.noResize) {
        group.Fixed = TGroupSettings::TFixed::None;
        group.FixedValue = 0;
    } else {
        // Width is also the answer when no child is checked.
        group.Fixed = TGroupSettings::TFixed::Width;
        group.FixedValue = CaptionOr(*items.fixedValue, TSettingsFallback::Width);
    }
    group.FilterWidth = FilterWidthOf(*items.filterValue);
    // Stays null when no listed filter is checked.
    group.Filter = nullptr;
    const TMenuItem* choice = CheckedChild(*items.filter);
    for (size_t i = 0; i < kFilters.size(); ++i)
        if (choice && choice == items.filters[i]) group.Filter = kFilters[i];
    // Anything but a checked JPEG item reads as PNG, including no choice at all.
    group.Jpeg = CheckedChild(*items.format) == items.jpeg;
    return group;
}

}  // namespace

TConversionSettings ReadConversionSettings(const TForm1Menus& m) {
    TConversionSettings s;
    s.Colour = ReadGroup(ColourItems<const TForm1Menus, const TMenuItem>(m));
    s.Mono = ReadGroup(MonoItems<const TForm1Menus, const TMenuItem>(m));
    s.PngLevel = CaptionOr(*m.PNGCompValue, TSettingsFallback::PngLevel);
    s.JpegQuality = CaptionOr(*m.JPGCompValue, TSettingsFallback::JpegQuality);
    // Decided by Directory1 alone; Zip1 is not consulted.
    s.ArchiveOutput = !m.Directory1->Checked();
    s.DeleteSourceInDir = m.DeleteSourceInDir->Checked();
    s.DeleteSourceInZip = m.deleteSourceInZip->Checked();
    s.DelQueue = m.DelQueue->Checked();
    s.CheckOnLoad = m.CheckonLoad->Checked();
    s.Load.ReadAllTiff = m.ReadAllTiff->Checked();
    s.EveryPage = m.EveryPage->Checked();
    return s;
}

void WriteConversionSettings(const TConversionSettings& s, TForm1Menus& m) {
    WriteGroup(s.Colour, ColourItems<TForm1Menus, TMenuItem>(m));
    WriteGroup(s.Mono, MonoItems<TForm1Menus, TMenuItem>(m));
    m.PNGCompValue->SetCaption(std::to_string(s.PngLevel));
    m.JPGCompValue->SetCaption(std::to_string(s.JpegQuality));
    (s.ArchiveOutput ? m.Zip1 : m.Directory1)->SetChecked(true);
    m.DeleteSourceInDir->SetChecked(s.DeleteSourceInDir);
    m.deleteSourceInZip->SetChecked(s.DeleteSourceInZip);
    m.DelQueue->SetChecked(s.DelQueue);
    m.CheckonLoad->SetChecked(s.CheckOnLoad);
    m.ReadAllTiff->SetChecked(s.Load.ReadAllTiff);
    m.EveryPage->SetChecked(s.EveryPage);
}

}  // namespace corvale
