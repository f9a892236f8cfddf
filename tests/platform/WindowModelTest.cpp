/*
 * Checks the window classes without a real window system: list box, progress bar, actions, dialog,
 * dropped files, form geometry and the application loop. A TScriptedHost takes the platform's
 * place; it supplies window metrics and dialog answers, runs the message loop and records errors
 * and filters. The tests act through the controls as a user would and then read the state from the
 * model or from the host's records.
 */
#include <gtest/gtest.h>

#include <new>

#include "ScriptedHost.h"
#include "TestSupport.h"
#include "platform/Actions.h"
#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Files.h"
#include "platform/Forms.h"
#include "platform/SysUtils.h"

namespace corvale {
namespace {

// Writes the selection as one character per line, 'x' if selected, followed by the focused line:
// "..x... @2". An empty list gives " @-1".
std::string Selection(const TListBox& list) {
    std::string s;
    for (int i = 0; i < list.Count(); ++i) s += list.Selected(i) ? 'x' : '.';
    return s + " @" + std::to_string(list.ItemIndex());
}

TEST(WindowModel, ListBoxExtendedSelection) {
    // A click is a line and the keys held, 0 for none. A plain click selects its line alone and
    // sets the anchor; Shift selects from the anchor to the line in either direction; Ctrl flips
    // one line and keeps the rest.
    struct Case {
        std::vector<std::pair<int, TShiftState>> clicks;
        std::string expected;
    };
    const Case cases[] = {
        {{{2, 0}}, "..x... @2"},
        {{{2, 0}, {4, 0}}, "....x. @4"},
        {{{1, 0}, {3, ssCtrl}}, ".x.x.. @3"},
        {{{1, 0}, {3, ssCtrl}, {1, ssCtrl}}, "...x.. @1"},  // Ctrl toggles off; the focus still moves
        {{{1, 0}, {4, ssShift}}, ".xxxx. @4"},
        {{{4, 0}, {1, ssShift}}, ".xxxx. @1"},
        {{{0, 0}, {2, ssShift}, {5, ssCtrl}}, "xxx..x @5"},
        {{{5, ssCtrl}, {3, ssShift | ssCtrl}}, "...xxx @3"},  // anchor 5 kept, range added
        {{{1, 0}, {3, ssShift}, {5, ssShift}}, ".xxxxx @5"},  // the anchor stays at the plain click
    };
    test::TScriptedHost host;
    for (const Case& c : cases) {
        TListBox list(nullptr, nullptr, "ListBox1");
        for (int i = 0; i < 6; ++i) list.Add("line" + std::to_string(i));
        int clicks = 0;
        list.OnClick = [&](TComponent* sender) {
            EXPECT_EQ(sender, &list);
            ++clicks;
        };
        for (auto [line, shift] : c.clicks) list.UserClick(line, shift);
        EXPECT_EQ(Selection(list), c.expected);
        // OnClick must fire once per click, also when Ctrl takes a selection away.
        EXPECT_EQ(clicks, static_cast<int>(c.clicks.size()));
    }
}

TEST(WindowModel, ListBoxDeleteKeepsLinesSelectionAndFocusTogether) {
    test::TScriptedHost host;
    TListBox list(nullptr, nullptr, "ListBox1");
    for (const char* s : {"a", "b", "c", "d", "e"}) list.Add(s);
    list.SetSelected(1, true);
    list.SetSelected(4, true);
    list.SetItemIndex(3);
    list.Delete(2);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a", "b", "d", "e"}));
    EXPECT_EQ(Selection(list), ".x.x @2");  // the current line "d" moved up with its text
    list.Delete(2);
    EXPECT_EQ(Selection(list), ".xx @2");  // the current line deleted: its place stays current
    list.Delete(2);
    EXPECT_EQ(Selection(list), ".x @1");  // past the end: the last line
    EXPECT_EQ(list.SelCount(), 1);
    // Two lines are left, so index 2 is just past the end.
    EXPECT_THROW(list.Delete(2), Exception);
    EXPECT_THROW(list.Line(-1), Exception);
    list.Clear();
    EXPECT_EQ(Selection(list), " @-1");
}

TEST(WindowModel, ProgressBarStaysInRange) {
    test::TScriptedHost host;
    TProgressBar bar(nullptr, nullptr, "ProgressBar1");
    EXPECT_EQ(bar.Max(), 100);
    bar.SetMax(3);
    // Five steps against a maximum of 3: the last two are held at the limit.
    for (int i = 0; i < 5; ++i) bar.StepBy(1);
    EXPECT_EQ(bar.Position(), 3);
    // Lowering the maximum pulls the position down with it; at 0 the range has a single value and
    // a step has no effect.
    bar.SetMax(2);
    EXPECT_EQ(bar.Position(), 2);
    bar.SetMax(0);
    EXPECT_EQ(bar.Position(), 0);
    bar.StepBy(1);
    EXPECT_EQ(bar.Position(), 0);
}

TEST(WindowModel, ActionShortcutsAreRoutedThroughTheMainForm) {
    test::TScriptedHost host;
    TForm main("Form1");
    TForm other("Form2");
    TActionList list(&main, "ActionManager1");
    TAction next(&main, "aNextFile", "NextFile");
    list.Add(&next);
    main.AddActionList(&list);
    int runs = 0;
    next.OnExecute = [&](TComponent* sender) {
        EXPECT_EQ(sender, &next);
        ++runs;
    };
    // ShortCut() builds a code from a key and a shift state, while the calls below combine the key
    // with sc flags. Both ways must give the same code.
    next.ShortCut = ShortCut(VK_NEXT, 0);
    next.SecondaryShortCuts = {ShortCut(VK_NEXT, ssCtrl), ShortCut(VK_NEXT, ssShift | ssAlt)};

    // The form constructed first is the main form, so the order of the two declarations matters.
    EXPECT_EQ(Application().MainForm(), &main);
    EXPECT_TRUE(Application().IsShortCut(VK_NEXT));
    EXPECT_TRUE(Application().IsShortCut(scCtrl | VK_NEXT));
    EXPECT_TRUE(Application().IsShortCut(scShift | scAlt | VK_NEXT));
    EXPECT_FALSE(Application().IsShortCut(scShift | VK_NEXT));  // not among its shortcuts
    EXPECT_FALSE(Application().IsShortCut(VK_PRIOR));
    next.SetEnabled(false);
    EXPECT_FALSE(Application().IsShortCut(VK_NEXT));
    EXPECT_FALSE(next.Execute());
    // IsShortCut also runs the action it finds. The three matches count; the two misses and the
    // two attempts on the disabled action don't.
    EXPECT_EQ(runs, 3);
}

TEST(WindowModel, OpenDialogReplacesFilesAndMovesTheCurrentFolder) {
    test::TScriptedHost host;
    test::TempDir dir;
    const std::string start = GetCurrentDir();
    TOpenDialog dialog(nullptr, "OpenDialog1");
    dialog.Filter = "ZIP|*.zip";
    dialog.Files() = {"/old/x.tif"};

    // The answer is scripted before Execute asks for it. Cancelling must leave both the earlier
    // file list and the current folder alone.
    host.CancelOpenDialog();
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.Files(), (std::vector<std::string>{"/old/x.tif"}));
    EXPECT_EQ(GetCurrentDir(), start);

    host.AnswerOpenDialog({dir / "a.tif", dir / "b.tif"});
    EXPECT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.Files(), (std::vector<std::string>{dir / "a.tif", dir / "b.tif"}));
    EXPECT_EQ(GetCurrentDir(), dir.Path());
    // The filter was handed over on both runs, the cancelled one included.
    EXPECT_EQ(host.OpenDialogFilters, (std::vector<std::string>{"ZIP|*.zip", "ZIP|*.zip"}));
    // Accepting the dialog moved the whole process into the temporary folder, so it goes back
    // before that folder is removed.
    SetCurrentDir(start);
}

TEST(WindowModel, DroppedNamesAreCutToTheBuffer) {
    // The name is 300 bytes long. A buffer of 256 has room for 255 of them and the terminating
    // zero.
    const std::string longName = "/" + std::string(299, 'n');
    TDropFiles drop{{"/a.tif", longName}};
    EXPECT_EQ(DragQueryFileCount(drop), 2);
    EXPECT_EQ(DragQueryFile(drop, 0, 256), "/a.tif");
    EXPECT_EQ(DragQueryFile(drop, 1, 256), longName.substr(0, 255));
    // An index past the last file gives an empty name.
    EXPECT_EQ(DragQueryFile(drop, 2, 256), "");
}

TEST(WindowModel, FormGeometryAndContentScrolling) {
    test::TScriptedHost host;
    // The first two values are what the frame takes from width and height: 696 - 8 = 688 and 482 -
    // 34 = 448. The last two are the smallest outer size, and at height 34 the frame leaves a
    // client height of 0.
    host.Metrics = {8, 34, 120, 34};
    TForm form("Form2");
    TEdit edit(&form, &form, "Edit1");
    TImage image(&form, &form, "Image1");
    edit.SetBounds(0, 0, 681, 21);
    image.SetBounds(-1, 24, 300, 400);
    form.SetBounds(188, 20, 696, 482);
    EXPECT_EQ(form.ClientWidth(), 688);
    EXPECT_EQ(form.ClientHeight(), 448);
    // Scrolling shifts the controls themselves: the image goes from top 24 to 24 - 50 = -26, and
    // its left edge stays.
    form.ScrollBy(0, -50);
    EXPECT_EQ(edit.Top(), -50);
    EXPECT_EQ(image.Top(), -26);
    EXPECT_EQ(image.Left(), -1);
    form.SetBounds(188, 20, 10, 5);  // below the platform's minimum
    EXPECT_EQ(form.Width(), 120);
    EXPECT_EQ(form.Height(), 34);
    EXPECT_EQ(form.ClientHeight(), 0);
}

TEST(WindowModel, ApplicationReportsHandlerExceptions) {
    test::TScriptedHost host;
    // Dispatch returns false when the handler threw, and the exception goes no further than the
    // host's error list. Running out of memory gets a text of its own there instead of what().
    EXPECT_TRUE(Application().Dispatch([] {}));
    EXPECT_FALSE(Application().Dispatch([] { throw EInOutError(13); }));
    EXPECT_FALSE(Application().Dispatch([] { throw std::bad_alloc(); }));
    EXPECT_EQ(host.Errors, (std::vector<std::string>{"Erreur E/S 13", "Mémoire insuffisante"}));

    TForm main("Form1");
    TForm preview("Form2");
    int loops = 0;
    // Run calls this in place of a real message loop, so the windows are closed from inside the
    // loop, as a user would do it.
    host.OnMessageLoop = [&] {
        ++loops;
        EXPECT_TRUE(main.Visible());
        preview.Close();  // closing another window does not end the program
        EXPECT_FALSE(Application().Terminated());
        main.Close();
    };
    Application().Run();
    EXPECT_EQ(loops, 1);
    EXPECT_TRUE(Application().Terminated());
    EXPECT_TRUE(host.LoopQuit);
    EXPECT_FALSE(main.Visible());
}

}  // namespace
}  // namespace corvale
