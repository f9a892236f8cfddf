// The values a run can use. The settings file stays lenient (a caption that
// is no number falls back silently), but everything a user types now, in the
// value dialog or on the command line, is checked against these ranges.
#pragma once

#include <string>

namespace corvale {

// Why `caption` cannot stand in the value item `itemName` (for example
// "not a whole number from 1 to 65535"), or an empty text when it can.
// Shortcut ampersands are ignored, as the settings reader ignores them.
// Items that hold no number (choices, options) have nothing to check.
std::string SettingValueProblem(const std::string& itemName, const std::string& caption);

// Whether `itemName` is one of the value items checked above.
bool IsCheckedValueItem(const std::string& itemName);

}  // namespace corvale
