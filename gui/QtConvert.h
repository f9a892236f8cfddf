// Small translations between the window model's values and Qt's.
#pragma once

#include <QColor>
#include <QFont>
#include <QKeySequence>
#include <QString>
#include <QStringList>
#include <Qt>

#include <string>

#include "platform/Actions.h"
#include "platform/Controls.h"

namespace corvale {

// The model's strings are UTF-8 bytes.
inline QString ToQString(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
inline std::string FromQString(const QString& text) { return text.toStdString(); }
// A local file name as the model handles paths: the file system's own bytes.
std::string LocalPathOf(const QString& fileName);

QColor QColorOf(TColor color);
// A negative height is the character height in pixels, a positive one the
// cell height; both are taken as Qt's pixel size.
QFont QFontOf(const TFont& font);

TShiftState ShiftStateOf(Qt::KeyboardModifiers modifiers);
TMouseButton MouseButtonOf(Qt::MouseButton button);

// The virtual key of a Qt key, 0 for keys without one.
uint16_t VirtualKeyOf(int qtKey);
// The shortcut a key press makes: virtual key plus Shift, Ctrl and Alt; 0
// for keys without a virtual key and for lone modifier keys.
TShortCut ShortCutOf(int qtKey, Qt::KeyboardModifiers modifiers);

// The key sequence of a shortcut; empty for 0 and for keys Qt has no name for.
QKeySequence KeySequenceOf(TShortCut shortcut);

// An open dialog's "Title|pattern;pattern|..." filter as Qt's name filters
// ("Title (pattern pattern)"). "*.*" means every file, as on the desktop the
// filter was written for.
QStringList NameFiltersOf(const std::string& filter);

}  // namespace corvale
