#include "app/SettingValues.h"

#include <array>
#include <cmath>
#include <string_view>

#include "platform/SysUtils.h"  // EConvertError
#include "settings/UMenuSystem.h"

namespace corvale {

namespace {

struct TWholeRange {
    std::string_view item;
    long min;
    long max;
};

constexpr std::array<TWholeRange, 4> kWhole = {{
    {"CFixedValue", 1, 65535},
    {"MFixedValue", 1, 65535},
    {"JPGCompValue", 1, 100},
    {"PNGCompValue", 0, 9},
}};

bool IsFilterWidthItem(const std::string& name) { return name == "CFilterValue" || name == "MFilterValue"; }

// Plain decimal digits only: the settings reader would also take a sign or a
// hexadecimal prefix, which nobody means when typing a page height.
bool WholeIn(const std::string& text, long min, long max) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const long value = std::stol(text);
    return value >= min && value <= max;
}

}  // namespace

std::string SettingValueProblem(const std::string& itemName, const std::string& caption) {
    const std::string text = StripAmpersands(caption);
    for (const TWholeRange& range : kWhole) {
        if (itemName != range.item) continue;
        if (WholeIn(text, range.min, range.max)) return {};
        return "not a whole number from " + std::to_string(range.min) + " to " + std::to_string(range.max);
    }
    if (IsFilterWidthItem(itemName)) {
        try {
            // The run holds the width as a single.
            const float width = static_cast<float>(CaptionToFloat(text));
            if (std::isfinite(width) && width > 0) return {};
        } catch (const EConvertError&) {
        }
        return "not a number greater than 0";
    }
    return {};
}

bool IsCheckedValueItem(const std::string& itemName) {
    for (const TWholeRange& range : kWhole)
        if (itemName == range.item) return true;
    return IsFilterWidthItem(itemName);
}

}  // namespace corvale
