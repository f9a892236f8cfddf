/*
 * Translates file names, colours, fonts, keys and dialog filters between the model's values and
 * Qt's. The functions keep no state and can be called in any order. VirtualKeyOf holds the key
 * table: ShortCutOf goes through it and KeySequenceOf searches it backwards, so a named key added
 * there must also join the candidate list to be shown in a menu.
 */
#include "gui/QtConvert.h"

#include <QFile>

#include <algorithm>
#include <cstdlib>

namespace corvale {

std::string LocalPathOf(const QString& fileName) {
    const QByteArray bytes = QFile::encodeName(fileName);
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Red is the low byte, then green, then blue: 0xFF8000 gives red 0, green 128 and blue 255.
QColor QColorOf(TColor color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

QFont QFontOf(const TFont& font) {
    QFont result(ToQString(font.Name));
    result.setStyleHint(QFont::SansSerif);
    // The sign is dropped, and a height of 0 becomes 1 because Qt takes only pixel sizes above
    // zero.
    result.setPixelSize(std::max(1, std::abs(font.Height)));
    return result;
}

TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers) {
    TShiftState shift = 0;
    if (modifiers & Qt::ShiftModifier) shift |= ssShift;
    if (modifiers & Qt::ControlModifier) shift |= ssCtrl;
    if (modifiers & Qt::AltModifier) shift |= ssAlt;
    return shift;
}

TMouseButton MouseButtonOf(Qt::MouseButton button) {
    switch (button) {
        case Qt::RightButton: return TMouseButton::mbRight;
        case Qt::MiddleButton: return TMouseButton::mbMiddle;
        default: return TMouseButton::mbLeft;
    }
}

uint16_t VirtualKeyOf(int qtKey) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return static_cast<uint16_t>('A' + (qtKey - Qt::Key_A));
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return static_cast<uint16_t>('0' + (qtKey - Qt::Key_0));
    // Function keys are consecutive in both numberings: F5 gives 112 + 4 = 116.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return static_cast<uint16_t>(112 + (qtKey - Qt::Key_F1));
    switch (qtKey) {
        case Qt::Key_Backspace: return 8;
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return 9;
        case Qt::Key_Return:
        case Qt::Key_Enter: return 13;
        case Qt::Key_Escape: return 27;
        case Qt::Key_Space: return 32;
        case Qt::Key_PageUp: return VK_PRIOR;
        case Qt::Key_PageDown: return VK_NEXT;
        case Qt::Key_End: return 35;
        case Qt::Key_Home: return 36;
        case Qt::Key_Left: return 37;
        case Qt::Key_Up: return VK_UP;
        case Qt::Key_Right: return 39;
        case Qt::Key_Down: return VK_DOWN;
        case Qt::Key_Insert: return 45;
        case Qt::Key_Delete: return 46;
        default: return 0;
    }
}

TShortCut ShortCutOf(int qtKey, Qt::KeyboardModifiers modifiers) {
    const uint16_t key = VirtualKeyOf(qtKey);
    return key == 0 ? 0 : ShortCut(key, ShiftStateOf(modifiers));
}

QKeySequence KeySequenceOf(TShortCut shortcut) {
    const uint16_t key = shortcut & 0xFF;
    if (key == 0) return QKeySequence();
    int qtKey = 0;
    // Return is listed and Enter is not: both have virtual key 13, which is therefore shown as
    // Return.
    for (int candidate : {int(Qt::Key_Escape), int(Qt::Key_Return), int(Qt::Key_Space), int(Qt::Key_Tab),
                          int(Qt::Key_Backspace), int(Qt::Key_PageUp), int(Qt::Key_PageDown), int(Qt::Key_End),
                          int(Qt::Key_Home), int(Qt::Key_Left), int(Qt::Key_Up), int(Qt::Key_Right), int(Qt::Key_Down),
                          int(Qt::Key_Insert), int(Qt::Key_Delete)})
        if (VirtualKeyOf(candidate) == key) qtKey = candidate;
    if (key >= 'A' && key <= 'Z') qtKey = Qt::Key_A + (key - 'A');
    if (key >= '0' && key <= '9') qtKey = Qt::Key_0 + (key - '0');
    if (key >= 112 && key <= 135) qtKey = Qt::Key_F1 + (key - 112);
    if (qtKey == 0) return QKeySequence();
    int modifiers = 0;
    if (shortcut & scShift) modifiers |= Qt::SHIFT;
    if (shortcut & scCtrl) modifiers |= Qt::CTRL;
    if (shortcut & scAlt) modifiers |= Qt::ALT;
    return QKeySequence(qtKey | modifiers);
}

QStringList NameFiltersOf(const std::string& filter) {
    const QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    QStringList result;
    // Titles and pattern lists alternate, so the loop steps by two and drops a last title that has
    // no patterns. "Images|*.bmp; *.png|All|*.*" gives "Images (*.bmp *.png)" and "All (*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString p = pattern.trimmed();
            if (!p.isEmpty()) patterns << (p == QLatin1String("*.*") ? QStringLiteral("*") : p);
        }
        // A title whose pattern list is empty offers every file.
        if (patterns.isEmpty()) patterns << QStringLiteral("*");
        result << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return result;
}

}  // namespace corvale
