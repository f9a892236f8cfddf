/*
 * Checks the window's menus as the store of the program's settings: the designed items, the
 * corvale.ini text they are saved to and loaded from, the handlers that edit them and the
 * accelerator marks in their captions. The usual pattern is to build a TWindow, load or click
 * something, and compare snapshots, so that unwanted changes to other items show up as well. An
 * item's Tag goes with its kind: 1 is an on/off option, 2 with children is a group with one
 * choice, and 2 without children is a value held in the caption. The current folder and the
 * decimal separator belong to the whole process and are restored after use.
 */
#include "app/FCorvaleMenus.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ScriptedHost.h"
#include "TestSupport.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"
#include "settings/UMenuSystem.h"

namespace corvale {
namespace {

using test::TDecimalSeparatorScope;
using test::TempDir;
using test::TScriptedHost;

// The main window as far as its menus go.
struct TWindow {
    // Form must stay declared before Menus: Menus is constructed with it, and members are
    // destroyed in reverse order, so Form outlives Menus.
    TComponent Form;
    TForm1Menus Menus{Form};
    TMenuItem& Root() { return Menus.MainMenu1.Items(); }
    // Gives null both for an unknown name and for a component that is not a menu item, such as
    // MainMenu1.
    TMenuItem* Item(const std::string& name) { return dynamic_cast<TMenuItem*>(Form.FindComponent(name)); }
};

// Caption, hint and check mark of every named menu item of the window.
using TSnapshot = std::map<std::string, std::string>;

// Each item adds three entries, for example "CF6.Checked" with "1". The walk goes over the form's
// components rather than the menu tree, so popup items are included.
TSnapshot Snapshot(const TComponent& form) {
    TSnapshot s;
    for (int i = 0; i < form.ComponentCount(); ++i) {
        auto* item = dynamic_cast<const TMenuItem*>(form.Components(i));
        if (!item) continue;
        s[item->Name() + ".Caption"] = item->Caption();
        s[item->Name() + ".Hint"] = item->Hint();
        s[item->Name() + ".Checked"] = item->Checked() ? "1" : "0";
    }
    return s;
}

// "Key=value" for each entry of after that differs from before, in key order.
std::set<std::string> Changes(const TSnapshot& before, const TSnapshot& after) {
    // Both snapshots must come from windows with the same items: at() throws for a key that before
    // lacks, and a key missing from after would go unnoticed.
    std::set<std::string> changes;
    for (const auto& [key, value] : after)
        if (before.at(key) != value) changes.insert(key + "=" + value);
    return changes;
}

// The last line gets its line end too, so a final empty string in lines becomes a blank line at
// the end of the text.
std::string Crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

// The bytes are taken unchanged, so comparisons include the CR LF pairs and the blank line at the
// end.
std::string ReadText(const std::string& path) {
    auto bytes = test::ReadFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

TEST(FCorvaleMenus, MainMenuAsDesigned) {
    struct Row {
        int depth;
        const char* name;
        const char* caption;
        int tag;
        const char* flags;  // r radio, a auto, c checked
    };
    // Rows stand in the order in which walk visits the tree: an item, then its children, then its
    // next sibling. Depth and position together therefore fix the whole structure, and a new menu
    // item needs its row at the right place.
    const std::vector<Row> expected = {
        {0, "batch1", "batch", 0, ""},
        {1, "AddFiles", "AddFiles", 0, ""},
        {1, "Process", "Process", 0, ""},
        {1, "SaveSettings", "Save Settings", 0, ""},
        {1, "N1", "-", 0, ""},
        {1, "CheckonLoad", "Check on Load only", 1, "ac"},
        // The window's commands after the designed items: no names, nothing saved.
        {1, "", "-", 0, ""},
        {1, "", "Stop", 0, ""},
        {1, "", "Clear Queue", 0, ""},
        {1, "", "Quit", 0, ""},
        {0, "ColorBitMap", "24BitsBitmap", 0, ""},
        {1, "CFixed", "Fixed", 2, ""},
        {2, "CFixedHeight", "Height", 0, "rc"},
        {2, "CFixedWidth", "Width", 0, "r"},
        {2, "CNoResize", "NoResize", 0, "r"},
        {1, "CFixedValue", "1100", 2, ""},
        {1, "N2", "-", 0, ""},
        {1, "CFormat", "Format", 2, ""},
        {2, "CJPG", "JPG", 0, "rc"},
        {2, "CPNG", "PNG", 0, "r"},
        {1, "N3", "-", 0, ""},
        {1, "CFilter", "filter", 2, ""},
        {2, "CF0", "SplineFilter", 0, "r"},
        {2, "CF1", "BellFilter", 0, "r"},
        {2, "CF2", "TriangleFilter", 0, "r"},
        {2, "CF3", "BoxFilter", 0, "r"},
        {2, "CF4", "HermiteFilter", 0, "r"},
        {2, "CF5", "Lanczos3Filter", 0, "r"},
        {2, "CF6", "MitchellFilter", 0, "rc"},
        {1, "CFilterValue", "3", 2, ""},
        {0, "MonoBitmap", "8BitsBitmap", 0, ""},
        {1, "MFixed", "Fixed", 2, ""},
        {2, "MFixedHeight", "Height", 0, "rc"},
        {2, "MFixedWidth", "Width", 0, "r"},
        {2, "MNoResize", "NoResize", 0, "r"},
        {1, "MFixedValue", "1100", 2, ""},
        {1, "N6", "-", 0, ""},
        {1, "MFormat", "Format", 2, ""},
        {2, "MJPG", "JPG", 0, "r"},
        {2, "MPNG", "PNG", 0, "rc"},
        {1, "N5", "-", 0, ""},
        {1, "MFilter", "filter", 2, ""},
        {2, "MF0", "SplineFilter", 0, "r"},
        {2, "MF1", "BellFilter", 0, "r"},
        {2, "MF2", "TriangleFilter", 0, "r"},
        {2, "MF3", "BoxFilter", 0, "r"},
        {2, "MF4", "HermiteFilter", 0, "r"},
        {2, "MF5", "Lanczos3Filter", 0, "r"},
        {2, "MF6", "MitchellFilter", 0, "rc"},
        {1, "MFilterValue", "3", 2, ""},
        {0, "Options1", "Options", 0, ""},
        {1, "Compression1", "Compression", 0, ""},
        {2, "JPGComp", "JPGComp", 0, ""},
        {3, "JPGCompValue", "85", 2, ""},
        {2, "PNGComp", "PNGComp", 0, ""},
        {3, "PNGCompValue", "7", 2, ""},
        {1, "Archiving", "Archiving", 2, ""},
        {2, "Directory1", "Directory", 0, "rac"},
        {2, "Zip1", "Zip", 0, "ra"},
        {1, "N4", "-", 0, ""},
        {1, "DelQueue", "Delete queued item once processed", 1, "ac"},
        {1, "N7", "-", 0, ""},
        {1, "DeleteSourceInDir", "Delete Source in Directory", 1, "a"},
        {1, "deleteSourceInZip", "Delete Source in zip", 1, "a"},
        {1, "N8", "-", 0, ""},
        {1, "ReadAllTiff", "Read LZW, Group 4 and Tiled TIFF", 1, "a"},
        {1, "EveryPage", "Convert Every Page", 1, "a"},
    };
    // Builds one line per item, such as 2 CF6 "MitchellFilter" 0 rc 0. Hint and group index are
    // joined at the end, so the " 0" that closes each wanted line also demands an empty hint and
    // group index 0.
    auto describe = [](int depth, const TMenuItem& item) {
        std::string flags = std::string(item.RadioItem() ? "r" : "") + (item.AutoCheck() ? "a" : "") +
                            (item.Checked() ? "c" : "");
        return std::to_string(depth) + " " + item.Name() + " \"" + item.Caption() + "\" " +
               std::to_string(item.Tag()) + " " + flags + " " + item.Hint() + std::to_string(item.GroupIndex());
    };
    std::vector<std::string> want, got;
    for (const Row& r : expected)
        want.push_back(std::to_string(r.depth) + " " + r.name + " \"" + r.caption + "\" " + std::to_string(r.tag) +
                       " " + r.flags + " 0");
    TWindow w;
    // A std::function rather than auto, because the lambda calls itself through its own name,
    // which it captures by reference.
    std::function<void(const TMenuItem&, int)> walk = [&](const TMenuItem& item, int depth) {
        for (int i = 0; i < item.Count(); ++i) {
            got.push_back(describe(depth, *item.Items(i)));
            walk(*item.Items(i), depth + 1);
        }
    };
    walk(w.Root(), 0);
    EXPECT_EQ(got, want);

    // walk appends to got, so the main menu's lines have to go before the popup is listed.
    got.clear();
    walk(w.Menus.PopupMenu1.Items(), 0);
    EXPECT_EQ(got, (std::vector<std::string>{"0 preview1 \"Preview\" 0  0", "0 Delete1 \"Remove\" 0  0",
                                             "0 Process1 \"Process\" 0  0"}));
    // Every item is found through the window by its name.
    EXPECT_EQ(w.Item("cf6"), w.Menus.CF6);
    // Process1 belongs to the popup and Process to the main menu. Both live in one form, so names
    // must be unique across the two menus and a lookup must match the whole name.
    EXPECT_EQ(w.Item("Process1"), w.Menus.Process1);
    EXPECT_EQ(w.Item("Process"), w.Menus.Process);
    EXPECT_EQ(w.Form.FindComponent("MainMenu1"), &w.Menus.MainMenu1);
    EXPECT_EQ(w.Form.FindComponent("PopupMenu1"), &w.Menus.PopupMenu1);
}

// The file expected from untouched menus, in main menu order and without line ends. Plain items
// have a Caption and a Hint line; options have Hint and Checked, with -1 for checked. A choice
// group adds a line naming its checked child, placed before the children's own lines, and a value
// item stores its caption after the bare name. Separators, the window's unnamed commands and popup
// items have no lines. The last empty string stands for the blank line that closes the file.
const std::vector<std::string> kCreatedFileLines = {
    "#Corvale Ini file",
    "",
    "batch1.Caption=batch",
    "batch1.Hint=",
    "AddFiles.Caption=AddFiles",
    "AddFiles.Hint=",
    "Process.Caption=Process",
    "Process.Hint=",
    "SaveSettings.Caption=Save Settings",
    "SaveSettings.Hint=",
    "CheckonLoad.Hint=",
    "CheckonLoad.Checked=-1",
    "ColorBitMap.Caption=24BitsBitmap",
    "ColorBitMap.Hint=",
    "CFixed.Caption=Fixed",
    "CFixed.Hint=",
    "CFixed=CFixedHeight",
    "CFixedHeight.Caption=Height",
    "CFixedHeight.Hint=",
    "CFixedWidth.Caption=Width",
    "CFixedWidth.Hint=",
    "CNoResize.Caption=NoResize",
    "CNoResize.Hint=",
    "CFixedValue.Hint=",
    "CFixedValue=1100",
    "CFormat.Caption=Format",
    "CFormat.Hint=",
    "CFormat=CJPG",
    "CJPG.Caption=JPG",
    "CJPG.Hint=",
    "CPNG.Caption=PNG",
    "CPNG.Hint=",
    "CFilter.Caption=filter",
    "CFilter.Hint=",
    "CFilter=CF6",
    "CF0.Caption=SplineFilter",
    "CF0.Hint=",
    "CF1.Caption=BellFilter",
    "CF1.Hint=",
    "CF2.Caption=TriangleFilter",
    "CF2.Hint=",
    "CF3.Caption=BoxFilter",
    "CF3.Hint=",
    "CF4.Caption=HermiteFilter",
    "CF4.Hint=",
    "CF5.Caption=Lanczos3Filter",
    "CF5.Hint=",
    "CF6.Caption=MitchellFilter",
    "CF6.Hint=",
    "CFilterValue.Hint=",
    "CFilterValue=3",
    "MonoBitmap.Caption=8BitsBitmap",
    "MonoBitmap.Hint=",
    "MFixed.Caption=Fixed",
    "MFixed.Hint=",
    "MFixed=MFixedHeight",
    "MFixedHeight.Caption=Height",
    "MFixedHeight.Hint=",
    "MFixedWidth.Caption=Width",
    "MFixedWidth.Hint=",
    "MNoResize.Caption=NoResize",
    "MNoResize.Hint=",
    "MFixedValue.Hint=",
    "MFixedValue=1100",
    "MFormat.Caption=Format",
    "MFormat.Hint=",
    "MFormat=MPNG",
    "MJPG.Caption=JPG",
    "MJPG.Hint=",
    "MPNG.Caption=PNG",
    "MPNG.Hint=",
    "MFilter.Caption=filter",
    "MFilter.Hint=",
    "MFilter=MF6",
    "MF0.Caption=SplineFilter",
    "MF0.Hint=",
    "MF1.Caption=BellFilter",
    "MF1.Hint=",
    "MF2.Caption=TriangleFilter",
    "MF2.Hint=",
    "MF3.Caption=BoxFilter",
    "MF3.Hint=",
    "MF4.Caption=HermiteFilter",
    "MF4.Hint=",
    "MF5.Caption=Lanczos3Filter",
    "MF5.Hint=",
    "MF6.Caption=MitchellFilter",
    "MF6.Hint=",
    "MFilterValue.Hint=",
    "MFilterValue=3",
    "Options1.Caption=Options",
    "Options1.Hint=",
    "Compression1.Caption=Compression",
    "Compression1.Hint=",
    "JPGComp.Caption=JPGComp",
    "JPGComp.Hint=",
    "JPGCompValue.Hint=",
    "JPGCompValue=85",
    "PNGComp.Caption=PNGComp",
    "PNGComp.Hint=",
    "PNGCompValue.Hint=",
    "PNGCompValue=7",
    "Archiving.Caption=Archiving",
    "Archiving.Hint=",
    "Archiving=Directory1",
    "Directory1.Caption=Directory",
    "Directory1.Hint=",
    "Zip1.Caption=Zip",
    "Zip1.Hint=",
    "DelQueue.Hint=",
    "DelQueue.Checked=-1",
    "DeleteSourceInDir.Hint=",
    "DeleteSourceInDir.Checked=0",
    "deleteSourceInZip.Hint=",
    "deleteSourceInZip.Checked=0",
    "ReadAllTiff.Hint=",
    "ReadAllTiff.Checked=0",
    "EveryPage.Hint=",
    "EveryPage.Checked=0",
    "",
};

// Runs body with dir as the current folder.
template <typename F>
void InFolder(const std::string& dir, F body) {
    // body is expected to return normally, since the previous folder is restored after it. A
    // failed ASSERT returns from this function alone, so the calling test carries on.
    const std::string previous = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(dir));
    body();
    ASSERT_TRUE(SetCurrentDir(previous));
}

TEST(FCorvaleMenus, SaveSettingsWritesTheCreatedMenu) {
    TWindow w;
    TempDir dir;
    InFolder(dir.Path(), [&] {
        LoadMenuSettings(w.Form);  // no file yet: nothing changes
        // This works without InstallMenuHandlers, because the item has its handler as soon as the
        // menus are created. The file goes to the current folder.
        w.Menus.SaveSettings->Click();
    });
    const std::string text = ReadText(dir / "corvale.ini");
    EXPECT_EQ(text, Crlf(kCreatedFileLines));
    // With fewer than four bytes, size() - 4 would wrap around and substr would throw.
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");

    std::vector<std::string> stateLines;
    // Starts after the header and its blank line and stops before the closing blank line. Dropping
    // captions and hints leaves the lines that hold actual settings.
    for (size_t i = 2; i + 1 < kCreatedFileLines.size(); ++i) {
        const std::string& line = kCreatedFileLines[i];
        if (line.find(".Caption=") == std::string::npos && line.find(".Hint=") == std::string::npos)
            stateLines.push_back(line);
    }
    EXPECT_EQ(stateLines, (std::vector<std::string>{
                              "CheckonLoad.Checked=-1", "CFixed=CFixedHeight", "CFixedValue=1100", "CFormat=CJPG",
                              "CFilter=CF6", "CFilterValue=3", "MFixed=MFixedHeight", "MFixedValue=1100",
                              "MFormat=MPNG", "MFilter=MF6", "MFilterValue=3", "JPGCompValue=85", "PNGCompValue=7",
                              "Archiving=Directory1", "DelQueue.Checked=-1", "DeleteSourceInDir.Checked=0",
                              "deleteSourceInZip.Checked=0", "ReadAllTiff.Checked=0", "EveryPage.Checked=0"}));
    // StateLine gives the same text as the file's line, without the line end.
    EXPECT_EQ(StateLine(*w.Menus.CFixedValue), "CFixedValue=1100");
}

TEST(FCorvaleMenus, SaveAndLoadGiveBackEverySetting) {
    TWindow edited;
    std::vector<std::string> edits;  // every property changed from its created value
    int n = 0;
    for (int i = 0; i < edited.Form.ComponentCount(); ++i) {
        auto* item = dynamic_cast<TMenuItem*>(edited.Form.Components(i));
        // Separators have no lines in the file, and popup items lie outside the main menu that is
        // saved below. Edits to either would be lost and break the comparison.
        if (!item || item->IsLine() || item->Parent() == &edited.Menus.PopupMenu1.Items()) continue;
        // The text holds "=", "." and "#", which have a meaning elsewhere in the file, to show
        // that they survive inside a value. The running number tells items apart, so a hint
        // restored to the wrong item is noticed.
        item->SetHint("hint " + std::to_string(++n) + " a=b.c #");
        edits.push_back(item->Name() + ".Hint");
        if (item->Tag() == 1) {
            item->SetChecked(!item->Checked());  // an option's caption is not saved
            edits.push_back(item->Name() + ".Checked");
        } else {
            item->SetCaption("&" + item->Caption() + " " + std::to_string(n));
            edits.push_back(item->Name() + ".Caption");
        }
        if (item->Tag() == 2 && item->Count() > 0) {
            // Picks a child other than the checked one: CFixed has its first child checked and
            // moves to the second, CFilter has CF6 checked and moves to CF0. The group needs at
            // least two children.
            TMenuItem* choice = item->Items(CheckedChild(*item) == item->Items(0) ? 1 : 0);
            choice->SetChecked(true);
            edits.push_back(choice->Name() + ".Checked");
        }
    }
    TempDir dir;
    SaveMenuSettings(dir / "corvale.ini", edited.Root(), SettingsHeader);

    TWindow fresh, loaded;
    LoadMenuSettings(loaded.Form, dir / "corvale.ini");
    const TSnapshot created = Snapshot(fresh.Form), restored = Snapshot(loaded.Form);
    EXPECT_EQ(restored, Snapshot(edited.Form));
    // Equal snapshots alone would also pass if the edits had had no effect, so each edited
    // property must differ from its created value.
    for (const auto& key : edits) EXPECT_NE(restored.at(key), created.at(key)) << key;
}

TEST(FCorvaleMenus, SettingsFileLines) {
    // One settings file and its effect on fresh menus. An item name matches in any case, but a
    // property must be spelt exactly: "cfixedvalue=900" works and "CFixedValue.caption=900" is
    // ignored. Lines take effect one by one, so a later line overrides an earlier one, and a bad
    // boolean ends the load with the earlier lines still applied.
    struct Case {
        const char* what;
        // Written to disk as it stands, so each case chooses its own line ends. LF and CR LF both
        // end a line; after a lone CR the text up to the next LF is dropped, and 0x1A ends the
        // file.
        std::string file;
        // Matters for booleans, which may be numbers with any non-zero value meaning checked.
        // "0,0" is zero under a comma, but under a point it is no number and ends the load.
        char separator;
        // Differences from the created menus. A line that is ignored gives an empty set, and
        // checking a radio item also lists the sibling it unchecks.
        std::set<std::string> changes;
        // The message of the EConvertError, or empty when the whole file loads.
        const char* error;
    } cases[] = {
        {"one choice line", "CFixed=CNoResize", '.', {"CFixedHeight.Checked=0", "CNoResize.Checked=1"}, ""},
        {"name in another case", "cfixedvalue=900", '.', {"CFixedValue.Caption=900"}, ""},
        {"property in another case", "CFixedValue.caption=900", '.', {}, ""},
        {"option cleared by 0", "CheckonLoad.Checked=0", '.', {"CheckonLoad.Checked=0"}, ""},
        {"option cleared by False", "CheckonLoad.Checked=False", '.', {"CheckonLoad.Checked=0"}, ""},
        {"option cleared by false", "CheckonLoad.Checked=fALSE", '.', {"CheckonLoad.Checked=0"}, ""},
        {"option cleared by 0,0", "CheckonLoad.Checked=0,0", ',', {"CheckonLoad.Checked=0"}, ""},
        {"option cleared by 0.0", "CheckonLoad.Checked=0.0", '.', {"CheckonLoad.Checked=0"}, ""},
        {"option set by 2", "DeleteSourceInDir.Checked=2", '.', {"DeleteSourceInDir.Checked=1"}, ""},
        {"option set by -0,5", "DeleteSourceInDir.Checked=-0,5", ',', {"DeleteSourceInDir.Checked=1"}, ""},
        {"option set by tRUE", "deleteSourceInZip.Checked=tRUE", '.', {"deleteSourceInZip.Checked=1"}, ""},
        {"TIFF option set by -1", "ReadAllTiff.Checked=-1", '.', {"ReadAllTiff.Checked=1"}, ""},
        {"blanks around =", "CFixedValue = 900", '.', {}, ""},
        {"no = at all", "CFixedValue", '.', {"CFixedValue.Caption="}, ""},
        {"comment", "#CFixedValue=900", '.', {}, ""},
        {"# inside a value", "CFixedValue=#900", '.', {"CFixedValue.Caption=#900"}, ""},
        {"hint with =", "CFixedValue.Hint=a=b", '.', {"CFixedValue.Hint=a=b"}, ""},
        {"lone CR drops up to LF", "CFixedValue=900\rCFilterValue=2\nJPGCompValue=50", '.',
         {"CFixedValue.Caption=900", "JPGCompValue.Caption=50"}, ""},
        {"0x1A ends the file", "CFixedValue=900\r\n\x1AJPGCompValue=50\r\n", '.', {"CFixedValue.Caption=900"}, ""},
        {"later line wins", "CFixedValue=900\r\ncFIXEDvalue=950\r\n", '.', {"CFixedValue.Caption=950"}, ""},
        {"radio check unchecks siblings", "CFixedWidth.Checked=-1", '.',
         {"CFixedHeight.Checked=0", "CFixedWidth.Checked=1"}, ""},
        {"every choice unchecked", "CFixedHeight.Checked=0", '.', {"CFixedHeight.Checked=0"}, ""},
        {"choice in any case", "Archiving=zip1", '.', {"Directory1.Checked=0", "Zip1.Checked=1"}, ""},
        {"choice naming a menu", "CFixed=MainMenu1", '.', {}, ""},
        {"choice naming nothing", "CFixed=Nothing\r\nCFixed=", '.', {}, ""},
        {"choice from another group", "CFixed=MNoResize", '.',
         {"CFixedHeight.Checked=0", "MFixedHeight.Checked=0", "MNoResize.Checked=1"}, ""},
        {"other properties", "CFixedValue.Tag=5\nCFixedValue.Hint.x=1\nCFixedValue.Checked.=1", '.', {}, ""},
        {"popup items are menu items", "Process1.Caption=Run", '.', {"Process1.Caption=Run"}, ""},
        {"a menu is not a menu item", "MainMenu1.Caption=x\nMainMenu1=x", '.', {}, ""},
        {"group caption", "CFixed.Caption=Size", '.', {"CFixed.Caption=Size"}, ""},
        {"value line on a command", "AddFiles=Go", '.', {"AddFiles.Caption=Go"}, ""},
        {"header and empty lines", "#Corvale Ini file\r\n\r\n\r\nDelQueue.Hint=tip\r\n\r\n", '.',
         {"DelQueue.Hint=tip"}, ""},
        {"bad boolean ends the load", "CFixedValue=900\r\nCheckonLoad.Checked=yes\r\nCFilterValue=2\r\n", '.',
         {"CFixedValue.Caption=900"}, "'yes' n'est pas une valeur booléenne"},
        {"0,0 under a point separator", "CheckonLoad.Checked=0,0", '.', {}, "'0,0' n'est pas une valeur booléenne"},
        {"empty boolean", "CheckonLoad.Checked=", '.', {}, "'' n'est pas une valeur booléenne"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteFileText(dir / "corvale.ini", c.file);
        // Has to be in force while the file is loaded, since that is when the boolean values are
        // read.
        TDecimalSeparatorScope locale(c.separator);
        TWindow w;
        const TSnapshot before = Snapshot(w.Form);
        std::string error;
        try {
            LoadMenuSettings(w.Form, dir / "corvale.ini");
        } catch (const EConvertError& e) {
            error = e.Message();
        }
        // The menus are compared after a failed load too, which shows how much of the file had
        // been applied.
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(Changes(before, Snapshot(w.Form)), c.changes);
    }
}

TEST(FCorvaleMenus, FileWithoutTheTiffOptionsLoadsAsBefore) {
    // The file as saved before the options existed, with one setting edited.
    std::vector<std::string> old;
    for (const std::string& line : kCreatedFileLines)
        if (!line.starts_with("ReadAllTiff.") && !line.starts_with("EveryPage."))
            old.push_back(line == "DelQueue.Checked=-1" ? "DelQueue.Checked=0" : line);
    // Two options with a Hint and a Checked line each make four lines. This fails if a renamed
    // option slips past the prefixes above.
    ASSERT_EQ(old.size() + 4, kCreatedFileLines.size());
    TempDir dir;
    test::WriteFileText(dir / "corvale.ini", Crlf(old));
    TWindow created, loaded;
    // A load leaves what the file does not mention.
    loaded.Menus.ReadAllTiff->SetChecked(true);
    loaded.Menus.EveryPage->SetChecked(true);
    LoadMenuSettings(loaded.Form, dir / "corvale.ini");
    // DelQueue comes from the file; the two options keep the checks set before loading, because no
    // line mentions them.
    EXPECT_EQ(Changes(Snapshot(created.Form), Snapshot(loaded.Form)),
              (std::set<std::string>{"DelQueue.Checked=0", "ReadAllTiff.Checked=1", "EveryPage.Checked=1"}));

    // Saved again, the file gains the options' two lines each after deleteSourceInZip's.
    SaveMenuSettings(dir / "corvale.ini", loaded.Root(), SettingsHeader);
    const std::string text = ReadText(dir / "corvale.ini");
    EXPECT_NE(text.find("\r\ndeleteSourceInZip.Checked=0\r\nReadAllTiff.Hint=\r\nReadAllTiff.Checked=-1\r\n"
                        "EveryPage.Hint=\r\nEveryPage.Checked=-1\r\n\r\n"),
              std::string::npos);
}

TEST(FCorvaleMenus, LoadingFromTheCurrentFolder) {
    TempDir dir;
    test::WriteFileText(dir / "corvale.ini", "#Corvale Ini file\r\n\r\nCFixed=CFixedWidth\r\nCFixedValue=800\r\n");
    TWindow w;
    // Without a path the settings come from corvale.ini in the current folder.
    InFolder(dir.Path(), [&] { LoadMenuSettings(w.Form); });
    EXPECT_EQ(CheckedChild(*w.Menus.CFixed), w.Menus.CFixedWidth);
    EXPECT_EQ(CaptionToInt(w.Menus.CFixedValue->Caption()), 800);

    test::WriteFileText(dir / "corvale.ini", "CFixedHeight.Checked=False\r\n");
    LoadMenuSettings(w.Form, dir / "corvale.ini");
    // The file cleared the height and this clears the width. Unchecking an item does not check a
    // sibling, so a group can be left without a choice, and CheckedChild then gives null.
    w.Menus.CFixedWidth->SetChecked(false);
    EXPECT_EQ(CheckedChild(*w.Menus.CFixed), nullptr);
}

TEST(FCorvaleMenus, EditingHandlers) {
    TWindow w;
    TScriptedHost host;
    // Covers the main menu alone: the popup items are checked below to have no handler.
    InstallMenuHandlers(w.Root());
    const TForm1Menus& m = w.Menus;

    // Handlers land on value items and on the children of choice groups only.
    const std::set<TMenuItem*> prompted = {m.CFixedValue, m.CFilterValue, m.MFixedValue,
                                           m.MFilterValue, m.JPGCompValue, m.PNGCompValue};
    const std::set<TMenuItem*> groups = {m.CFixed, m.CFormat, m.CFilter, m.MFixed, m.MFormat, m.MFilter, m.Archiving};
    for (int i = 0; i < w.Form.ComponentCount(); ++i) {
        auto* item = dynamic_cast<TMenuItem*>(w.Form.Components(i));
        if (!item) continue;
        SCOPED_TRACE(item->Name());
        // SaveSettings has its handler from creation. Options such as DelQueue get none, because
        // their automatic check mark already does the work, while Directory1 and Zip1 get one as
        // children of a choice group.
        const bool expected = prompted.count(item) || groups.count(item->Parent()) || item == m.SaveSettings;
        EXPECT_EQ(item->OnClick() != nullptr, expected);
    }

    // The box's title is the caption of the item's parent, so CFixedValue asks under
    // "24BitsBitmap" and JPGCompValue under "JPGComp". The preset is the value's current caption.
    struct Prompt {
        TMenuItem* item;
        const char* title;
        const char* preset;
    } prompts[] = {
        {m.CFixedValue, "24BitsBitmap", "1100"}, {m.CFilterValue, "24BitsBitmap", "3"},
        {m.MFixedValue, "8BitsBitmap", "1100"},  {m.MFilterValue, "8BitsBitmap", "3"},
        {m.JPGCompValue, "JPGComp", "85"},       {m.PNGCompValue, "PNGComp", "7"},
    };
    for (const auto& p : prompts) {
        SCOPED_TRACE(p.item->Name());
        host.InputBoxes.clear();
        // The answer is queued before the click, because the box opens and is answered while Click
        // runs.
        host.AnswerInputBox("new " + p.item->Name());
        p.item->Click();
        ASSERT_EQ(host.InputBoxes.size(), 1u);
        EXPECT_EQ(host.InputBoxes[0].Title, p.title);
        EXPECT_EQ(host.InputBoxes[0].Prompt, "Enter Value");
        EXPECT_EQ(host.InputBoxes[0].Preset, p.preset);
        // The text is stored as entered. Whether it is a number is not checked here; the readers
        // of the caption fall back when it is not.
        EXPECT_EQ(p.item->Caption(), "new " + p.item->Name());
    }
    host.InputBoxes.clear();

    TWindow created;
    struct Click {
        // These items belong to w. Their names are used to find the counterparts in a fresh
        // window, so clicks of one case don't affect the next.
        std::vector<TMenuItem*> items;
        std::vector<std::string> answers;  // "" for Cancel, "=text" for OK with text
        std::set<std::string> changes;
    } clicks[] = {
        {{m.CF6}, {}, {}},
        {{m.CF2}, {}, {"CF2.Checked=1", "CF6.Checked=0"}},
        {{m.CF2, m.CF6}, {}, {}},
        {{m.Directory1}, {}, {}},
        {{m.Zip1}, {}, {"Directory1.Checked=0", "Zip1.Checked=1"}},
        {{m.Zip1, m.Directory1}, {}, {}},
        {{m.MNoResize}, {}, {"MFixedHeight.Checked=0", "MNoResize.Checked=1"}},
        {{m.JPGCompValue}, {""}, {}},
        {{m.JPGCompValue}, {"="}, {"JPGCompValue.Caption="}},
        {{m.ColorBitMap, m.batch1, m.CFixed, m.AddFiles, m.Process1}, {}, {}},
        {{m.DelQueue}, {}, {"DelQueue.Checked=0"}},
        {{m.DeleteSourceInDir}, {}, {"DeleteSourceInDir.Checked=1"}},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.items.front()->Name());
        TWindow fresh;
        InstallMenuHandlers(fresh.Root());
        for (const auto& answer : c.answers) {
            // Cancel and an accepted empty text must stay apart: Cancel keeps the caption "85",
            // while "=" leaves an empty answer that clears it.
            if (answer.empty())
                host.CancelInputBox();
            else
                host.AnswerInputBox(answer.substr(1));
        }
        for (TMenuItem* item : c.items) fresh.Item(item->Name())->Click();
        EXPECT_EQ(Changes(Snapshot(created.Form), Snapshot(fresh.Form)), c.changes);
        // Each scripted answer must match one box that opened. Cases without answers thereby also
        // check that clicking commands, groups and choices opens none.
        EXPECT_EQ(host.InputBoxes.size(), c.answers.size());
        host.InputBoxes.clear();
    }
}

TEST(FCorvaleMenus, AcceleratorsSurviveSaveAndLoad) {
    TWindow shown;
    // Marks are placed submenu by submenu on the first letter or digit still free there, so the
    // same letter may be marked again in another submenu.
    InsertAccelerators(shown.Root());
    const TForm1Menus& m = shown.Menus;
    EXPECT_EQ(m.batch1->Caption(), "&batch");
    EXPECT_EQ(m.ColorBitMap->Caption(), "&24BitsBitmap");
    EXPECT_EQ(m.MonoBitmap->Caption(), "&8BitsBitmap");
    EXPECT_EQ(m.Options1->Caption(), "&Options");
    EXPECT_EQ(m.CheckonLoad->Caption(), "&Check on Load only");
    // An earlier item already uses F, so Format takes its o. Case makes no difference: filter
    // can't use its f either and takes i.
    EXPECT_EQ(m.CFormat->Caption(), "F&ormat");
    EXPECT_EQ(m.CFilter->Caption(), "f&ilter");
    EXPECT_EQ(m.CFixedValue->Caption(), "&1100");
    EXPECT_EQ(m.CF1->Caption(), "&BellFilter");
    EXPECT_EQ(m.CF3->Caption(), "B&oxFilter");
    // Three captions start with "Delete", and each moves on past the letters taken before it: D,
    // then e, then l.
    EXPECT_EQ(m.DelQueue->Caption(), "&Delete queued item once processed");
    EXPECT_EQ(m.DeleteSourceInDir->Caption(), "D&elete Source in Directory");
    EXPECT_EQ(m.deleteSourceInZip->Caption(), "De&lete Source in zip");
    EXPECT_EQ(m.ReadAllTiff->Caption(), "&Read LZW, Group 4 and Tiled TIFF");
    EXPECT_EQ(m.Process1->Caption(), "Process");  // the popup is not part of the main menu

    TempDir dir;
    SaveMenuSettings(dir / "corvale.ini", shown.Root(), SettingsHeader);
    const std::string text = ReadText(dir / "corvale.ini");
    // The marks are saved as part of the captions, so they are present again when the file is
    // loaded.
    EXPECT_NE(text.find("\r\nCFixedValue=&1100\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nCFormat.Caption=F&ormat\r\n"), std::string::npos);

    TWindow restarted;
    LoadMenuSettings(restarted.Form, dir / "corvale.ini");
    EXPECT_EQ(restarted.Menus.CFixedValue->Caption(), "&1100");
    // The number is read past the mark, so "&1100" still means 1100.
    EXPECT_EQ(CaptionToInt(restarted.Menus.CFixedValue->Caption()), 1100);
    EXPECT_EQ(CaptionToFloat(restarted.Menus.CFilterValue->Caption()), 3.0L);
    // The loaded captions already carry marks. Inserting again, as happens on a restart, must
    // leave them as they are and not add a second one.
    InsertAccelerators(restarted.Root());
    EXPECT_EQ(Snapshot(restarted.Form), Snapshot(shown.Form));
}

}  // namespace
}  // namespace corvale
