/*
 * Checks the conversions between the program's own values and Qt's: pictures to QImage, key
 * presses to shortcut codes, and open dialog filters to name filters. Each test runs a table of
 * inputs through one function and needs no window. A failed check reports the format, key or
 * filter it was on.
 */
#include <gtest/gtest.h>

#include "app/MainWindowFixture.h"
#include "gui/ControlViews.h"
#include "gui/QtConvert.h"
#include "preview/FormPreview.h"

namespace corvale::test {
namespace {

TEST(QtConvert, PicturesShowTheirOwnColoursTopRowFirst) {
    const TPixelFormat formats[] = {TPixelFormat::Rgb24, TPixelFormat::Indexed8, TPixelFormat::Indexed4,
                                    TPixelFormat::Indexed1};
    for (TPixelFormat format : formats) {
        SCOPED_TRACE(static_cast<int>(format));
        // Colour bands from top to bottom, converted to the format.
        std::unique_ptr<TBitmap> bitmap = BandedRgb(13, 9, 9);
        bitmap->SetFormat(format);
        // Read after SetFormat, so colours changed by the conversion still match, and before the
        // move below, which leaves bitmap null.
        std::vector<TRGBQuad> expected;
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 13; ++x) expected.push_back(bitmap->PixelColor(x, y));
        const TBitmapGraphic picture(std::move(bitmap));
        const QImage image = QImageOf(&picture);
        ASSERT_EQ(image.size(), QSize(13, 9));
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 13; ++x) {
                // Rows were stored one after another: x 2, y 1 is entry 1 * 13 + 2 = 15.
                const TRGBQuad& c = expected[static_cast<size_t>(y * 13 + x)];
                ASSERT_EQ(image.pixelColor(x, y), QColor(c.rgbRed, c.rgbGreen, c.rgbBlue)) << x << "," << y;
            }
    }
    EXPECT_TRUE(QImageOf(nullptr).isNull());
}

TEST(QtConvert, KeysBecomeTheShortcutsOfTheActions) {
    struct Case {
        int Key;
        Qt::KeyboardModifiers Modifiers;
        TShortCut Expected;
    };
    // Modifier flags are or-ed onto the key code; 0 means no shortcut.
    const Case cases[] = {
        {Qt::Key_PageUp, Qt::NoModifier, VK_PRIOR},
        {Qt::Key_PageDown, Qt::ShiftModifier, VK_NEXT | scShift},
        {Qt::Key_Up, Qt::ControlModifier | Qt::AltModifier, VK_UP | scCtrl | scAlt},
        {Qt::Key_Down, Qt::KeypadModifier, VK_DOWN},  // the keypad's arrows are the same keys
        {Qt::Key_A, Qt::ControlModifier, 'A' | scCtrl},
        {Qt::Key_F5, Qt::NoModifier, 116},
        {Qt::Key_Shift, Qt::ShiftModifier, 0},  // a modifier alone is no shortcut
        {Qt::Key_Eacute, Qt::NoModifier, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ShortCutOf(c.Key, c.Modifiers), c.Expected) << c.Key;
}

TEST(QtConvert, OpenDialogFiltersBecomeNameFilters) {
    struct Case {
        const char* Filter;
        QStringList Expected;
    };
    // Captions and patterns alternate between bars. Semicolons become single spaces, while *.* or
    // a missing pattern becomes *.
    const Case cases[] = {
        {"TIFF|*.tif;*.tiff|ZIP|*.zip|Any files|*.*", {"TIFF (*.tif *.tiff)", "ZIP (*.zip)", "Any files (*)"}},
        {"Pages|*.png; *.jpg", {"Pages (*.png *.jpg)"}},
        {"Everything|", {"Everything (*)"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(NameFiltersOf(c.Filter), c.Expected) << c.Filter;
}

}  // namespace
}  // namespace corvale::test
