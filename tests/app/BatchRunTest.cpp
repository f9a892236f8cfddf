/*
 * Runs batches through the main window with a scripted host and checks what is left on disk, in
 * the queue's lists and in the host's record. A test saves pages in a scratch folder, creates a
 * form, applies settings as text lines, then clicks a command or calls RunBatch, which also takes
 * a listener for the skips. The hook Host.OnProcessMessages fires inside a run, before an entry is
 * taken, so a test can look or act in the middle of it. Host outlives a form, so tests that loop
 * over several forms clear its messages and call TearDown before the next Create.
 */
#include <gtest/gtest.h>

#include "MainWindowFixture.h"
#include "formats/ImageLoading.h"

namespace corvale::test {
namespace {

using BatchRun = MainWindowTest;

// The skips a run reports, "path: reason".
struct TSkipRecorder : TBatchListener {
    // The one report kept; the others fall to the base class, so a test compares skips without the
    // progress lines.
    void OnSkip(const std::string& path, const TFailure& failure) override {
        Lines.push_back(path + ": " + FailureLineOf(failure, path));
    }
    std::vector<std::string> Lines;
};

// The output's extension, first bytes, size and pixel format are checked together, as the choice
// between the mono and colour settings is made on the page after resizing and reduction, not on
// the source.
TEST_F(BatchRun, OutputKindFollowsTheFormatAfterReduction) {
    struct Case {
        const char* name;
        // A function, so a page as large as 2480x3508 is built only when its case comes up.
        std::function<std::unique_ptr<TBitmap>()> make;
        // Applied in order over the settings a new form has; an empty list tests those as they
        // are.
        std::vector<const char*> settings;
        const char* output;  // file written next to the source
        int width, height;
        TPixelFormat format;  // as the output loads again
    };
    // Widths follow the height: 2480 * 1100 / 3508 is 777.65, so 778, and 64 wide at 2200 high
    // becomes 32 at 1100. The counts 200 and 257 lie on either side of the 256 entries an 8-bit
    // palette holds, so the page with 257 colours stays 24-bit and takes the colour choice.
    const Case cases[] = {
        // A colour scan with the created settings: resized to height 1100, JPEG.
        {"p001.tif", [] { return BandedRgb(2480, 3508, 3000); }, {}, "p001.tif.jpg", 778, 1100, TPixelFormat::Rgb24},
        // Few colours after resizing: an 8-bit palette image in the mono format choice.
        {"few.tif", [] { return BandedRgb(300, 200, 200); }, {"CFixed=CNoResize"}, "few.tif.png", 300, 200,
         TPixelFormat::Indexed8},
        {"many.tif", [] { return BandedRgb(300, 200, 257); }, {"CFixed=CNoResize", "CFormat=CPNG"}, "many.tif.png",
         300, 200, TPixelFormat::Rgb24},
        {"mono.tif", [] { return BandedRgb(300, 200, 200); }, {"CFixed=CNoResize", "MFormat=MJPG"}, "mono.tif.jpg",
         300, 200, TPixelFormat::Rgb24},
        // An 8-bit page is always reduced, resized or not.
        {"grey.tif", [] { return Chequered(TPixelFormat::Indexed8, 64, 2200); }, {}, "grey.tif.png", 32, 1100,
         TPixelFormat::Indexed8},
        // A bilevel scan is never reduced: resized it is 24-bit, kept it stays
        // 1-bit; both take the colour format choice.
        {"fax.tif", [] { return Chequered(TPixelFormat::Indexed1, 64, 2200); }, {}, "fax.tif.jpg", 32, 1100,
         TPixelFormat::Rgb24},
        {"fax1.tif", [] { return Chequered(TPixelFormat::Indexed1, 64, 2200); }, {"MFixed=MNoResize", "CFormat=CPNG"},
         "fax1.tif.png", 64, 2200, TPixelFormat::Indexed1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SavePng(*c.make(), Dir / c.name);
        // Has to be replaced by the run: this text would not load as an image below.
        WriteFileText(Dir / c.output, "an older output");
        TForm1& form = Create();
        for (const char* line : c.settings) ApplySettingsLine(form, line);
        form.QueueArguments({Dir / c.name});
        form.Process->Click();
        EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Done"}));
        const TLoaded out = LoadedImage(Dir / c.output);
        EXPECT_EQ(out.Width, c.width);
        EXPECT_EQ(out.Height, c.height);
        EXPECT_EQ(out.Format, c.format);
        const auto bytes = ReadFileBytes(Dir / c.output);
        ASSERT_GE(bytes.size(), 4u);
        // The second byte tells the formats apart: a PNG starts 89 'P', a JPEG FF D8. The name
        // alone would not show that the content matches it.
        EXPECT_EQ(bytes[1], std::string(c.output).ends_with(".png") ? 'P' : 0xD8);
        EXPECT_EQ(form.QueueCount(), 0);  // DelQueue as created
        EXPECT_TRUE(FileExists(Dir / c.name));
        Host.Messages.clear();
        TearDown();
    }
    EXPECT_TRUE(Host.Errors.empty());
}

// Captions are read as numbers and cut to a byte: 300 - 256 is 44 and 257 - 256 is 1. "$107" is
// hexadecimal, 263, which leaves 7, and the ampersands in "&9&0" drop out to give 90. Text that is
// no number falls back to 85 for JPEG and 7 for PNG.
TEST_F(BatchRun, CompressionCaptionsUseTheirLowEightBitsOrTheirFallbacks) {
    SavePng(*BandedRgb(120, 90, 3000), Dir / "c.tif");  // colour: JPEG
    SavePng(*Chequered(TPixelFormat::Indexed8, 120, 90), Dir / "g.tif");  // 8-bit: PNG
    // Converts both pages with the given captions and returns the JPEG's bytes, then the PNG's.
    // They are read before returning because the next call writes the same two files.
    auto run = [&](const std::string& jpeg, const std::string& png) {
        TForm1& form = Create();
        ApplySettingsLine(form, "CFixed=CNoResize");
        ApplySettingsLine(form, "MFixed=MNoResize");
        form.JPGCompValue->SetCaption(jpeg);
        form.PNGCompValue->SetCaption(png);
        form.QueueArguments({Dir / "c.tif", Dir / "g.tif"});
        form.Process->Click();
        auto out = std::make_pair(ReadFileBytes(Dir / "c.tif.jpg"), ReadFileBytes(Dir / "g.tif.png"));
        TearDown();
        return out;
    };
    // Reference outputs from plain captions. The first two must differ in both formats, or the
    // equalities below would hold whatever the captions were read as.
    const auto q44 = run("44", "1"), q85 = run("85", "7"), q90 = run("90", "7");
    EXPECT_NE(q44.first, q85.first);
    EXPECT_NE(q44.second, q85.second);
    struct Case {
        const char *jpeg, *png;
        // Refers to one of the reference pairs above, which must outlive the table.
        const std::pair<std::vector<uint8_t>, std::vector<uint8_t>>& same;
    };
    for (const Case& c : {Case{"300", "257", q44}, Case{"abc", "", q85}, Case{"&9&0", "$107", q90}}) {
        const auto out = run(c.jpeg, c.png);
        // Compared inside EXPECT_TRUE so that a failure names the caption instead of printing file
        // bytes.
        EXPECT_TRUE(out.first == c.same.first) << c.jpeg;
        EXPECT_TRUE(out.second == c.same.second) << c.png;
    }
    EXPECT_TRUE(Host.Errors.empty());
}

TEST_F(BatchRun, SelectedOnlyRunWithQueueRemoval) {
    const std::vector<std::string> paths = WritePages(5);
    TForm1& form = Create(paths);
    form.ListBox1.SetSelected(1, true);
    form.ListBox1.SetSelected(3, true);
    std::vector<std::pair<int, int>> progress;  // position and maximum before each entry
    // Called for the unselected entries too: five calls for five rows, with the position moving
    // only after rows 1 and 3 are converted, hence 0, 0, 1, 1, 2 of 2.
    Host.OnProcessMessages = [&](int) { progress.push_back({form.ProgressBar1.Position(), form.ProgressBar1.Max()}); };
    form.Process1->Click();
    // Removing row 1 moves the later rows up during the run, and the selection must move with them
    // for paths[3] to be the second one taken.
    EXPECT_EQ(Column(form.ListBox1), (std::vector<std::string>{paths[0], paths[2], paths[4]}));
    EXPECT_EQ(Queue().size(), 3u);
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 2}, {0, 2}, {1, 2}, {1, 2}, {2, 2}}));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(FileExists(paths[i] + ".png"), i == 1 || i == 3) << i;
    EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Done"}));
    EXPECT_EQ(form.ProgressBar1.Position(), 0);
}

TEST_F(BatchRun, KeptQueueOnlyGetsItsDimensionsAndUnloadableEntriesAreSkipped) {
    SavePng(*Chequered(TPixelFormat::Indexed8, 16, 8), Dir / "a.tif");
    WriteFileText(Dir / "b.tif", "no reader takes this");
    SavePng(*Chequered(TPixelFormat::Indexed8, 20, 10), Dir / "c.tif");
    for (const bool delQueue : {false, true}) {
        TForm1& form = Create({Dir / "a.tif", Dir / "b.tif", Dir / "c.tif"});
        ApplySettingsLine(form, delQueue ? "DelQueue.Checked=-1" : "DelQueue.Checked=0");
        ApplySettingsLine(form, "DeleteSourceInDir.Checked=-1");
        // Read before the run, which deletes both sources and, with DelQueue on, their rows.
        const std::string aSize = form.ListBox2.Line(0), cSize = form.ListBox2.Line(2);
        TSkipRecorder skips;
        form.RunBatch(TRunOptions{}, &skips);
        // The slash binds before the plus: the folder is joined to "b.tif: " and the reason is
        // appended.
        EXPECT_EQ(skips.Lines, (std::vector<std::string>{Dir / "b.tif: " + SNoImageReader}));
        EXPECT_EQ(form.LastRunCounts().Written, 2);
        EXPECT_EQ(form.LastRunCounts().Skipped, 1);
        const std::vector<std::string> kept{Dir / "a.tif | " + aSize + " | 16x8", Dir / "b.tif | 20 bytes | ?X?",
                                            Dir / "c.tif | " + cSize + " | 20x10"};
        EXPECT_EQ(Queue(), delQueue ? std::vector<std::string>() : kept);
        EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Done"}));
        // Sources deleted once converted; the one that did not load stays.
        EXPECT_FALSE(FileExists(Dir / "a.tif"));
        EXPECT_TRUE(FileExists(Dir / "b.tif"));
        EXPECT_FALSE(FileExists(Dir / "b.tif.png") || FileExists(Dir / "b.tif.jpg"));
        EXPECT_TRUE(FileExists(Dir / "c.tif.png"));
        // The run deleted these two sources; the second pass needs them again.
        SavePng(*Chequered(TPixelFormat::Indexed8, 16, 8), Dir / "a.tif");
        SavePng(*Chequered(TPixelFormat::Indexed8, 20, 10), Dir / "c.tif");
        Host.Messages.clear();
        TearDown();
    }
    EXPECT_TRUE(Host.Errors.empty());
}

TEST_F(BatchRun, AnEmptyResultWritesNothingAndKeepsItsSource) {
    SavePng(*BandedRgb(40, 30, 5), Dir / "p.tif");
    TForm1& form = Create({Dir / "p.tif"});
    ApplySettingsLine(form, "CF6.Checked=0");  // no filter chosen: the resize yields nothing
    ApplySettingsLine(form, "DeleteSourceInDir.Checked=-1");
    TSkipRecorder skips;
    form.RunBatch(TRunOptions{}, &skips);
    EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Done"}));
    EXPECT_TRUE(Host.Errors.empty());
    EXPECT_EQ(skips.Lines, (std::vector<std::string>{Dir / "p.tif: " + SNothingToWrite}));
    EXPECT_EQ(form.LastRunCounts().Written, 0);
    EXPECT_TRUE(FileExists(Dir / "p.tif"));
    EXPECT_FALSE(FileExists(Dir / "p.tif.jpg") || FileExists(Dir / "p.tif.png"));
    // A skipped entry leaves the queue like a written one when DelQueue is on.
    EXPECT_EQ(form.QueueCount(), 0);
}

TEST_F(BatchRun, AnErrorEndsTheRunAndKeepsTheRestQueued) {
    for (const char* name : {"a.tif", "b.tif", "c.tif"}) SavePng(*Chequered(TPixelFormat::Indexed8, 16, 8), Dir / name);
    TForm1& form = Create({Dir / "a.tif", Dir / "b.tif", Dir / "c.tif"});
    DeleteFile(Dir / "b.tif");  // gone since it was queued
    // Through Dispatch the error ends up in Host.Errors, where a direct click would let it out
    // into the test.
    Dispatch([&] { form.Process->Click(); });
    EXPECT_EQ(Host.Errors, (std::vector<std::string>{"Impossible d'ouvrir le fichier " + Dir / "b.tif"}));
    EXPECT_TRUE(Host.Messages.empty());
    EXPECT_EQ(Column(form.ListBox1), (std::vector<std::string>{Dir / "b.tif", Dir / "c.tif"}));
    EXPECT_EQ(Queue().size(), 2u);
    // Left at the one entry done; only a run that gets to its end sets the bar back to 0.
    EXPECT_EQ(form.ProgressBar1.Position(), 1);
    EXPECT_TRUE(FileExists(Dir / "a.tif.png"));
    EXPECT_FALSE(FileExists(Dir / "c.tif.png"));
    EXPECT_FALSE(form.Busy());
}

// While a run lets messages through, exactly the commands it leaves waiting
// are refused, drops with them, and every setting stays open; once it has
// returned everything is allowed again.
TEST_F(BatchRun, CommandsAllowedWhileARunLetsMessagesThrough) {
    TForm1& form = Create(WritePages(2));
    // A std::function rather than auto, since the lambda calls itself for submenus.
    std::function<void(const TMenuItem&, std::vector<std::string>&)> collect =
        [&](const TMenuItem& item, std::vector<std::string>& refused) {
            // The window's added commands have captions, no names.
            if (!form.CommandAllowed(item)) refused.push_back(item.Name().empty() ? item.Caption() : item.Name());
            for (int i = 0; i < item.Count(); ++i) collect(*item.Items(i), refused);
        };
    auto refusedNow = [&] {
        std::vector<std::string> refused;
        collect(form.MainMenu1.Items(), refused);
        collect(form.PopupMenu1.Items(), refused);
        return refused;
    };
    std::vector<std::string> refusedDuringRun;
    // Starts as true, so the check below fails if the hook never ran.
    bool dropDuringRun = true;
    // Calls count from 0, so this is the pause before the second page, with the first already
    // converted.
    Host.OnProcessMessages = [&](int call) {
        if (call != 1) return;
        refusedDuringRun = refusedNow();
        dropDuringRun = form.DropAllowed();
    };
    EXPECT_TRUE(form.DropAllowed());
    form.Process->Click();
    EXPECT_EQ(refusedDuringRun,
              (std::vector<std::string>{"AddFiles", "Process", "Clear Queue", "Delete1", "Process1"}));
    EXPECT_FALSE(dropDuringRun);
    // Stop is the one command that waits for a run.
    EXPECT_EQ(refusedNow(), (std::vector<std::string>{"Stop"}));
    EXPECT_TRUE(form.DropAllowed());
}

TEST_F(BatchRun, WhileARunLetsMessagesThroughTheQueueIsLeftToIt) {
    const std::vector<std::string> paths = WritePages(4);
    WriteFileText(Dir / "new.tif", "n");
    TForm1& form = Create(paths);
    // With the rows kept, a deletion or an added file would show in the list afterwards.
    ApplySettingsLine(form, "DelQueue.Checked=0");
    Host.OnProcessMessages = [&](int call) {
        if (call != 1) return;
        EXPECT_TRUE(form.Busy());
        form.ListBox1.SetSelected(3, true);
        form.Delete1->Click();
        form.Process->Click();  // a second run
        form.WMDROPFILES(TDropFiles{{Dir / "new.tif"}});
        form.AddFiles->Click();  // no dialog is shown (none is scripted)
    };
    form.Process->Click();
    EXPECT_EQ(Column(form.ListBox1), paths);
    EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Done"}));
    // One call for each of the four entries; a second run started from the hook would add its own.
    EXPECT_EQ(Host.ProcessMessagesCalls, 4);
    EXPECT_TRUE(Host.OpenDialogFilters.empty());
    // After the run the same commands work again.
    form.Delete1->Click();
    // Row 3, selected during the run, is still selected and is the one that goes.
    EXPECT_EQ(form.QueueCount(), 3);
}

// The close comes in the pause before the third entry, so two pages are converted and gone from
// the queue, the other two stay, and no "Done" appears.
TEST_F(BatchRun, ClosingDuringARunStopsItBeforeItsNextEntry) {
    const std::vector<std::string> paths = WritePages(4);
    TForm1& form = Create(paths);
    // Shown first, so that the check for a hidden window at the end has something to prove.
    form.Show();
    Host.OnProcessMessages = [&](int call) {
        if (call == 2) form.Close();
    };
    form.Process->Click();
    EXPECT_EQ(Column(form.ListBox1), (std::vector<std::string>{paths[2], paths[3]}));
    EXPECT_EQ(Queue().size(), 2u);
    EXPECT_TRUE(Host.Messages.empty());
    EXPECT_FALSE(FileExists(paths[2] + ".png"));
    EXPECT_FALSE(form.Visible());
    EXPECT_TRUE(Application().Terminated());
}

}  // namespace
}  // namespace corvale::test
