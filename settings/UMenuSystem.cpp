/*
 * Uses the menu tree itself as the settings store: captions and check marks on the items are what
 * clicks edit, what saving writes out and what loading puts back. InstallMenuHandlers ties each
 * item to its editing handler according to Tag and children, so it has to run after the tree is
 * built; items added later get no handler from it. Saving walks the tree recursively into text
 * lines keyed by item name, and loading splits each line again and looks the name up among the
 * window's components. Renaming an item therefore cuts it off from values saved under the old
 * name.
 */
#include "settings/UMenuSystem.h"

#include <algorithm>

#include "platform/Application.h"
#include "platform/Conversions.h"
#include "platform/Files.h"
#include "platform/TextFile.h"

namespace corvale {

const char* const SettingsFileName = "corvale.ini";
const char* const SettingsHeader = "#Corvale Ini file";
const char* const SEnterValue = "Enter Value";

namespace {

const char* const kLineEnd = "\r\n";

}  // namespace

void InstallMenuHandlers(TMenuItem& item) {
    if (item.Tag() == TagValue && item.Count() == 0) item.SetOnClick(PromptValueClick);
    for (int i = 0; i < item.Count(); ++i) {
        TMenuItem* child = item.Items(i);
        // Set before the recursion, so a choice that is itself a childless value item ends up with
        // PromptValueClick instead.
        if (item.Tag() == TagValue) child->SetOnClick(RadioChoiceClick);
        InstallMenuHandlers(*child);
    }
}

void PromptValueClick(TComponent* Sender) {
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    if (!item) return;
    PromptValue(*item, nullptr);
}

void PromptValue(TMenuItem& item, const TValueCheck& check) {
    const std::string title = item.Parent() ? StripAmpersands(item.Parent()->Caption()) : std::string();
    std::string value = StripAmpersands(item.Caption());
    THost& host = Application().Host();
    // Without a check the plain box is used, which is how PromptValueClick calls in.
    const bool ok = check ? host.CheckedInputQuery(title, SEnterValue, value, check)
                          : host.InputQuery(title, SEnterValue, value);
    // Cancel leaves the caption as it was, accelerator and all.
    if (ok) item.SetCaption(value);
}

void RadioChoiceClick(TComponent* Sender) {
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    if (!item || !item->Parent()) return;
    TMenuItem* parent = item->Parent();
    // Comparing pointers makes a second click on the checked item leave it checked instead of
    // toggling it.
    for (int i = 0; i < parent->Count(); ++i) parent->Items(i)->SetChecked(parent->Items(i) == item);
}

TMenuItem* CheckedChild(const TMenuItem& item) {
    for (int i = 0; i < item.Count(); ++i)
        if (item.Items(i)->Checked()) return item.Items(i);
    return nullptr;
}

std::string StripAmpersands(const std::string& text) {
    std::string out = text;
    std::erase(out, '&');
    return out;
}

int32_t CaptionToInt(const std::string& caption) { return StrToInt(StripAmpersands(caption)); }

long double CaptionToFloat(const std::string& caption) { return StrToFloat(StripAmpersands(caption)); }

// ---- Settings file -------------------------------------------------------------

std::string StateLine(const TMenuItem& item) {
    if (item.Count() > 0) {
        // With no child checked the value part stays empty, giving "Name=".
        const TMenuItem* choice = CheckedChild(item);
        return item.Name() + "=" + (choice ? choice->Name() : std::string());
    }
    if (item.AutoCheck() && !item.RadioItem()) return item.Name() + ".Checked=" + (item.Checked() ? "-1" : "0");
    // The caption goes out unstripped, so accelerator markers reach the file; CaptionToInt and
    // CaptionToFloat remove them when the value is read.
    return item.Name() + "=" + item.Caption();
}

std::string MenuToText(const TMenuItem& item) {
    std::string text;
    // A nameless item or separator writes nothing itself, but the loop below still visits its
    // children.
    if (!item.Name().empty() && !item.IsLine()) {
        // A value leaf gets no ".Caption" line because its state line already holds the caption:
        // an item Width captioned "800" writes "Width.Hint=" and "Width=800".
        if (item.Count() > 0 || item.Tag() == TagPlain) text += item.Name() + ".Caption=" + item.Caption() + kLineEnd;
        text += item.Name() + ".Hint=" + item.Hint() + kLineEnd;
        if (item.Tag() > TagPlain) text += StateLine(item) + kLineEnd;
    }
    for (int i = 0; i < item.Count(); ++i) text += MenuToText(*item.Items(i));
    return text;
}

void SaveMenuSettings(const std::string& fileName, const TMenuItem& root, const std::string& header) {
    // The header needs a leading "#", or ApplySettingsLine would take it for a setting.
    const std::string text = header + kLineEnd + kLineEnd + MenuToText(root) + kLineEnd;
    WriteFileReplacing(fileName, text);
}

void SaveSettingsClick(TComponent* Sender) {
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    // Climbing to the topmost item lets the save command sit at any depth of the menu.
    if (!item) return;
    while (item->Parent()) item = item->Parent();
    SaveMenuSettings(SettingsFileName, *item, SettingsHeader);
}

TSettingsLine ParseSettingsLine(const std::string& line) {
    TSettingsLine parsed;
    const size_t equals = line.find('=');
    // Only the first "=" splits, so a hint may contain more of them; without one the whole line is
    // the key.
    const std::string key = line.substr(0, equals);
    if (equals != std::string::npos) parsed.Value = line.substr(equals + 1);
    // The dot is searched in the key alone, so "Scale=1.5" yields no property and the value "1.5".
    const size_t dot = key.find('.');
    parsed.Name = key.substr(0, dot);
    if (dot != std::string::npos) parsed.Property = key.substr(dot + 1);
    return parsed;
}

void ApplySettingsLine(TComponent& window, const std::string& line) {
    if (line.empty() || line[0] == '#') return;
    const TSettingsLine parsed = ParseSettingsLine(line);
    auto* item = dynamic_cast<TMenuItem*>(window.FindComponent(parsed.Name));
    if (!item) return;
    if (!parsed.Property.empty()) {
        if (parsed.Property == "Caption")
            item->SetCaption(parsed.Value);
        else if (parsed.Property == "Hint")
            item->SetHint(parsed.Value);
        else if (parsed.Property == "Checked")
            item->SetChecked(StrToBool(parsed.Value));
        // Returning here keeps a line with an unknown property from being applied as the item's
        // state.
        return;
    }
    if (item->Count() == 0) {
        item->SetCaption(parsed.Value);
        return;
    }
    // Looked up before any mark is cleared, so an unknown choice name leaves the current choice in
    // place.
    auto* choice = dynamic_cast<TMenuItem*>(window.FindComponent(parsed.Value));
    if (!choice) return;
    for (int i = 0; i < item->Count(); ++i) item->Items(i)->SetChecked(false);
    choice->SetChecked(true);
}

void LoadMenuSettings(TComponent& window, const std::string& fileName) {
    if (!FileExists(fileName)) return;
    TTextFileReader file(fileName);
    // Lines take effect as they are read, so the last of several lines for the same setting wins.
    std::string line;
    while (file.ReadLine(line)) ApplySettingsLine(window, line);
    file.Close();
}

void LoadMenuSettings(TComponent& window) { LoadMenuSettings(window, SettingsFileName); }

}  // namespace corvale
