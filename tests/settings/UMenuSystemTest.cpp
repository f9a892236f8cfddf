/*
 * Checks how menu captions are read as numbers, how menu items become lines of settings text, what
 * clicks do once handlers are installed, and how saving and loading behave when the file system
 * refuses. The text and number functions are driven by case tables, and a trace names the failing
 * row. The click, save and load tests build a fresh TSmallWindow each, so a change to its items
 * shifts their expectations together. Saves and loads that need lower privileges or a resource
 * limit run in a forked child, which reports back through its exit status and leaves the test
 * process unaltered.
 */
#include "settings/UMenuSystem.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ScriptedHost.h"
#include "TestSupport.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"

namespace corvale {
namespace {

using test::TDecimalSeparatorScope;
using test::TempDir;
using test::TScriptedHost;

// Ownership of the item moves into parent, so the returned pointer is borrowed and must not
// outlive the menu. The owner is a separate link and may be null, as in the tests that need no
// form.
TMenuItem* AddItem(TMenuItem& parent, TComponent* owner, const std::string& name, const std::string& caption,
                   int tag = 0) {
    auto item = std::make_unique<TMenuItem>(owner);
    item->SetName(name);
    item->SetCaption(caption);
    item->SetTag(tag);
    return parent.Add(std::move(item));
}

// Ampersands are dropped wherever they stand and leading blanks are skipped, but a trailing blank
// is an error. A sign comes before the hexadecimal prefix, so "-$10" is -16 while "$-10" fails.
// Hexadecimal does not wrap into negative numbers: "$80000000" is out of range, though
// "-0x80000000" is exactly INT32_MIN.
TEST(UMenuSystem, CaptionToInt) {
    struct Case {
        const char* caption;
        bool valid;
        int32_t value;
    } cases[] = {
        {"1100", true, 1100},
        {"&1100", true, 1100},
        {"1&1&00&", true, 1100},
        {" 42", true, 42},
        {"  -7", true, -7},
        {"+5", true, 5},
        {"$10", true, 16},
        {"x1F", true, 31},
        {"X1f", true, 31},
        {"0x1F", true, 31},
        {"0X10", true, 16},
        {"-$10", true, -16},
        {"007", true, 7},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"$7FFFFFFF", true, INT32_MAX},
        {"-0x80000000", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"$80000000", false, 0},
        {"$FFFFFFFF", false, 0},
        {"99999999999999999999999", false, 0},
        {"12px", false, 0},
        {"42 ", false, 0},
        {"- 5", false, 0},
        {"1.5", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"-", false, 0},
        {"$-10", false, 0},
        {"00x1", false, 0},
        {"$1G", false, 0},
        {"", false, 0},
        {"&", false, 0},
        {" ", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        if (c.valid) {
            EXPECT_EQ(CaptionToInt(c.caption), c.value);
        } else {
            EXPECT_THROW(CaptionToInt(c.caption), EConvertError);
        }
    }
    // The message quotes the caption after the ampersands are removed, so "&12px" is reported as
    // '12px'.
    try {
        CaptionToInt("&12px");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'12px' n'est pas une valeur entière correcte");
    }
}

// Unlike the integer reader, this one accepts blanks on both sides. The current decimal separator
// is the sole one allowed: "2,5" is 2.5 under a comma and an error under a point. An exponent
// needs digits on both sides of the e, a value too large for the type is an error, and the words
// and hexadecimal forms that the C library's strtold would take are refused.
TEST(UMenuSystem, CaptionToFloat) {
    struct Case {
        char separator;
        const char* caption;
        bool valid;
        long double value;
    } cases[] = {
        {'.', "3", true, 3.0L},
        {'.', "&3", true, 3.0L},
        {'.', "2.5", true, 2.5L},
        {'.', " -2.5 ", true, -2.5L},
        {'.', "+.5", true, 0.5L},
        {'.', "4.", true, 4.0L},
        {'.', "1e3", true, 1000.0L},
        {'.', "2.5E-1", true, 0.25L},
        {'.', "0.1", true, 0.1L},
        {'.', "2,5", false, 0},
        {',', "2,5", true, 2.5L},
        {',', "&2,5", true, 2.5L},
        {',', "2.5", false, 0},
        {',', "1,5,3", false, 0},
        {'.', "1.5.3", false, 0},
        {'.', ".", false, 0},
        {'.', "e5", false, 0},
        {'.', "1e", false, 0},
        {'.', "1e+", false, 0},
        {'.', "3px", false, 0},
        {'.', "inf", false, 0},
        {'.', "nan", false, 0},
        {'.', "0x10", false, 0},
        {'.', "1e99999", false, 0},
        {'.', "", false, 0},
        {'.', "  ", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.separator << " " << c.caption);
        // Declared inside the loop, so each row runs under its own separator and the scope ends
        // before the next row.
        TDecimalSeparatorScope locale(c.separator);
        if (c.valid) {
            // Exact comparison on purpose: the "0.1" row matches 0.1L only if the text is
            // converted at long double precision, as going through double would round differently
            // where long double is wider.
            EXPECT_EQ(CaptionToFloat(c.caption), c.value);
        } else {
            EXPECT_THROW(CaptionToFloat(c.caption), EConvertError);
        }
    }
    TDecimalSeparatorScope french(',');
    try {
        CaptionToFloat("2.5");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'2.5' n'est pas une valeur en virgule flottante correcte");
    }
}

TEST(UMenuSystem, StripAmpersandsAndCheckedChild) {
    EXPECT_EQ(StripAmpersands("&&a&b&"), "ab");
    EXPECT_EQ(StripAmpersands(""), "");

    TMenu menu;
    TMenuItem* group = AddItem(menu.Items(), nullptr, "group", "g", 2);
    // The group has no children yet, which must give null just as children without a check do.
    EXPECT_EQ(CheckedChild(*group), nullptr);
    TMenuItem* a = AddItem(*group, nullptr, "a", "A");
    TMenuItem* b = AddItem(*group, nullptr, "b", "B");
    TMenuItem* c = AddItem(*group, nullptr, "c", "C");
    EXPECT_EQ(CheckedChild(*group), nullptr);
    // Checking c before b shows that position in the menu decides, not the order in which items
    // were checked.
    c->SetChecked(true);
    b->SetChecked(true);  // not radio items: both stay checked, the first wins
    EXPECT_EQ(CheckedChild(*group), b);
    a->SetChecked(true);
    EXPECT_EQ(CheckedChild(*group), a);
    // The item a is checked itself but has no children, so its own mark must not count.
    EXPECT_EQ(CheckedChild(*a), nullptr);
}

// The first equals sign ends the left side, and the first dot within that left side parts name
// from property. So "a.b.c=x=y" gives a, b.c and x=y, while the dot in "a=b.c" stays in the value.
// Blanks are kept, and missing parts come back empty instead of raising an error.
TEST(UMenuSystem, ParseSettingsLine) {
    struct Case {
        const char* line;
        const char* name;
        const char* property;
        const char* value;
    } cases[] = {
        {"CFixed.Caption=Fixed", "CFixed", "Caption", "Fixed"},
        {"CFixed=CFixedWidth", "CFixed", "", "CFixedWidth"},
        {"a.b.c=x=y", "a", "b.c", "x=y"},
        {"a=b.c", "a", "", "b.c"},
        {"CFixedValue", "CFixedValue", "", ""},
        {"a.b", "a", "b", ""},
        {"=v", "", "", "v"},
        {".=", "", "", ""},
        {" CFixedValue = 900 ", " CFixedValue ", "", " 900 "},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const TSettingsLine parsed = ParseSettingsLine(c.line);
        EXPECT_EQ(parsed.Name, c.name);
        EXPECT_EQ(parsed.Property, c.property);
        EXPECT_EQ(parsed.Value, c.value);
    }
}

// What one item writes into the settings file, by kind.
TEST(UMenuSystem, MenuToTextByKindOfItem) {
    // Tag 0 items write Caption and Hint. A tagged leaf writes its raw caption as the value in
    // place of a Caption line, ampersand included, except that an auto-check leaf with tag 1 that
    // is no radio item writes Checked as -1 or 0. A tagged item with children writes the name of
    // its checked child, or nothing after the equals sign if there is none. Separators and unnamed
    // items write no lines of their own, yet the children of an unnamed item are still written.
    struct Case {
        const char* what;
        const char* name;
        const char* caption;
        int tag;
        bool autoCheck, radio, checked;
        int children;  // plain children named Name0, Name1 ...; the last one checked when checked is set
        const char* text;
    } cases[] = {
        {"plain item", "P", "Plain", 0, false, false, false, 0, "P.Caption=Plain\r\nP.Hint=h\r\n"},
        {"plain submenu", "S", "Sub", 0, false, false, false, 1,
         "S.Caption=Sub\r\nS.Hint=h\r\nS0.Caption=S0\r\nS0.Hint=h\r\n"},
        {"option on", "O", "Opt", 1, true, false, true, 0, "O.Hint=h\r\nO.Checked=-1\r\n"},
        {"option off", "O", "Opt", 1, true, false, false, 0, "O.Hint=h\r\nO.Checked=0\r\n"},
        {"radio auto leaf is a value", "R", "Rad", 1, true, true, true, 0, "R.Hint=h\r\nR=Rad\r\n"},
        {"leaf without auto is a value", "V", "", 1, false, false, true, 0, "V.Hint=h\r\nV=\r\n"},
        {"value item", "V", "&1100", 2, false, false, false, 0, "V.Hint=h\r\nV=&1100\r\n"},
        {"choice group", "G", "Grp", 2, false, false, true, 2,
         "G.Caption=Grp\r\nG.Hint=h\r\nG=G1\r\nG0.Caption=G0\r\nG0.Hint=h\r\nG1.Caption=G1\r\nG1.Hint=h\r\n"},
        {"choice group without choice", "G", "Grp", 2, false, false, false, 1,
         "G.Caption=Grp\r\nG.Hint=h\r\nG=\r\nG0.Caption=G0\r\nG0.Hint=h\r\n"},
        {"group with tag 1", "G", "Grp", 1, true, false, true, 1,
         "G.Caption=Grp\r\nG.Hint=h\r\nG=G0\r\nG0.Caption=G0\r\nG0.Hint=h\r\n"},
        {"separator", "N1", "-", 2, false, false, false, 0, ""},
        {"unnamed", "", "x", 2, false, false, false, 1, "0.Caption=0\r\n0.Hint=h\r\n"},
        {"blanks and equals kept", "B", " a=b ", 0, false, false, false, 0, "B.Caption= a=b \r\nB.Hint=h\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMenu menu;
        TMenuItem* item = AddItem(menu.Items(), nullptr, c.name, c.caption, c.tag);
        item->SetHint("h");
        item->SetAutoCheck(c.autoCheck);
        item->SetRadioItem(c.radio);
        for (int i = 0; i < c.children; ++i) {
            const std::string name = std::string(c.name) + std::to_string(i);
            TMenuItem* child = AddItem(*item, nullptr, name, name);
            child->SetHint("h");
        }
        // With children the mark goes to the last child and not to the item. With two children
        // Items(1) is G1, hence the expected line "G=G1".
        if (c.checked) (c.children ? item->Items(c.children - 1) : item)->SetChecked(true);
        EXPECT_EQ(MenuToText(menu.Items()), c.text);
    }
}

// A small window: value items at two depths, a choice group, an option.
struct TSmallWindow {
    // Declaration order matters: members are initialised from top to bottom, and the menu and
    // items below take the address of Form. Destruction runs in reverse, so the menu goes while
    // its owner still exists.
    TComponent Form;
    TMainMenu Menu{&Form};
    TMenuItem* Top = AddItem(Menu.Items(), &Form, "TopValue", "5", 2);
    TMenuItem* Sub = AddItem(Menu.Items(), &Form, "Sub", "Settings");
    TMenuItem* Value = AddItem(*Sub, &Form, "Value", "10", 2);
    TMenuItem* Group = AddItem(*Sub, &Form, "Group", "Choice", 2);
    TMenuItem* A = AddItem(*Group, &Form, "A", "a");
    TMenuItem* B = AddItem(*Group, &Form, "B", "b");
    TMenuItem* Option = AddItem(*Sub, &Form, "Option", "opt", 1);
    TMenuItem* Save = AddItem(*Sub, &Form, "Save", "Save");

    TSmallWindow() {
        A->SetRadioItem(true);
        B->SetRadioItem(true);
        // A starts as the choice, so a later click on B has a mark to clear.
        A->SetChecked(true);
        Option->SetAutoCheck(true);
    }
};

TEST(UMenuSystem, InstalledHandlersPromptForValuesAndSelectChoices) {
    TSmallWindow w;
    int earlier = 0;
    w.Value->SetOnClick([&](TComponent*) { ++earlier; });
    w.A->SetOnClick([&](TComponent*) { ++earlier; });
    int optionClicks = 0;
    w.Option->SetOnClick([&](TComponent*) { ++optionClicks; });
    // Must follow the SetOnClick calls above, since the test is about which of those handlers
    // survive the installation.
    InstallMenuHandlers(w.Menu.Items());

    TScriptedHost host;
    // Each answer is scripted before the click that opens the box.
    host.AnswerInputBox("900");
    w.Value->Click();
    host.CancelInputBox();
    w.Top->Click();
    host.AnswerInputBox("");
    w.Top->Click();
    ASSERT_EQ(host.InputBoxes.size(), 3u);
    // The title is the caption of the parent item, here Sub, and the preset is the item's caption
    // before the edit.
    EXPECT_EQ(host.InputBoxes[0].Title, "Settings");
    EXPECT_EQ(host.InputBoxes[0].Prompt, "Enter Value");
    EXPECT_EQ(host.InputBoxes[0].Preset, "10");
    EXPECT_EQ(host.InputBoxes[1].Title, "");  // the root item has no caption
    EXPECT_EQ(host.InputBoxes[1].Preset, "5");
    EXPECT_EQ(w.Value->Caption(), "900");
    // An empty answer that was confirmed is stored as the new caption; it is not treated like a
    // cancel.
    EXPECT_EQ(w.Top->Caption(), "");

    w.B->Click();
    EXPECT_FALSE(w.A->Checked());
    EXPECT_TRUE(w.B->Checked());
    // A second click on the chosen item keeps it chosen, so a choice does not toggle off.
    w.B->Click();
    EXPECT_TRUE(w.B->Checked());
    EXPECT_EQ(earlier, 0);  // installed handlers replace earlier ones

    // Options, submenus and plain commands get nothing.
    w.Option->Click();
    w.Sub->Click();
    EXPECT_EQ(optionClicks, 1);
    EXPECT_FALSE(w.Option->OnClick() == nullptr);
    // Option starts unchecked; the click toggles it through AutoCheck while its own handler still
    // runs.
    EXPECT_TRUE(w.Option->Checked());
    EXPECT_TRUE(w.Sub->OnClick() == nullptr);
    EXPECT_TRUE(w.Save->OnClick() == nullptr);
    EXPECT_EQ(host.InputBoxes.size(), 3u);
}

// Runs body in a child process and returns its exit status. With unprivileged
// set the child first becomes the user nobody when the tests run as root, as
// permission bits do not bind root; status 100 says it could not.
int RunInChild(bool unprivileged, const std::function<int()>& body) {
    // Empties the stdio buffers before the fork, so that the child has no copy of pending output
    // to write a second time.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The group has to change first, because after setuid the process no longer has the right
        // to change it.
        if (unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        // Stays in place when body throws, so 101 means an exception that body did not handle.
        int status = 101;
        try {
            status = body();
        } catch (...) {
        }
        // Leaves without unwinding the stack or running exit handlers, so the child does not
        // destroy its copies of the test's objects or go on with the remaining tests.
        _exit(status);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    // An exit status keeps 8 bits, so body must return small numbers. Death by a signal gives -1,
    // as does a failed fork or wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Saves w's menu into path and returns the error number of the I/O error it
// raised, 0 when the save succeeded, 99 for another failure.
int SaveErrorNumber(TSmallWindow& w, const std::string& path) {
    try {
        SaveMenuSettings(path, w.Menu.Items(), SettingsHeader);
        return 0;
    } catch (const EInOutError& e) {
        // The text has to agree with the code as well: error 13 must read "Erreur E/S 13",
        // otherwise the result is 99.
        return e.Message() == Format("Erreur E/S %d", e.ErrorCode()) ? e.ErrorCode() : 99;
    } catch (...) {
        return 99;
    }
}

// The iterator promises no order, so compare the result directly just for folders expected to hold
// a single name.
std::vector<std::string> FolderContent(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

// A save that cannot complete leaves the previous settings file as it was and
// no partial file beside it.
TEST(UMenuSystem, FailedSaveKeepsThePreviousFile) {
    TempDir dir;
    const std::string folder = dir / "settings";
    const std::string path = folder + "/corvale.ini";
    ASSERT_TRUE(CreateDir(folder));
    const std::string previous = "#Corvale Ini file\r\n\r\nValue=7\r\n\r\n";
    test::WriteFileText(path, previous);
    TSmallWindow w;
    w.Value->SetHint(std::string(2000, 'h'));  // more than the file size limit below

    // Read-only folder.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    // Mode 0555 still lets the child list and enter the folder but not create, rename or remove
    // entries in it.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const int readOnly = RunInChild(true, [&] { return SaveErrorNumber(w, path); });
    // Restored before the skip and the checks below, so that the folder is writable again on each
    // of those paths.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    if (readOnly == 100) GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(readOnly, EACCES);
    EXPECT_EQ(test::ReadFileBytes(path), std::vector<uint8_t>(previous.begin(), previous.end()));
    EXPECT_EQ(FolderContent(folder), std::vector<std::string>{"corvale.ini"});

    // Disk full after 64 bytes: the limit on file size fails the write the
    // same way, with EFBIG instead of ENOSPC.
    const int full = RunInChild(false, [&] {
        // The default action of SIGXFSZ ends the process; once ignored, the write returns EFBIG
        // instead. Both the signal setting and the limit die with the child.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64, RLIM_INFINITY};
        // 98 marks a limit that could not be set, so it is not mistaken for a save error.
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 98;
        return SaveErrorNumber(w, path);
    });
    EXPECT_EQ(full, EFBIG);
    EXPECT_EQ(test::ReadFileBytes(path), std::vector<uint8_t>(previous.begin(), previous.end()));
    EXPECT_EQ(FolderContent(folder), std::vector<std::string>{"corvale.ini"});

    // The same save with room to write replaces the file.
    EXPECT_EQ(SaveErrorNumber(w, path), 0);
    // The 23 extra bytes are the 17 characters of the header line, its line end and a blank line
    // (4 bytes), and the final line end (2 bytes).
    EXPECT_EQ(FileSizeOf(path), static_cast<int64_t>(MenuToText(w.Menu.Items()).size() + 23));
}

TEST(UMenuSystem, LoadFailures) {
    TSmallWindow w;
    // A read error is the runtime's I/O error with the error number.
    try {
        // On Linux this file opens normally, but reading at offset 0 hits an unmapped address and
        // fails with EIO, which is 5. That exercises a failing read as opposed to a failing open.
        LoadMenuSettings(w.Form, "/proc/self/mem");
        FAIL() << "loaded unreadable memory";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "Erreur E/S 5");
    }

    TempDir dir;
    const std::string path = dir / "corvale.ini";
    test::WriteFileText(path, "Value=20\r\n");
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    const int status = RunInChild(true, [&] {
        try {
            // The child works on its own copy of w, so nothing it loads could reach the caption
            // checked at the end.
            LoadMenuSettings(w.Form, path);
            return 0;
        } catch (const EInOutError& e) {
            return e.ErrorCode();
        }
    });
    if (status == 100) GTEST_SKIP() << "cannot run as an unprivileged user";
    EXPECT_EQ(status, EACCES);

    // A missing file or a folder of that name loads nothing and is no error.
    LoadMenuSettings(w.Form, dir / "missing.ini");
    ASSERT_TRUE(CreateDir(dir / "folder.ini"));
    LoadMenuSettings(w.Form, dir / "folder.ini");
    // The caption given by TSmallWindow is still there, so neither load touched the items.
    EXPECT_EQ(w.Value->Caption(), "10");
}

TEST(UMenuSystem, SaveSettingsClickSavesTheWholeMenuIntoTheCurrentFolder) {
    TSmallWindow w;
    // The handler sits on an item inside Sub, yet the expected text covers the whole menu, so it
    // has to climb to the root from the item clicked.
    w.Save->SetOnClick(SaveSettingsClick);
    TempDir dir;
    const std::string previous = GetCurrentDir();
    // The handler takes no path and writes into the current folder, so the test moves there and
    // goes back before comparing.
    ASSERT_TRUE(SetCurrentDir(dir.Path()));
    w.Save->Click();
    ASSERT_TRUE(SetCurrentDir(previous));
    const std::string expected = "#Corvale Ini file\r\n\r\n" + MenuToText(w.Menu.Items()) + "\r\n";
    // Guards the expectation itself: TopValue lies outside Sub, so its line shows that the
    // compared text is more than the submenu of the clicked item.
    EXPECT_NE(MenuToText(w.Menu.Items()).find("TopValue=5\r\n"), std::string::npos);
    EXPECT_EQ(test::ReadFileBytes(dir / "corvale.ini"), std::vector<uint8_t>(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace corvale
