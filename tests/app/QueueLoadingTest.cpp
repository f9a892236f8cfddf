/*
 * Loads files and folders into the main window's queue and checks what its list boxes show. Each
 * entry is spread over three parallel columns, path in ListBox1, size in ListBox2 and dimensions
 * in ListBox3, which must stay aligned even when loading breaks off. Paths come in through Create,
 * QueueArguments or the Add Files button, and the pending list records them with folders replaced
 * by their files. Errors raised inside Dispatch end up in Host.Errors, while a direct call lets
 * them through as exceptions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "MainWindowFixture.h"

namespace corvale::test {
namespace {

using QueueLoading = MainWindowTest;

TEST_F(QueueLoading, FoldersExpandInPlaceInReverseListingOrder) {
    ASSERT_TRUE(CreateDir(Dir / "f"));
    ASSERT_TRUE(CreateDir(Dir / "f/s"));
    ASSERT_TRUE(CreateDir(Dir / "f/hidden"));
    ASSERT_TRUE(CreateDir(Dir / "f/empty"));
    WriteFileText(Dir / "f/a.tif", std::string(100, 'a'));
    WriteFileText(Dir / "f/b.tif", std::string(7, 'b'));
    WriteFileText(Dir / "f/s/c.tif", std::string(5000000, 'c'));
    WriteFileText(Dir / "f/.secret.tif", "x");
    WriteFileText(Dir / "f/hidden/.only", "x");
    WriteFileText(Dir / "x.tif", "xx");
    TForm1& form = Create({Dir / "f", Dir / "x.tif"});
    // The names in f are taken from last to first: s is expanded where it stands, then b.tif, then
    // a.tif. Names starting with a dot are skipped, so hidden yields as little as empty does.
    // x.tif comes last because the arguments themselves keep their order.
    EXPECT_EQ(Queue(), (std::vector<std::string>{
                           Dir / "f/s/c.tif | 5000000 bytes | ?X?",
                           Dir / "f/b.tif | 7 bytes | ?X?",
                           Dir / "f/a.tif | 100 bytes | ?X?",
                           Dir / "x.tif | 2 bytes | ?X?",
                       }));
    // The pending list keeps what it yielded.
    EXPECT_EQ(form.Pending().size(), 4u);
    EXPECT_EQ(form.Pending(), (std::vector<std::string>{Dir / "f/s/c.tif", Dir / "f/b.tif", Dir / "f/a.tif", Dir / "x.tif"}));
    // The list box grows with its entries, 13 for each row and 4 on top: 56 for four rows.
    EXPECT_EQ(form.ListBox1.Height(), 4 * 13 + 4);
    EXPECT_TRUE(Host.Errors.empty());
}

TEST_F(QueueLoading, DimensionsFollowCheckOnLoad) {
    auto page = BandedRgb(40, 30, 5);
    SavePng(*page, Dir / "page.tif");  // content decides, not the name
    WriteFileText(Dir / "readme.txt", "not an image");
    WriteFileText(Dir / "empty.tif", "");
    ASSERT_EQ(test::Run("convert -size 2480x3508 xc:white -type TrueColor -depth 8 -compress zip '" + Dir / "scan.tif'"), 0);
    struct Case {
        const char* checkOnLoad;
        std::vector<std::string> dimensions;
    };
    // Dimensions are measured while loading with "0" and left as "?X?" with "-1". Under "0" the
    // text file and the empty file stay "?X?" too, without an error being reported.
    const Case cases[] = {
        {"-1", {"?X?", "?X?", "?X?", "?X?"}},
        {"0", {"40x30", "?X?", "?X?", "2480x3508"}},
    };
    for (const Case& c : cases) {
        TForm1& form = Create();
        ApplySettingsLine(form, std::string("CheckonLoad.Checked=") + c.checkOnLoad);
        form.QueueArguments({Dir / "page.tif", Dir / "readme.txt", Dir / "empty.tif", Dir / "scan.tif"});
        EXPECT_EQ(Column(form.ListBox3), c.dimensions) << c.checkOnLoad;
        EXPECT_EQ(form.ListBox2.Line(1), "12 bytes");
        EXPECT_EQ(form.ListBox2.Line(2), "0 bytes");
        // gtest calls TearDown only once, after the whole test body, so each round ends its own
        // window before the next Create. After the last round it runs twice in a row and has to
        // bear that.
        TearDown();
    }
    EXPECT_TRUE(Host.Errors.empty());
}

TEST_F(QueueLoading, AnUnreadableFileEndsTheLoadingWithAlignedColumns) {
    WriteFileText(Dir / "a.tif", "a");
    WriteFileText(Dir / "c.tif", "c");
    TForm1& form = Create();
    ApplySettingsLine(form, "CheckonLoad.Checked=0");
    // Dispatch returns false because gone.tif raised an error, which it hands to Host.Errors.
    // c.tif is readable but never reached, so only a.tif is in the queue.
    EXPECT_FALSE(Dispatch([&] { form.QueueArguments({Dir / "a.tif", Dir / "gone.tif", Dir / "c.tif"}); }));
    EXPECT_EQ(Host.Errors, (std::vector<std::string>{"Erreur E/S 2"}));
    EXPECT_EQ(Queue(), (std::vector<std::string>{Dir / "a.tif | 1 bytes | ?X?"}));
    EXPECT_EQ(form.ListBox1.Height(), 13 + 4);  // laid out all the same
    // The pending list holds what was examined, then what was not.
    EXPECT_EQ(form.Pending(), (std::vector<std::string>{Dir / "a.tif", Dir / "gone.tif", Dir / "c.tif"}));

    // An error inside a folder's listing: the folder's unexamined names wait
    // in their order, before the rest of the list.
    ASSERT_TRUE(CreateDir(Dir / "f"));
    WriteFileText(Dir / "f/b.tif", "b");
    WriteFileText(Dir / "f/d.tif", "d");
    ASSERT_EQ(::symlink("gone.tif", (Dir / "f/c.tif").c_str()), 0);  // listed, cannot be opened
    form.Queue().Clear();
    EXPECT_FALSE(Dispatch([&] { form.QueueArguments({Dir / "f", Dir / "a.tif"}); }));
    EXPECT_EQ(Queue(), (std::vector<std::string>{Dir / "f/d.tif | 1 bytes | ?X?"}));
    // f is worked from the back: d.tif was queued, c.tif failed and b.tif was not reached. The
    // folder's own name is gone from the list, since its files have taken its place.
    EXPECT_EQ(form.Pending(), (std::vector<std::string>{Dir / "f/d.tif", Dir / "f/c.tif", Dir / "f/b.tif", Dir / "a.tif"}));
}

TEST_F(QueueLoading, ReadOnlyFilesAreQueued) {
    WriteFileText(Dir / "ro.tif", "12345");
    ASSERT_EQ(chmod((Dir / "ro.tif").c_str(), 0444), 0);
    ASSERT_TRUE(CreateDir(Dir / "locked"));
    WriteFileText(Dir / "locked/in.tif", "x");
    ASSERT_EQ(chmod((Dir / "locked").c_str(), 0), 0);
    TForm1& form = Create({Dir / "ro.tif", Dir / "locked"});
    // Mode 0 keeps anyone but root from listing or emptying the folder. Access is given back
    // before the checks, so that a failed one cannot leave a folder behind that resists removal.
    chmod((Dir / "locked").c_str(), 0755);
    // A folder that cannot be listed leaves the pending list without a word
    // (as root it can be listed: its file is queued then).
    std::vector<std::string> expected{Dir / "ro.tif | 5 bytes | ?X?"};
    if (IsRoot()) expected.push_back(Dir / "locked/in.tif | 1 bytes | ?X?");
    EXPECT_EQ(Queue(), expected);
    EXPECT_EQ(form.Pending().size(), expected.size());
    EXPECT_TRUE(Host.Errors.empty());
}

TEST_F(QueueLoading, ALinkBackToAnEnclosingFolderIsNotFollowed) {
    ASSERT_TRUE(CreateDir(Dir / "f"));
    ASSERT_TRUE(CreateDir(Dir / "f/g"));
    WriteFileText(Dir / "f/g/p.tif", "p");
    // Seen from f/g the target ".." is f itself, so following it would lead to g/up/g/up and on
    // without a natural end.
    ASSERT_EQ(symlink("..", (Dir / "f/g/up").c_str()), 0);
    ASSERT_TRUE(CreateDir(Dir / "other"));
    WriteFileText(Dir / "other/o.tif", "o");
    ASSERT_EQ(symlink((Dir / "other").c_str(), (Dir / "f/side").c_str()), 0);
    // The first argument gives side/o.tif, as other does not enclose f, then g, where up is
    // skipped and p.tif is left. The second argument is a link to f and is walked the same way
    // under its own name, so both files are queued again with longer paths.
    Create({Dir / "f", Dir / "f/g/up"});
    // A link given itself is expanded; below it, the way back up is not.
    EXPECT_EQ(Column(Form1->ListBox1),
              (std::vector<std::string>{Dir / "f/side/o.tif", Dir / "f/g/p.tif", Dir / "f/g/up/side/o.tif",
                                        Dir / "f/g/up/g/p.tif"}));
}

TEST_F(QueueLoading, AddFilesQueuesTheChosenFilesAndMovesTheCurrentFolder) {
    const std::string start = GetCurrentDir();
    ASSERT_TRUE(CreateDir(Dir / "scans"));
    WriteFileText(Dir / "scans/1.tif", "1");
    WriteFileText(Dir / "scans/2.tif", "22");
    TForm1& form = Create();
    Host.CancelOpenDialog();
    form.AddFiles->Click();
    // A cancelled dialog must leave both the queue and the current folder untouched.
    EXPECT_EQ(form.QueueCount(), 0);
    EXPECT_EQ(GetCurrentDir(), start);

    Host.AnswerOpenDialog({Dir / "scans/2.tif", Dir / "scans/1.tif"});
    form.AddFiles->Click();
    // Chosen files keep the order of the dialog's answer, unlike the names inside a folder, which
    // are reversed.
    EXPECT_EQ(Column(form.ListBox1), (std::vector<std::string>{Dir / "scans/2.tif", Dir / "scans/1.tif"}));
    EXPECT_EQ(GetCurrentDir(), Dir / "scans");
    // The cancelled dialog counts as well, hence two equal filters.
    EXPECT_EQ(Host.OpenDialogFilters, (std::vector<std::string>(2, form.OpenDialog1.Filter)));
    // The current folder belongs to the whole process, so later tests would otherwise start in
    // scans.
    SetCurrentDir(start);
}

TEST_F(QueueLoading, LoadQueueEntryMeasuresOnlyUnmeasuredEntries) {
    auto page = BandedRgb(40, 30, 5);
    SavePng(*page, Dir / "a.tif");
    SavePng(*page, Dir / "b.tif");
    WriteFileText(Dir / "c.txt", "text");
    TForm1& form = Create({Dir / "a.tif", Dir / "b.tif", Dir / "c.txt"});
    // Deliberately not the true size of b.tif: if loading measured the entry again, 40x30 would
    // replace this text.
    form.Queue().SetDimensionText(1, "1700x2338");
    std::unique_ptr<TBitmap> bitmap;
    EXPECT_TRUE(form.LoadQueueEntry(0, bitmap));
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->Width(), 40);
    EXPECT_EQ(bitmap->Format(), TPixelFormat::Rgb24);
    EXPECT_TRUE(form.LoadQueueEntry(1, bitmap));
    // Emptied first, so that the check after the failed load cannot be met or spoilt by the
    // picture of entry 1.
    bitmap.reset();
    EXPECT_FALSE(form.LoadQueueEntry(2, bitmap));
    EXPECT_FALSE(bitmap);
    EXPECT_EQ(Column(form.ListBox3), (std::vector<std::string>{"40x30", "1700x2338", "?X?"}));
    // A file gone since it was queued is an error, not a failed load.
    DeleteFile(Dir / "a.tif");
    EXPECT_THROW(form.LoadQueueEntry(0, bitmap), EFOpenError);
}

}  // namespace
}  // namespace corvale::test
