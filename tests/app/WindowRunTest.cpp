// What the window tells of a run and how it ends one: the status line, the
// account at the end with the entries not converted kept and marked, Stop
// (menu or Escape), and the value box that refuses what a run cannot use.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "MainWindowFixture.h"
#include "app/UStrucZip.h"
#include "formats/ImageLoading.h"

namespace corvale::test {
namespace {

using WindowRun = MainWindowTest;

// A JPEG page cut short: the reader keeps the rows before the cut.
void WriteTruncatedJpeg(const std::string& path) {
    SaveJpeg(*BandedRgb(64, 400, 3000), path);
    auto bytes = ReadFileBytes(path);
    bytes.resize(bytes.size() / 2);
    WriteFileBytes(path, bytes);
}

// The status line as drawn at each moment the run drew it.
std::vector<std::string> DrawnStatus(TScriptedHost& host, TForm1& form) {
    std::vector<std::string> drawn;
    host.OnRepaint = [&](const TControl& control) {
        if (&control == &form.StatusLine) drawn.push_back(form.StatusLine.Caption());
    };
    form.Process->Click();
    host.OnRepaint = nullptr;
    return drawn;
}

// The window tells the same, and ends the same, whatever the job count: one
// entry at a time, several at once, and the default (one per processor).
constexpr int kWindowJobs[] = {1, 3, 0};

TEST_F(WindowRun, StatusLineCountsTheEntriesAndTheEndKeepsWhatWasNotConverted) {
  for (const int jobs : kWindowJobs) {
    SCOPED_TRACE(jobs);
    SavePng(*Chequered(TPixelFormat::Indexed8, 16, 8), Dir / "a.tif");
    WriteFileText(Dir / "b.tif", "no reader takes this");
    WriteTruncatedJpeg(Dir / "c.jpg");
    SavePng(*Chequered(TPixelFormat::Indexed8, 20, 10), Dir / "d.tif");
    TForm1& form = Create({Dir / "a.tif", Dir / "b.tif", Dir / "c.jpg", Dir / "d.tif"});
    form.RunJobs = jobs;
    Set({"DeleteSourceInDir.Checked=-1", "CFixed=CNoResize", "MFixed=MNoResize"});
    const std::string bSize = form.ListBox2.Line(1), cSize = form.ListBox2.Line(2);

    const std::vector<std::string> drawn = DrawnStatus(Host, form);
    // Entry number of the total, the entry's name, the time since the start.
    ASSERT_EQ(drawn.size(), 4u);
    const char* names[] = {"a.tif", "b.tif", "c.jpg", "d.tif"};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(std::regex_match(drawn[i], std::regex(std::to_string(i + 1) + " / 4 \u00b7 " +
                                                          std::string(names[i]).replace(1, 1, "\\.") +
                                                          " \u00b7 0:[0-5][0-9]")))
            << drawn[i];

    EXPECT_EQ(form.StatusLine.Caption(), "Done: 2 written, 1 skipped, 1 damaged");
    EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Done"}));  // no box for the skip
    EXPECT_TRUE(Host.Errors.empty());
    // The written pages left the queue; the other two stay, marked, with the
    // whole reason as the tooltip of their lines.
    ASSERT_EQ(form.QueueCount(), 2);
    EXPECT_EQ(Queue()[0], Dir / "b.tif | " + bSize + " | skipped: " + SNoImageReader);
    EXPECT_TRUE(Queue()[1].starts_with(Dir / "c.jpg | " + cSize + " | damaged: ")) << Queue()[1];
    EXPECT_TRUE(form.ListBox3.Line(1).ends_with("\u2026")) << form.ListBox3.Line(1);  // cut short
    for (const TListBox* list : {&form.ListBox1, &form.ListBox2, &form.ListBox3}) {
        EXPECT_EQ(list->LineHint(0), SNoImageReader);
        EXPECT_TRUE(std::regex_match(list->LineHint(1), std::regex(".+ \\([0-9]+ of 400 rows read\\)")))
            << list->LineHint(1);
    }
    // The damaged page was written; its source stays, as the unread one does.
    EXPECT_TRUE(FileExists(Dir / "c.jpg.jpg"));
    for (const char* kept : {"b.tif", "c.jpg"}) EXPECT_TRUE(FileExists(Dir / kept)) << kept;
    for (const char* gone : {"a.tif", "d.tif"}) EXPECT_FALSE(FileExists(Dir / gone)) << gone;
    // The columns make room for the marks.
    EXPECT_EQ(form.ListBox3.Width(), Host.PixelsPerChar * int(form.ListBox3.Line(1).size()) + 10);

    // The next run takes them again: the user left them there. A page that
    // reads now loses its mark.
    SavePng(*Chequered(TPixelFormat::Indexed8, 12, 6), Dir / "b.tif");
    Host.Messages.clear();
    form.Process->Click();
    EXPECT_EQ(form.StatusLine.Caption(), "Done: 1 written, 0 skipped, 1 damaged");
    ASSERT_EQ(form.QueueCount(), 1);
    EXPECT_EQ(form.EntryPath(0), Dir / "c.jpg");

    // With DelQueue off every entry stays; only the ones not converted are marked.
    Set({"DelQueue.Checked=0"});
    SavePng(*Chequered(TPixelFormat::Indexed8, 12, 6), Dir / "e.tif");
    form.QueueArguments({Dir / "e.tif"});
    form.Process->Click();
    EXPECT_EQ(form.EntryDimensionText(1), "12x6");
    EXPECT_EQ(form.ListBox3.LineHint(1), "");
    EXPECT_TRUE(form.EntryDimensionText(0).starts_with("damaged: "));
    TearDown();
    Host.Messages.clear();
    Host.Errors.clear();
    for (const auto& file : std::filesystem::directory_iterator(Dir.Path())) std::filesystem::remove(file.path());
  }
}

TEST(RunStatusText, NamesTheEntryAndTheTimeSinceTheStart) {
    struct Case {
        int number, total;
        const char* path;
        int64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {12, 50, "/scans/p012.tif", 42, "12 / 50 \u00b7 p012.tif \u00b7 0:42"},
        // A member by its own name, without the archive's or its folders.
        {1, 3, "/scans/book.zip|ch1/p001.tif", 605, "1 / 3 \u00b7 p001.tif \u00b7 10:05"},
        {2, 3, "/scans/book.zip|p002.tif", 3723, "2 / 3 \u00b7 p002.tif \u00b7 1:02:03"},
    };
    for (const Case& c : cases) EXPECT_EQ(RunProgressText(c.number, c.total, c.path, c.seconds), c.text);
}

// Stop, from the batch menu or with Escape, ends the run once the entry in
// hand is through, as the command line's interrupt does: the rest stays
// queued and keeps its sources, and what was converted is on disk, in an
// output archive as well.
TEST_F(WindowRun, StopEndsTheRunAtTheNextEntryBoundary) {
    struct Case {
        const char* name;
        bool archiveOutput;
        std::function<void(TForm1&)> stop;
    };
    const Case cases[] = {
        {"menu", false, [](TForm1& form) { form.Stop1->Click(); }},
        {"Escape", false, [](TForm1&) { EXPECT_TRUE(Application().IsShortCut(ShortCut(VK_ESCAPE, 0))); }},
        {"menu, archive output", true, [](TForm1& form) { form.Stop1->Click(); }},
    };
    for (const int jobs : kWindowJobs)
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(", jobs ") + std::to_string(jobs));
        const std::vector<std::string> pages = WritePages(5);
        TForm1& form = Create(pages);
        form.RunJobs = jobs;
        Set({"DeleteSourceInDir.Checked=-1"});
        if (c.archiveOutput) Set({"Archiving=Zip1"});
        // Outside a run there is nothing to stop: Escape is not taken.
        EXPECT_FALSE(form.CommandAllowed(*form.Stop1));
        EXPECT_FALSE(Application().IsShortCut(ShortCut(VK_ESCAPE, 0)));
        bool allowedDuringRun = false;
        const int first = Host.ProcessMessagesCalls;
        Host.OnProcessMessages = [&](int call) {
            // Before the third entry: two are through.
            if (call != first + 2) return;
            allowedDuringRun = form.CommandAllowed(*form.Stop1);
            c.stop(form);
        };
        form.Process->Click();
        Host.OnProcessMessages = nullptr;
        EXPECT_TRUE(allowedDuringRun);
        EXPECT_EQ(form.StatusLine.Caption(), "Stopped: 2 written, 0 skipped, 0 damaged");
        EXPECT_TRUE(Host.Messages.empty());  // no "Done"
        EXPECT_TRUE(Host.Errors.empty());
        EXPECT_EQ(form.ListBox1.Lines(), (std::vector<std::string>{pages[2], pages[3], pages[4]}));
        EXPECT_EQ(form.LastRunEnd().StoppedAt, pages[2]);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(FileExists(pages[i]), i >= 2) << i;
        if (c.archiveOutput) {
            // The output archive was written before the run returned.
            TArcZipKit written;
            written.SetFileName(Dir / (NamePart(Dir.Path()) + ".converted.zip"));
            ASSERT_EQ(written.MemberCount(), 2);
            EXPECT_EQ(written.MemberName(0), "p0.tif.png");
            EXPECT_EQ(written.MemberName(1), "p1.tif.png");
        } else {
            for (int i = 0; i < 5; ++i) EXPECT_EQ(FileExists(pages[i] + ".png"), i < 2) << i;
        }
        EXPECT_FALSE(form.aStop.Enabled());
        TearDown();
    }
}

TEST_F(WindowRun, ClearQueueAndQuit) {
    TForm1& form = Create(WritePages(3));
    form.Show();
    // Clear Queue waits for a run like Remove does.
    Host.OnProcessMessages = [&](int call) {
        if (call == 0) form.ClearQueue1->Click();
    };
    Set({"DelQueue.Checked=0"});
    form.Process->Click();
    Host.OnProcessMessages = nullptr;
    EXPECT_EQ(form.QueueCount(), 3);
    form.ClearQueue1->Click();
    EXPECT_EQ(form.QueueCount(), 0);
    EXPECT_EQ(form.ListBox3.Height(), 4);  // laid out again
    EXPECT_EQ(form.Quit1->ShortCut(), ShortCut('Q', ssCtrl));
    EXPECT_TRUE(Application().IsShortCut(ShortCut('Q', ssCtrl)));
    EXPECT_FALSE(form.Visible());
    EXPECT_TRUE(Application().Terminated());
}

// The value box: title and preset without the accelerator the menu shows,
// and OK refused with the reason until the text is a value a run can use.
TEST_F(WindowRun, ValueBoxRefusesWhatARunCannotUse) {
    struct Case {
        TMenuItem* TForm1::*item;
        const char* title;
        const char* preset;
        std::vector<std::string> refused;  // typed first, each refused
        const char* taken;                 // then typed and taken; null: Cancel
        const char* reason;
    };
    const Case cases[] = {
        {&TForm1::CFixedValue, "24BitsBitmap", "1100", {"abc", "0", "70000", "12.5", "-5"}, "1200",
         "not a whole number from 1 to 65535"},
        {&TForm1::JPGCompValue, "JPGComp", "85", {"0", "101"}, "100", "not a whole number from 1 to 100"},
        {&TForm1::PNGCompValue, "PNGComp", "7", {"10"}, "0", "not a whole number from 0 to 9"},
        {&TForm1::MFilterValue, "8BitsBitmap", "3", {"0", "x"}, "2.5", "not a number greater than 0"},
        {&TForm1::MFixedValue, "8BitsBitmap", "1100", {"abc"}, nullptr, "not a whole number from 1 to 65535"},
    };
    for (const Case& c : cases) {
        TForm1& form = Create();
        TMenuItem* item = form.*c.item;
        SCOPED_TRACE(item->Name());
        InsertAccelerators(form.MainMenu1.Items());  // as the desktop shows the menu
        const std::string shown = item->Caption();
        ASSERT_NE(shown.find('&'), std::string::npos);
        for (const std::string& text : c.refused) Host.AnswerInputBox(text);
        if (c.taken)
            Host.AnswerInputBox(c.taken);
        else
            Host.CancelInputBox();
        item->Click();
        ASSERT_EQ(Host.InputBoxes.size(), 1u);
        const auto& box = Host.InputBoxes[0];
        EXPECT_EQ(box.Title, c.title);
        EXPECT_EQ(box.Prompt, "Enter Value");
        EXPECT_EQ(box.Preset, c.preset);
        std::vector<std::string> problems(c.refused.size(), c.reason);
        if (c.taken) problems.push_back("");
        EXPECT_EQ(box.Problems, problems);
        EXPECT_EQ(item->Caption(), c.taken ? c.taken : shown);
        Host.InputBoxes.clear();
        TearDown();
    }
}

}  // namespace
}  // namespace corvale::test
