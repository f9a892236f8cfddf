// The menu that holds every setting: its editing handlers, caption parsing
// and the settings file. Nothing here knows the particular settings; an
// item's Tag decides how it is edited and saved:
//   0  plain item (submenu, command, choice inside a group)
//   1  option: a leaf with AutoCheck, the check mark is the setting
//   2  without children: value item, the caption is the value
//   2  with children: choice group, the checked child is the choice
// Items captioned "-" are separators and are neither edited nor saved.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Components.h"
#include "platform/Host.h"
#include "platform/Menus.h"

namespace corvale {

// The Tag kinds above.
constexpr int TagPlain = 0;
constexpr int TagOption = 1;
constexpr int TagValue = 2;  // a value item, or a choice group when it has children

extern const char* const SettingsFileName;  // "corvale.ini", in the current folder
extern const char* const SettingsHeader;    // "#Corvale Ini file"
extern const char* const SEnterValue;       // "Enter Value"

// Gives value items below item (item included) PromptValueClick and the
// children of choice groups RadioChoiceClick, replacing any handler they had.
void InstallMenuHandlers(TMenuItem& item);
// Asks for a new caption in the host's input box: title the parent's caption,
// prompt "Enter Value", preset the current caption, both without the
// accelerator markers the menu framework put in. Cancel keeps the caption.
// The text is taken unchecked; its consumers fall back when it is no number.
void PromptValueClick(TComponent* Sender);
// The same for one value item, with a box that refuses OK while check finds
// a problem with the text.
void PromptValue(TMenuItem& item, const TValueCheck& check);
// Checks the clicked child and unchecks every other child of its parent.
void RadioChoiceClick(TComponent* Sender);
// The first checked child in child order; nullptr for none.
TMenuItem* CheckedChild(const TMenuItem& item);

std::string StripAmpersands(const std::string& text);
// A caption as a whole number or a decimal number, "&" markers removed (see
// StrToInt and StrToFloat); EConvertError when it is not one, which callers
// catch to use their fallback.
int32_t CaptionToInt(const std::string& caption);
long double CaptionToFloat(const std::string& caption);

// The settings file: a header line, an empty line, the lines of MenuToText
// and an empty line, every line ending in CR LF. The file is replaced as a
// whole (WriteFileReplacing): a failed save raises EInOutError and leaves the
// previous file as it was.
void SaveMenuSettings(const std::string& fileName, const TMenuItem& root, const std::string& header);
// The lines of item and the items below it, in pre-order: an item with a
// name that is not a separator writes its caption line (groups and plain
// items), its hint line, and for a Tag above 0 its state line.
std::string MenuToText(const TMenuItem& item);
// "Name=CheckedChildName" for a choice group, "Name.Checked=-1" or "=0" for
// an option, "Name=Caption" for a value item; no line end.
std::string StateLine(const TMenuItem& item);
// Saves the whole menu that Sender belongs to into SettingsFileName.
void SaveSettingsClick(TComponent* Sender);

struct TSettingsLine {
    std::string Name;
    std::string Property;
    std::string Value;
};
// Name up to the first ".", property up to the first "=", the value after it;
// nothing trimmed.
TSettingsLine ParseSettingsLine(const std::string& line);
// Applies one line of a settings file to the menu items among window's
// components. Empty lines and lines beginning with "#" are skipped, as are
// lines naming no menu item or another property than Caption, Hint and
// Checked. A bad Checked value raises EConvertError.
void ApplySettingsLine(TComponent& window, const std::string& line);
// Applies every line of the settings file in file order; a missing file
// loads nothing. Failures raise EInOutError or EConvertError and leave the
// lines before them applied.
void LoadMenuSettings(TComponent& window, const std::string& fileName);
void LoadMenuSettings(TComponent& window);  // SettingsFileName

}  // namespace corvale
