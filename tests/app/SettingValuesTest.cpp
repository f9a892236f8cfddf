/*
 * Checks which captions the numeric menu items accept. SettingValueProblem answers with an empty
 * text for a usable value and with the wording of the rule otherwise, and IsCheckedValueItem tells
 * which items have such a rule. Items without one get no complaint, whatever their caption says.
 */
#include "app/SettingValues.h"

#include <gtest/gtest.h>

#include "platform/Conversions.h"

namespace corvale {
namespace {

TEST(SettingValues, RangesOfTheValueItems) {
    struct TCase {
        const char* item;
        const char* caption;
        const char* problem;  // empty: usable
    };
    const char* const size = "not a whole number from 1 to 65535";
    const char* const width = "not a number greater than 0";
    // Limits are tried on both sides: 65535 passes and 65536 fails. Whole numbers must be plain
    // digits, so "+5" and "$10" are refused although their values would be in range.
    const TCase cases[] = {
        {"CFixedValue", "1100", ""},
        {"CFixedValue", "&1100", ""},  // the menu's shortcut mark is no part of the value
        {"MFixedValue", "1", ""},
        {"MFixedValue", "65535", ""},
        {"CFixedValue", "0", size},
        {"CFixedValue", "65536", size},
        {"CFixedValue", "70000", size},
        {"CFixedValue", "abc", size},
        {"CFixedValue", "", size},
        {"CFixedValue", "-5", size},
        {"CFixedValue", "+5", size},
        {"CFixedValue", "$10", size},
        {"CFixedValue", "12.5", size},
        {"CFixedValue", "99999999999999999999", size},
        {"JPGCompValue", "100", ""},
        {"JPGCompValue", "1", ""},
        {"JPGCompValue", "0", "not a whole number from 1 to 100"},
        {"JPGCompValue", "-3", "not a whole number from 1 to 100"},
        {"PNGCompValue", "0", ""},
        {"PNGCompValue", "9", ""},
        {"PNGCompValue", "10", "not a whole number from 0 to 9"},
        {"CFilterValue", "3", ""},
        {"MFilterValue", "0.5", ""},
        {"CFilterValue", "0", width},
        {"CFilterValue", "-1", width},
        {"CFilterValue", "nan", width},
        {"CFilterValue", "1e300", width},  // no single holds it
        {"CFilterValue", "wide", width},
        {"CFixed", "Banana", ""},  // a choice: the settings reader checks those
        {"DelQueue", "whatever", ""},
    };
    // The decimal separator is shared by the whole program. The table writes fractions with a
    // point, so the point is set for the loop and the old separator put back for later tests.
    const char saved = DecimalSeparator();
    SetDecimalSeparator('.');
    for (const TCase& c : cases)
        EXPECT_EQ(SettingValueProblem(c.item, c.caption), c.problem) << c.item << "=" << c.caption;
    SetDecimalSeparator(saved);
}

TEST(SettingValues, OnlyTheNumericItemsAreChecked) {
    for (const char* item : {"CFixedValue", "MFixedValue", "JPGCompValue", "PNGCompValue", "CFilterValue", "MFilterValue"})
        EXPECT_TRUE(IsCheckedValueItem(item)) << item;
    // CFixed is a choice while CFixedValue is a number, so the full item name has to decide, not
    // its beginning.
    for (const char* item : {"CFixed", "CF3", "Archiving", "DelQueue", "ReadAllTiff", ""})
        EXPECT_FALSE(IsCheckedValueItem(item)) << item;
}

}  // namespace
}  // namespace corvale
