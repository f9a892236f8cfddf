/*
 * Drives the main window on a scripted host and checks what a user would see: the three parallel
 * queue columns, their layout, the preview window and the recorded error messages. Tests first
 * write their files into the scratch folder, then call Create, which builds the main window before
 * the preview that refers to it. They act through clicks, key state, dropped files or settings
 * text and read the results back from the controls. The last test lets RunProgram build its own
 * main window instead, and inspects it from inside the message loop.
 */
#include <gtest/gtest.h>

#include "MainWindowFixture.h"
#include "app/Program.h"

namespace corvale::test {
namespace {

using MainWindow = MainWindowTest;

TEST_F(MainWindow, CreatedAsDesigned) {
    TForm1& form = Create();
    EXPECT_EQ(form.Caption(), "Corvale v0.8b");
    EXPECT_EQ(Application().MainForm(), &form);
    // Every extension read first, then the designed filters.
    EXPECT_EQ(form.OpenDialog1.Filter,
              "Images and archives|*.tif;*.tiff;*.tga;*.png;*.jpg;*.jpeg;*.zip;*.cbz|TIFF|*.tif;*.tiff|ZIP|*.zip|Any "
              "files|*.*");
    EXPECT_EQ(form.OpenDialog1.FilterIndex, 1);
    EXPECT_EQ(form.ListBox1.PopupMenu, &form.PopupMenu1);
    EXPECT_EQ(form.ListBox2.PopupMenu, nullptr);
    EXPECT_TRUE(form.AcceptsDroppedFiles());
    // An empty queue still gives a column its 4 pixel border, since the height is 13 per line plus
    // 4.
    for (const TListBox* list : {&form.ListBox1, &form.ListBox2, &form.ListBox3}) {
        EXPECT_EQ(list->Height(), 4) << list->Name();
        EXPECT_EQ(list->ItemHeight(), 13);
        EXPECT_EQ(list->Font().Name, "MS Sans Serif");
        EXPECT_EQ(list->Color(), cl3DLight);
    }
    for (const TAction* action : {&form.aPrevFile, &form.aNextFile, &form.aLineUp, &form.aLineDown})
        EXPECT_FALSE(action->Enabled()) << action->Name();
    // The editing handlers are installed last.
    ASSERT_TRUE(form.CFixedValue->OnClick());
    EXPECT_EQ(form.ProgressBar1.Max(), 100);
    EXPECT_TRUE(Host.Errors.empty());
}

TEST_F(MainWindow, FailingStartUpStepIsReportedAndSkipsTheRest) {
    WriteFileText(Dir / "corvale.ini", "CFixedValue=900\r\nCheckonLoad.Checked=maybe\r\nCFormat=CPNG\r\n");
    WriteFileText(Dir / "a.tif", "x");
    // The file is named on the command line, yet the queue stays empty below, because queueing the
    // arguments is among the skipped steps. The failure ends up in Host.Errors and does not escape
    // from Create.
    TForm1& form = Create({Dir / "a.tif"});
    EXPECT_EQ(Host.Errors, (std::vector<std::string>{"'maybe' n'est pas une valeur booléenne"}));
    EXPECT_EQ(form.CFixedValue->Caption(), "900");      // lines before the failure stay applied
    EXPECT_TRUE(form.CJPG->Checked());                  // the line after it is not read
    EXPECT_EQ(form.ListBox1.PopupMenu, nullptr);         // steps 3 to 8 skipped
    EXPECT_EQ(form.QueueCount(), 0);
    EXPECT_FALSE(form.CFixedValue->OnClick());
}

TEST_F(MainWindow, LayoutFollowsTheLongestLineOfEachColumn) {
    struct Case {
        std::vector<std::array<const char*, 3>> rows;
        // Width is 6 times the longest text plus 10, and each column starts 5 pixels after the
        // previous one ends, from -4. In the second case 8, 9 and 3 characters give 58, 64 and 28,
        // so the lefts are -4, -4 + 58 + 5 = 59 and 59 + 64 + 5 = 128, and the total is 128 + 28 +
        // 5 = 161.
        int height, widths[3], lefts[3], scrollWidth;
    };
    // Text is 6 pixels per byte on the scripted host.
    const Case cases[] = {
        {{}, 4, {10, 10, 10}, {-4, 11, 26}, 41},
        {{{"/a/p.tif", "100 bytes", "?X?"}}, 17, {58, 64, 28}, {-4, 59, 128}, 161},
        {{{"/a/p.tif", "5 bytes", "?X?"}, {"/a/longer.tif", "5000000 bytes", "2480x3508"}},
         30,
         {88, 88, 64},
         {-4, 89, 182},
         251},
    };
    TForm1& form = Create();
    for (const Case& c : cases) {
        // One window serves all the cases, so the rows of the previous case must go first.
        form.Queue().Clear();
        for (const auto& row : c.rows) form.Queue().Add({row[0], row[1], row[2]});
        form.LayoutColumns();
        const TListBox* lists[] = {&form.ListBox1, &form.ListBox2, &form.ListBox3};
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(lists[k]->Height(), c.height);
            EXPECT_EQ(lists[k]->Width(), c.widths[k]) << k;
            EXPECT_EQ(lists[k]->Left(), c.lefts[k]) << k;
        }
        EXPECT_EQ(form.ScrollBox1.Width(), c.scrollWidth);
        EXPECT_EQ(form.ProgressBar1.Width(), c.scrollWidth);
    }
}

TEST_F(MainWindow, RemoveDeletesTheSelectedEntriesOfEveryColumn) {
    TForm1& form = Create();
    form.QueueArguments(WritePages(6));
    const auto before = Queue();
    form.Delete1Click(form.Delete1);  // nothing selected: nothing removed, layout all the same
    EXPECT_EQ(Queue(), before);
    EXPECT_EQ(form.ListBox1.Height(), 6 * 13 + 4);

    form.ListBox1.SetSelected(2, true);
    form.ListBox1.SetSelected(5, true);
    form.ListBox3.SetSelected(0, true);  // the other columns only mirror: ignored
    form.Delete1->Click();
    // Each row joins the text of all three columns, so this also proves that they lost the same
    // lines.
    EXPECT_EQ(Queue(), (std::vector<std::string>{before[0], before[1], before[3], before[4]}));
    EXPECT_EQ(form.ListBox1.Height(), 4 * 13 + 4);
    // Removing an entry only takes it off the queue; the files stay on disk.
    for (int i : {0, 1, 2, 3, 4, 5}) EXPECT_TRUE(FileExists(Dir / Format("p%d.tif", i)));
}

TEST_F(MainWindow, AClickMirrorsTheSelectionAndPreviewsTheCurrentLine) {
    struct Case {
        int column;  // 0, 1, 2: the clicked list box
        int line;
    };
    for (const Case c : {Case{0, 1}, Case{1, 3}, Case{2, 2}}) {
        TForm1& form = Create();
        form.QueueArguments(WritePages(4, 16, 12));
        TListBox* lists[] = {&form.ListBox1, &form.ListBox2, &form.ListBox3};
        for (TListBox* list : lists) list->SetSelected(0, true);  // an old selection everywhere
        // Queueing and selecting may already have repainted the lists, so the count must start
        // from the click alone.
        Host.Repaints.clear();
        lists[c.column]->UserClick(c.line, 0);
        std::string expected(4, '.');
        expected[c.line] = 'x';
        for (TListBox* list : lists) EXPECT_EQ(Selection(*list), expected) << c.column;
        // Both targets repainted; the preview shows the clicked column's current line.
        EXPECT_EQ(std::count_if(Host.Repaints.begin(), Host.Repaints.end(),
                                [&](const TControl* r) { return r != lists[c.column] && dynamic_cast<const TListBox*>(r); }),
                  2);
        EXPECT_TRUE(Form2->Visible());
        EXPECT_EQ(Form2->Edit1.Text(), form.ListBox1.Line(c.line));
        EXPECT_EQ(form.ListBox3.Line(c.line), std::to_string(16 + c.line) + "x12");  // measured by the preview
        for (const TAction* action : {&form.aPrevFile, &form.aNextFile, &form.aLineUp, &form.aLineDown})
            EXPECT_TRUE(action->Enabled());
        // Page widths start at 16 and grow by one, so a measured text such as "19x12" has five
        // characters and the column becomes 40 pixels wide.
        EXPECT_EQ(form.ListBox3.Width(), 6 * 5 + 10);  // re-laid out after the preview
        // Activating the main window disables the paging actions again, until the next preview.
        form.Activate();
        EXPECT_FALSE(form.aNextFile.Enabled());
        // Called by hand because Create runs once per case: assigning a new Form1 there would
        // otherwise destroy the old main window while its preview still existed. The framework's
        // own call afterwards finds empty pointers and does nothing.
        TearDown();
    }
}

TEST_F(MainWindow, ShiftAndCtrlClicksStayInTheirColumn) {
    TForm1& form = Create();
    form.QueueArguments(WritePages(5));
    // A plain click sets the baseline ".x..." in all the columns and opens the preview, which is
    // then hidden so that any new preview would show.
    form.ListBox1.UserClick(1, 0);
    Form2->Hide();
    for (int vk : {VK_SHIFT, VK_CONTROL}) {
        // The modifier is given both as key state and as the click's shift argument, so the two
        // agree as they would for a real click.
        Host.SetKey(vk, true);
        form.ListBox1.UserClick(3, vk == VK_SHIFT ? ssShift : ssCtrl);
        Host.SetKey(vk, false);
        // Only a change from the baseline is required here; the exact extended or toggled
        // selection is left open.
        EXPECT_NE(Selection(form.ListBox1), ".x...");
        EXPECT_EQ(Selection(form.ListBox2), ".x...");  // not mirrored
        EXPECT_FALSE(Form2->Visible());                // nothing previewed
    }
    form.ListBox1.UserClick(4, 0);
    for (const TListBox* list : {&form.ListBox1, &form.ListBox2, &form.ListBox3}) EXPECT_EQ(Selection(*list), "....x");
    EXPECT_TRUE(Form2->Visible());
}

TEST_F(MainWindow, DroppedFilesReplaceThePendingListCutTo255Characters) {
    // The longest name a folder entry may have here is 255 bytes, so the long
    // path is cut inside its folder part: a path that does not exist.
    const std::string longName = Dir / (std::string(200, 'd') + "/" + std::string(55, 'n') + ".tif");
    ASSERT_GT(longName.size(), 256u);
    WriteFileText(Dir / "a.tif", "aaa");
    WriteFileText(Dir / "b.tif", "bb");
    TForm1& form = Create();
    form.Pending() = {Dir / "old.tif"};  // left from the open dialog
    form.WMDROPFILES(TDropFiles{{Dir / "b.tif", Dir / "a.tif"}});
    // The order of the drop is kept, not sorted: b.tif stays ahead of a.tif.
    EXPECT_EQ(Column(form.ListBox1), (std::vector<std::string>{Dir / "b.tif", Dir / "a.tif"}));
    EXPECT_EQ(form.Pending(), (std::vector<std::string>{Dir / "b.tif", Dir / "a.tif"}));

    Dispatch([&] { form.WMDROPFILES(TDropFiles{{longName}}); });
    // The pending list is replaced before the file is opened, so it holds the cut path even though
    // queueing fails and the two earlier entries remain.
    EXPECT_EQ(form.Pending(), (std::vector<std::string>{longName.substr(0, 255)}));
    EXPECT_EQ(Host.Errors, (std::vector<std::string>{"Erreur E/S 2"}));
    EXPECT_EQ(form.QueueCount(), 2);
}

TEST_F(MainWindow, ProgramQueuesItsArgumentsInOrderThenRunsTheLoop) {
    WriteFileText(Dir / "b.tif", "bb");
    WriteFileText(Dir / "a.tif", "aaa");
    const std::string previousDir = GetCurrentDir();
    SetCurrentDir(Dir.Path());  // the program reads corvale.ini from here
    std::vector<std::string> queued;
    bool previewReady = false;
    // Runs inside RunProgram, while its main window exists; the queue is copied out for the checks
    // after the loop. The ASSERT leaves only this lambda, not the test.
    Host.OnMessageLoop = [&] {
        auto* form = dynamic_cast<TForm1*>(Application().MainForm());
        ASSERT_NE(form, nullptr);
        queued = form->ListBox1.Lines();
        previewReady = form->Form2 && form->aNextFile.ShortCut == VK_NEXT;
        EXPECT_TRUE(form->Visible());
        form->Close();
    };
    EXPECT_EQ(RunProgram(Host, {"corvale", Dir / "b.tif", Dir / "a.tif"}), 0);
    EXPECT_EQ(queued, (std::vector<std::string>{Dir / "b.tif", Dir / "a.tif"}));
    EXPECT_TRUE(previewReady);
    EXPECT_TRUE(Host.LoopQuit);
    Application().SetHost(&Host);
    SetCurrentDir(previousDir);  // the folder goes away with the test
}

}  // namespace
}  // namespace corvale::test
