// corvale-cli as a user runs it, on pages made by public tools, with the
// outputs read back by PIL.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "TestSupport.h"
#include "formats/PngCodec.h"

namespace corvale {
namespace {


using test::Quote;
using test::ReadText;

using TResult = test::TCliResult;
TResult RunCli(const test::TempDir& folder, const std::string& args) { return test::RunCliIn(folder.Path(), args); }

// "format mode width height" of each image file as PIL opens it.
std::map<std::string, std::string> Inspect(const test::TempDir& folder, const std::vector<std::string>& names) {
    std::string list;
    for (const auto& n : names) list += Quote(folder / n) + ",";
    const std::string script = "from PIL import Image\n"
                               "import os\n"
                               "for p in [" + list + "]:\n"
                               "    if not os.path.exists(p): print(os.path.basename(p), 'missing'); continue\n"
                               "    im = Image.open(p)\n"
                               "    print(os.path.basename(p), im.format, im.mode, im.size[0], im.size[1])\n";
    test::WriteFileText(folder / "inspect.py", script);
    EXPECT_EQ(test::Run("/usr/bin/python3 " + Quote(folder / "inspect.py") + " >" + Quote(folder / "inspect.txt")), 0);
    std::map<std::string, std::string> result;
    std::istringstream lines(ReadText(folder / "inspect.txt"));
    for (std::string line; std::getline(lines, line);) {
        const auto space = line.find(' ');
        result[line.substr(0, space)] = line.substr(space + 1);
    }
    return result;
}

class CliPages : public ::testing::Test {
protected:
    // Five pages, as scanners and other programs write them.
    void MakePages() {
        const std::string pages = Dir / "pages";
        ASSERT_EQ(test::Run("mkdir -p " + Quote(pages) + " && cd " + Quote(pages) +
                            " && convert -size 850x1200 gradient:'#c04020-#2060c0' -fill black"
                            " -draw 'rectangle 100,100 700,180' -alpha off -depth 8 -type TrueColor -compress zip colour.tif"
                            " && convert -size 850x1200 gradient:white-black -colorspace Gray -depth 8 -compress zip grey.tif"
                            " && convert -size 1728x2200 pattern:checkerboard -monochrome -depth 1 -compress none fax1.tif"
                            " && tiffcp -c g3:1d fax1.tif fax.tif && rm fax1.tif"
                            " && convert -size 850x1200 pattern:hexagons -fill red -draw 'circle 400,600 400,800'"
                            " -colors 16 PNG8:page.png"
                            " && convert -size 850x1200 gradient:red-blue -quality 90 photo.jpg"),
                  0);
    }
    test::TempDir Dir;
};

TEST_F(CliPages, ConvertsEveryKindOfPage) {
    MakePages();
    const TResult r = RunCli(Dir, "pages");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "Done\n");
    EXPECT_EQ(r.Err, "5 written, 0 skipped\n");  // not a terminal: no progress line
    const auto outputs = Inspect(Dir, {"pages/colour.tif.jpg", "pages/grey.tif.png", "pages/fax.tif.jpg",
                                       "pages/page.png.png", "pages/photo.jpg.jpg"});
    EXPECT_EQ(outputs, (std::map<std::string, std::string>{
                           {"colour.tif.jpg", "JPEG RGB 779 1100"},
                           {"grey.tif.png", "PNG P 779 1100"},   // 8-bit: palette PNG
                           {"fax.tif.jpg", "JPEG RGB 864 1100"},  // bilevel resized: 24-bit, colour choice
                           {"page.png.png", "PNG P 779 1100"},
                           {"photo.jpg.jpg", "JPEG RGB 779 1100"},
                       }));
    EXPECT_EQ(test::Run("pngcheck -q " + Quote(Dir / "pages/grey.tif.png") + " " + Quote(Dir / "pages/page.png.png")), 0);

    // Settings change the kinds: colour pages as 24-bit PNG, others kept at size.
    const TResult again = RunCli(Dir, "--set CFormat=CPNG --set MFixed=MNoResize pages/colour.tif pages/grey.tif");
    EXPECT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(Inspect(Dir, {"pages/colour.tif.png", "pages/grey.tif.png"}),
              (std::map<std::string, std::string>{{"colour.tif.png", "PNG RGB 779 1100"},
                                                  {"grey.tif.png", "PNG P 850 1200"}}));

    // A folder given by a relative path of any spelling is walked under one
    // plain full path.
    const TResult listed = RunCli(Dir, "--list ./pages/../pages/");
    EXPECT_EQ(listed.Status, 0) << listed.Err;
    for (const std::string& line : test::Lines(listed.Out))
        EXPECT_TRUE(line.starts_with(Dir / "pages/") && line.find("/.") == std::string::npos) << line;
}

TEST_F(CliPages, FailingRunsSayWhyAndExitWithOne) {
    MakePages();
    // An output name taken by a folder: the run ends there, without "Done".
    ASSERT_EQ(test::Run("mkdir " + Quote(Dir / "pages/grey.tif.png")), 0);
    TResult r = RunCli(Dir, Quote(Dir / "pages/colour.tif") + " " + Quote(Dir / "pages/grey.tif") + " " +
                                Quote(Dir / "pages/photo.jpg"));
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "");
    EXPECT_NE(r.Err.find(Dir / "pages/grey.tif.png"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Err, "corvale-cli: " + Dir / "pages/grey.tif.png" +
                         ": cannot create: Is a directory\ncorvale-cli: the run stopped at " + Dir / "pages/grey.tif" +
                         "; it and the entries after it were not converted\n1 written, 0 skipped\n");
    EXPECT_TRUE(std::filesystem::exists(Dir / "pages/colour.tif.jpg"));
    EXPECT_FALSE(std::filesystem::exists(Dir / "pages/photo.jpg.jpg"));

    // A path that does not exist is passed over; the run converts the others.
    r = RunCli(Dir, "pages/photo.jpg missing.tif pages/colour.tif");
    EXPECT_EQ(r.Status, 3);
    EXPECT_EQ(r.Out, "Done\n");
    EXPECT_EQ(r.Err, "corvale-cli: skipped missing.tif: cannot open: No such file or directory\n"
                     "2 written, 1 skipped\n");
    EXPECT_TRUE(std::filesystem::exists(Dir / "pages/photo.jpg.jpg"));

    r = RunCli(Dir, "--bogus pages");
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "corvale-cli: unknown option --bogus\nTry 'corvale-cli --help'.\n");
}

// "name format mode width height" of each member of an archive as Python's
// zipfile reads it and PIL opens it, in archive order, then the result of
// zipfile's CRC check.
std::vector<std::string> InspectArchive(const test::TempDir& folder, const std::string& archive) {
    const std::string script = "import io, sys, zipfile\n"
                               "from PIL import Image\n"
                               "z = zipfile.ZipFile(sys.argv[1])\n"
                               "for n in z.namelist():\n"
                               "    im = Image.open(io.BytesIO(z.read(n)))\n"
                               "    print(n, im.format, im.mode, im.size[0], im.size[1])\n"
                               "print('bad member' if z.testzip() else 'crc ok')\n";
    test::WriteFileText(folder / "inspect_zip.py", script);
    EXPECT_EQ(test::Run("/usr/bin/python3 " + Quote(folder / "inspect_zip.py") + " " + Quote(archive) + " >" +
                        Quote(folder / "inspect.txt")),
              0);
    std::vector<std::string> lines;
    std::istringstream text(ReadText(folder / "inspect.txt"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

TEST_F(CliPages, ArchiveOutputFromAFolderAndFromAnArchive) {
    MakePages();
    // A folder of pages: one archive inside it, named after it.
    TResult r = RunCli(Dir, "--set Archiving=Zip1 " + Quote(Dir / "pages"));
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "Done\n");
    EXPECT_EQ(InspectArchive(Dir, Dir / "pages/pages.converted.zip"),
              (std::vector<std::string>{"photo.jpg.jpg JPEG RGB 779 1100", "page.png.png PNG P 779 1100",
                                        "grey.tif.png PNG P 779 1100", "fax.tif.jpg JPEG RGB 864 1100",
                                        "colour.tif.jpg JPEG RGB 779 1100", "crc ok"}));
    EXPECT_FALSE(std::filesystem::exists(Dir / "pages/grey.tif.png"));

    // An archive of pages: the converted archive beside it, the target folder empty.
    ASSERT_EQ(test::Run("cd " + Quote(Dir / "pages") + " && zip -q ../book.zip grey.tif colour.tif"), 0);
    r = RunCli(Dir, "--set Archiving=Zip1 --set deleteSourceInZip.Checked=True " + Quote(Dir / "book.zip"));
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "Done\n");
    EXPECT_EQ(InspectArchive(Dir, Dir / "book.converted.zip"),
              (std::vector<std::string>{"grey.tif.png PNG P 779 1100", "colour.tif.jpg JPEG RGB 779 1100", "crc ok"}));
    EXPECT_TRUE(std::filesystem::is_empty(Dir / "book"));
    EXPECT_EQ(InspectArchive(Dir, Dir / "book.zip"), (std::vector<std::string>{"crc ok"}));

    // A relative archive path is the archive in the current folder: it has
    // nothing left to convert.
    r = RunCli(Dir, "--set Archiving=Zip1 book.zip");
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "0 written, 0 skipped\n");
    EXPECT_EQ(r.Out, "Done\n");

    // Relative file paths: each into the archive of its own folder, a bare
    // name into the current folder's.
    ASSERT_EQ(test::Run("cd " + Quote(Dir.Path()) + " && cp pages/fax.tif pages/again.tif && cp pages/fax.tif ."), 0);
    r = RunCli(Dir, "--archive-output pages/again.tif fax.tif");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "2 written, 0 skipped\n");
    EXPECT_EQ(InspectArchive(Dir, Dir / "pages/pages.converted.zip").size(), 7u);
    const std::string here = std::filesystem::path(Dir.Path()).filename().string();
    EXPECT_EQ(InspectArchive(Dir, Dir / (here + ".converted.zip")),
              (std::vector<std::string>{"fax.tif.jpg JPEG RGB 864 1100", "crc ok"}));
}

// Entries that cannot be read leave the window's queue silently; the command
// line names each with its reason, sums the run up and exits with 3.
TEST_F(CliPages, SkippedEntriesAreReportedAndExitWithThree) {
    const std::string pages = Dir / "pages";
    ASSERT_EQ(test::Run("mkdir -p " + Quote(pages) + " && cd " + Quote(pages) +
                        " && convert -size 200x300 gradient:white-black -colorspace Gray -depth 8 good.tif"
                        " && convert -size 200x300 gradient:red-blue cut.png && head -c 600 cut.png >cut && mv cut cut.png"
                        " && printf 'call me back\\n' >notes.tif"
                        " && cp good.tif page.tif && zip -q ../book.zip page.tif notes.tif && rm page.tif"),
              0);
    const TResult r = RunCli(Dir, Quote(pages) + " " + Quote(Dir / "book.zip"));
    EXPECT_EQ(r.Status, 3);
    EXPECT_EQ(r.Out, "Done\n");
    const std::string pngCut = EPngInvalidCRC().Message();  // cut inside its image data
    EXPECT_EQ(r.Err, "corvale-cli: skipped " + pages + "/notes.tif: not a TIFF, TGA, PNG or JPEG image\n"
                     "corvale-cli: skipped " + pages + "/cut.png: " + pngCut + "\n"
                     "corvale-cli: skipped " + Dir / "book.zip|notes.tif: not a TIFF, TGA, PNG or JPEG image\n"
                     "2 written, 3 skipped\n");
    EXPECT_EQ(Inspect(Dir, {"pages/good.tif.png", "pages/cut.png.jpg", "pages/cut.png.png", "pages/notes.tif.jpg",
                            "pages/notes.tif.png", "book/page.tif.png"}),
              (std::map<std::string, std::string>{{"good.tif.png", "PNG P 733 1100"},
                                                  {"cut.png.jpg", "missing"},
                                                  {"cut.png.png", "missing"},
                                                  {"notes.tif.jpg", "missing"},
                                                  {"notes.tif.png", "missing"},
                                                  {"page.tif.png", "PNG P 733 1100"}}));
    EXPECT_FALSE(std::filesystem::exists(Dir / "book/notes.tif.png"));

    // An unreadable entry alone; the summary still follows "Done".
    const TResult one = RunCli(Dir, "pages/notes.tif");
    EXPECT_EQ(one.Status, 3);
    EXPECT_EQ(one.Err, "corvale-cli: skipped pages/notes.tif: not a TIFF, TGA, PNG or JPEG image\n0 written, 1 skipped\n");
}

}  // namespace
}  // namespace corvale
