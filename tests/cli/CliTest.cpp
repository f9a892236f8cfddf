#include <gtest/gtest.h>

#include <sstream>

#include "TestSupport.h"
#include "TiffBuilder.h"
#include "archive/ArcZipKit.h"
#include "cli/CliMain.h"
#include "formats/PngCodec.h"
#include "imaging/Bitmap.h"
#include "cli/CliOptions.h"
#include "platform/Files.h"

namespace corvale {
namespace {

TEST(CliOptions, Parsing) {
    struct Case {
        std::vector<std::string> args;
        std::string error;  // empty: accepted
        std::vector<std::string> sets, paths;
        std::string settingsFile = "corvale.ini";
        bool list = false, save = false;
    };
    const Case cases[] = {
        {{"a.tif", "b"}, "", {}, {"a.tif", "b"}},
        {{"--set", "CFixedValue=900", "--set=CFormat=CPNG", "x"}, "", {"CFixedValue=900", "CFormat=CPNG"}, {"x"}},
        {{"--list", "--settings", "my.ini", "x"}, "", {}, {"x"}, "my.ini", true},
        {{"--settings=my.ini", "--save-settings"}, "", {}, {}, "my.ini", false, true},
        {{"--", "--list", "-"}, "", {}, {"--list", "-"}},
        {{"--sett", "x"}, "unknown option --sett", {}, {}},
        {{"-x", "a"}, "unknown option -x", {}, {}},
        {{"--set", "CFixedValue", "x"}, "--set wants NAME=VALUE, not \"CFixedValue\"", {}, {}},
        {{"--set", "=3", "x"}, "--set wants NAME=VALUE, not \"=3\"", {}, {}},
        {{"x", "--set"}, "--set needs a value", {}, {}},
        {{"--list"}, "no PATH to convert", {}, {}},
        {{}, "no PATH to convert", {}, {}},
    };
    for (const Case& c : cases) {
        try {
            const TCliOptions o = ParseCliOptions(c.args);
            EXPECT_EQ(c.error, "") << c.args.size();
            EXPECT_EQ(o.Sets, c.sets);
            EXPECT_EQ(o.Paths, c.paths);
            EXPECT_EQ(o.SettingsFile, c.settingsFile);
            EXPECT_EQ(o.List, c.list);
            EXPECT_EQ(o.SaveSettings, c.save);
        } catch (const ECliUsage& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
    EXPECT_TRUE(ParseCliOptions({"--help"}).Help);
}

// Runs the front end in a scratch folder as its current folder.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        FStart = GetCurrentDir();
        ASSERT_TRUE(SetCurrentDir(Dir.Path()));
    }
    void TearDown() override { SetCurrentDir(FStart); }

    int Run(const std::vector<std::string>& args, bool progress = false) {
        Out.str("");
        Err.str("");
        return RunCli(args, Out, Err, progress);
    }

    test::TempDir Dir;
    std::ostringstream Out, Err;

private:
    std::string FStart;
};

TEST_F(Cli, BadOptionsExitWithTwo) {
    EXPECT_EQ(Run({"--frobnicate", "x"}), 2);
    EXPECT_EQ(Err.str(), "corvale-cli: unknown option --frobnicate\nTry 'corvale-cli --help'.\n");
    EXPECT_EQ(Run({"--settings", "absent.ini", "x"}), 2);
    EXPECT_EQ(Err.str(), "corvale-cli: no settings file absent.ini\nTry 'corvale-cli --help'.\n");
    EXPECT_EQ(Run({"--set", "CFixedValu=9", "x"}), 2);
    EXPECT_EQ(Err.str(), "corvale-cli: --set CFixedValu=9: no setting named CFixedValu\nTry 'corvale-cli --help'.\n");
    EXPECT_EQ(Run({"--set", "CheckonLoad.Chekced=0", "x"}), 2);
    EXPECT_EQ(Run({"--set", "ListBox1.Caption=x", "x"}), 2);  // a component, but no setting
    EXPECT_TRUE(Out.str().empty());
    EXPECT_EQ(Run({"--help"}), 0);
    EXPECT_NE(Out.str().find("--save-settings"), std::string::npos);
}

TEST_F(Cli, ListShowsTheQueueWithSettingsFromTheFileAndTheSetLines) {
    test::WriteFileText(Dir / "a.txt", "abc");
    ASSERT_TRUE(CreateDir(Dir / "f"));
    test::WriteFileText(Dir / "f/b.txt", "b");
    test::WriteFileText(Dir / "corvale.ini", "CheckonLoad.Checked=0\r\n");
    EXPECT_EQ(Run({"--list", "a.txt", Dir / "f"}), 0);
    EXPECT_EQ(Out.str(), "a.txt\t3 bytes\t?X?\n" + Dir / "f/b.txt\t1 bytes\t?X?\n");
    EXPECT_EQ(Err.str(), "");

    // A missing path is passed over, and the loading goes on.
    EXPECT_EQ(Run({"--list", "a.txt", "gone.tif", "f"}), 3);
    EXPECT_EQ(Out.str(), "a.txt\t3 bytes\t?X?\n" + Dir / "f/b.txt\t1 bytes\t?X?\n");
    EXPECT_EQ(Err.str(), "corvale-cli: skipped gone.tif: cannot open: No such file or directory\n");
}

TEST_F(Cli, SaveSettingsWritesTheFileAfterTheSetLines) {
    test::WriteFileText(Dir / "other.ini", "CFixedValue=900\r\n");
    EXPECT_EQ(Run({"--settings", "other.ini", "--set", "cformat=CPNG", "--set", "DelQueue.Checked=0",
                   "--save-settings"}),
              0);
    const auto text = test::ReadFileBytes(Dir / "corvale.ini");
    const std::string saved(text.begin(), text.end());
    for (const char* line : {"CFixedValue=900\r\n", "CFormat=CPNG\r\n", "DelQueue.Checked=0\r\n", "MFormat=MPNG\r\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line;
    EXPECT_TRUE(Out.str().empty());
}

// The settings file stays lenient: lines that name nothing or hold an
// unusable value do nothing, a check mark it cannot read ends the reading.
// The command line names each such line, and the error still ends with 1.
TEST_F(Cli, TheSettingsFileKeepsItsLeniencyAndItsBadLinesAreNamed) {
    test::WriteFileText(Dir / "old.ini",
                        "#Corvale Ini file\r\n\r\nCFixedValue=abc\r\nNoSuch=1\r\nCFilter=CF9\r\n"
                        "MFixedValue=900\r\nDelQueue.Checked=perhaps\r\nMFilterValue=2\r\n");
    test::WriteFileText(Dir / "a.txt", "abc");
    EXPECT_EQ(Run({"--settings", "old.ini", "--list", "--save-settings", "a.txt"}), 1);
    EXPECT_EQ(Err.str(),
              "corvale-cli: 'perhaps' is not a boolean (-1 or 0, True or False)\n"
              "corvale-cli: old.ini:3: CFixedValue=abc: not a whole number from 1 to 65535\n"
              "corvale-cli: old.ini:4: NoSuch=1: no setting named NoSuch\n"
              "corvale-cli: old.ini:5: CFilter=CF9: not a choice of CFilter (CF0, CF1, CF2, CF3, CF4, CF5, CF6)\n"
              "corvale-cli: old.ini:7: DelQueue.Checked=perhaps: not a boolean (-1 or 0, True or False); the lines "
              "after it are not read\n");
    EXPECT_EQ(Out.str(), "a.txt\t3 bytes\t?X?\n");
    // What the reader made of it, as Save Settings writes it: the caption
    // taken as it is, the unknown choice left alone, reading stopped.
    const std::string saved = test::ReadText(Dir / "corvale.ini");
    for (const char* line : {"CFixedValue=abc\r\n", "CFilter=CF6\r\n", "MFixedValue=900\r\n", "MFilterValue=3\r\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line;
}

// A reader's message written for a message box spans lines; a skip line
// carries it on one line, each break with the blanks after it one blank.
TEST_F(Cli, ASkipReasonStaysOnOneLine) {
    // A PNG whose first chunk is not its header: the reader's message has a
    // line break.
    test::WriteFileText(Dir / "bad.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\0tEXt", 8));
    EXPECT_EQ(Run({"bad.png"}), 3);
    EXPECT_EQ(Err.str(),
              "corvale-cli: skipped bad.png: This \"Portable Network Graphics\" image is not supported or it might "
              "be invalid. (IHDR chunk is not the first)\n"
              "0 written, 1 skipped\n");
}

TEST_F(Cli, ARunOverUnreadableEntriesEndsWithDone) {
    test::WriteFileText(Dir / "a.txt", "abc");
    test::WriteFileText(Dir / "b.txt", "de");
    // Skip lines take the progress line's place; the summary comes last.
    EXPECT_EQ(Run({"a.txt", "b.txt"}, true), 3);
    EXPECT_EQ(Out.str(), "Done\n");
    EXPECT_EQ(Err.str(),
              "corvale-cli: skipped a.txt: not a TIFF, TGA, PNG or JPEG image\n"
              "\rConverting: 1 of 2\r\033[K"
              "corvale-cli: skipped b.txt: not a TIFF, TGA, PNG or JPEG image\n"
              "\rConverting: 2 of 2\r\033[K"
              "0 written, 2 skipped\n");
    EXPECT_EQ(Run({"gone.tif", "b.txt"}), 3);  // a missing path is one more skipped entry
    EXPECT_EQ(Out.str(), "Done\n");
    EXPECT_EQ(Err.str(), "corvale-cli: skipped gone.tif: cannot open: No such file or directory\n"
                         "corvale-cli: skipped b.txt: not a TIFF, TGA, PNG or JPEG image\n0 written, 2 skipped\n");
}

// An error that ends the run does not lose what the archives hold pending:
// the removals of converted members reach their archive before the exit.
TEST_F(Cli, ARunEndedByAnErrorStillWritesTheArchives) {
    TBitmap page;
    page.SetFormat(TPixelFormat::Rgb24);
    page.SetSize(24, 16);
    TPngFile png;
    png.AssignFromRaster(page);
    for (const char* name : {"p0.tif", "p1.tif", "p2.tif"}) png.WriteToFile(Dir / name);
    ASSERT_EQ(test::Run("cd '" + Dir.Path() + "' && zip -q -X book.zip p0.tif p1.tif p2.tif"), 0);
    // The output of the second member cannot take its name.
    ASSERT_TRUE(CreateDir(Dir / "book"));
    ASSERT_TRUE(CreateDir(Dir / "book/p1.tif.png"));
    EXPECT_EQ(Run({"--set", "deleteSourceInZip.Checked=True", Dir / "book.zip"}), 1);
    EXPECT_EQ(Err.str(), "corvale-cli: " + Dir / "book/p1.tif.png" +
                             ": cannot create: Is a directory\ncorvale-cli: the run stopped at " + Dir / "book.zip" +
                             "|p1.tif; it and the entries after it were not converted\n1 written, 0 skipped\n");
    EXPECT_TRUE(FileExists(Dir / "book/p0.tif.png"));
    TArcZipKit book;
    book.SetFileName(Dir / "book.zip");
    ASSERT_EQ(book.MemberCount(), 2);
    EXPECT_EQ(book.MemberName(0), "p1.tif");
    EXPECT_EQ(book.MemberName(1), "p2.tif");
}

// The report says what kind of failure each skip was, in names scripts may
// rely on, beside the words for people.
TEST_F(Cli, TheReportNamesTheKindOfEachFailure) {
    test::WriteFileText(Dir / "a.txt", "abc");
    test::WriteFileBytes(Dir / "b.tif", test::TiffBuilder().Grey(4, 3, 8, test::Bytes(12, 0x80)).Build());
    EXPECT_EQ(Run({"--report", "-", "gone.tif", "a.txt", "b.tif"}), 3);
    const std::vector<std::string> lines = test::Lines(Out.str());
    ASSERT_EQ(lines.size(), 3u) << Out.str();
    EXPECT_NE(lines[0].find("\"source\":\"gone.tif\",\"status\":\"skipped\",\"output\":null,\"member\":null,"
                            "\"reason\":\"cannot open: No such file or directory\",\"kind\":\"in-out\","),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("\"reason\":\"not a TIFF, TGA, PNG or JPEG image\",\"kind\":\"no-reader\","),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("\"status\":\"written\",\"output\":\"b.tif.png\",\"member\":null,\"reason\":\"\",\"kind\":null,"),
              std::string::npos)
        << lines[2];
}

// A tiled TIFF, unread without the option, is refused by the reader with a
// reason that names the option: one skip, and the run goes on.
TEST_F(Cli, ATiledPageWithoutTheOptionIsSkippedWithItsReason) {
    test::WriteFileBytes(Dir / "a.tif", test::TiffBuilder().Grey(4, 3, 8, test::Bytes(12, 0x80)).Build());
    test::WriteFileBytes(Dir / "b.tif",
                         test::TiffBuilder().Grey(4, 3, 8, test::Bytes(12, 0x80)).Tag(322, test::SHORT, {16}).Tag(323, test::SHORT, {16}).Build());
    test::WriteFileBytes(Dir / "c.tif", test::TiffBuilder().Grey(4, 3, 8, test::Bytes(12, 0x80)).Build());
    // An LZW page: the command line names its own option, not the window's menu.
    test::WriteFileBytes(Dir / "d.tif", test::TiffBuilder().Grey(4, 3, 8, test::Bytes(12, 0x80), 5).Build());
    EXPECT_EQ(Run({"a.tif", "b.tif", "c.tif", "d.tif"}), 3);
    EXPECT_EQ(Err.str(),
              "corvale-cli: skipped b.tif: tiled image: Options \u203a Read LZW, Group 4 and Tiled TIFF, or "
              "--read-all-tiff, reads it\n"
              "corvale-cli: skipped d.tif: Cannot load image. The compression scheme is not supported for TIF/TIFF "
              "files. (--read-all-tiff reads it)\n"
              "2 written, 2 skipped\n");
    EXPECT_TRUE(FileExists(Dir / "a.tif.png"));
    EXPECT_TRUE(FileExists(Dir / "c.tif.png"));
    // A run that ends well names no entry, also when its last entry is left alone.
    EXPECT_EQ(Run({"--skip-existing", "a.tif"}), 0);
    EXPECT_EQ(Err.str(), "corvale-cli: skipped a.tif: output exists\n0 written, 0 skipped, 1 exist\n");
}

// Only the first page of a TIFF file is converted: a file holding more is
// named, never deleted, and the run ends with 3 as when an entry is skipped.
TEST_F(Cli, AFileWithLaterPagesIsNamedAndKept) {
    TBitmap page;
    page.SetFormat(TPixelFormat::Rgb24);
    page.SetSize(24, 16);
    TPngFile png;
    png.AssignFromRaster(page);
    png.WriteToFile(Dir / "page.png");
    ASSERT_EQ(test::Run("cd '" + Dir.Path() + "' && convert page.png -compress none one.tif && cp one.tif single.tif"
                        " && tiffcp one.tif one.tif one.tif book.tif && cp book.tif inner.tif"
                        " && zip -q -X box.zip inner.tif single.tif && mkdir pages && mv single.tif book.tif pages/"),
              0);
    EXPECT_EQ(Run({"--set", "DeleteSourceInDir.Checked=True", "--set", "deleteSourceInZip.Checked=True", "pages",
                   Dir / "box.zip"}),
              3);
    EXPECT_EQ(Out.str(), "Done\n");
    EXPECT_EQ(Err.str(),
              "corvale-cli: " + Dir / "pages/book.tif: only page 1 of 3 converted; the file is kept\n"
              "corvale-cli: " + Dir / "box.zip" + "|inner.tif: only page 1 of 3 converted; the file is kept\n"
              "4 written, 0 skipped, 4 later pages not converted\n");
    EXPECT_TRUE(FileExists(Dir / "pages/book.tif.png"));
    EXPECT_TRUE(FileExists(Dir / "pages/book.tif"));
    EXPECT_FALSE(FileExists(Dir / "pages/single.tif"));  // one page: converted, so it goes
    EXPECT_TRUE(FileExists(Dir / "box/inner.tif.png"));
    TArcZipKit box;
    box.SetFileName(Dir / "box.zip");
    ASSERT_EQ(box.MemberCount(), 1);
    EXPECT_EQ(box.MemberName(0), "inner.tif");
}

}  // namespace
}  // namespace corvale
