// Comic books and documents of many pages through corvale-cli: what is not a
// page goes with the pages, every page of a multi-page file when asked, and
// the archives written are accepted by other programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "TestSupport.h"

namespace corvale {
namespace {


using test::Quote;
using test::ReadText;

using TResult = test::TCliResult;
TResult RunCli(const test::TempDir& folder, const std::string& args) { return test::RunCliIn(folder.Path(), args); }

// Runs a Python script (Debian's, with PIL) in folder; its output.
std::string Python(const test::TempDir& folder, const std::string& script, const std::string& args = "") {
    test::WriteFileText(folder / "script.py", script);
    EXPECT_EQ(test::Run("cd " + Quote(folder.Path()) + " && /usr/bin/python3 script.py " + args + " >" +
                        Quote(folder / "python.txt")),
              0)
        << script;
    return ReadText(folder / "python.txt");
}

// book.cbz as comic tools make it: metadata, a folder of pages, and what
// systems leave behind. Every member dated 2019-05-17 10:20:30.
const char* const kMakeBook = R"(
import zipfile, io
from PIL import Image
def image(fmt, mode, colour):
    b = io.BytesIO(); Image.new(mode, (60, 90), colour).save(b, fmt); return b.getvalue()
members = [
    ('ComicInfo.xml', b'<?xml version="1.0"?>\n<ComicInfo><Title>Night</Title><Series>Owls</Series></ComicInfo>\n'),
    ('pages/', b''),
    ('pages/p01.png', image('PNG', 'L', 90)),
    ('pages/p02.tif', image('TIFF', 'L', 200)),
    ('Thumbs.db', b'\xd0\xcf\x11\xe0 thumbnails'),
    ('__MACOSX/', b''),
    ('__MACOSX/pages/._p01.png', b'\x00\x05\x16\x07 resource fork'),
    ('pages/.DS_Store', b'Bud1 finder data'),
]
with zipfile.ZipFile('book.cbz', 'w', zipfile.ZIP_DEFLATED) as z:
    for name, data in members:
        z.writestr(zipfile.ZipInfo(name, (2019, 5, 17, 10, 20, 30)), data)
)";

const std::string kComicInfo =
    "<?xml version=\"1.0\"?>\n<ComicInfo><Title>Night</Title><Series>Owls</Series></ComicInfo>\n";

TEST(Books, AComicKeepsItsMetadataAndLosesItsJunk) {
    test::TempDir dir;
    Python(dir, kMakeBook);

    // Folder output: book/ beside book.cbz.
    TResult r = RunCli(dir, "book.cbz");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "2 written, 0 skipped, 1 carried\n");
    EXPECT_EQ(Python(dir, "import os\nfor root, _, files in sorted(os.walk('book')):\n"
                          "    for f in sorted(files): print(os.path.join(root, f))\n"),
              "book/ComicInfo.xml\nbook/pages/p01.png.png\nbook/pages/p02.tif.png\n");
    EXPECT_EQ(ReadText(dir / "book/ComicInfo.xml"), kComicInfo);
    // Carried with its time (a ZIP's times are local times).
    EXPECT_EQ(Python(dir, "import os, time\nprint(time.localtime(os.path.getmtime('book/ComicInfo.xml'))[:6])\n"),
              "(2019, 5, 17, 10, 20, 30)\n");

    // Archive output, sources to go: the pages leave the book, nothing else does.
    r = RunCli(dir, "--set Archiving=Zip1 --set deleteSourceInZip.Checked=-1 book.cbz");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "2 written, 0 skipped, 1 carried\n");
    EXPECT_EQ(Python(dir, "import zipfile\n"
                          "for n in ['book.converted.cbz', 'book.cbz']:\n"
                          "    z = zipfile.ZipFile(n)\n"
                          "    print(n, z.testzip(), z.namelist())\n"
                          "i = zipfile.ZipFile('book.converted.cbz').getinfo('ComicInfo.xml')\n"
                          "print(i.date_time, zipfile.ZipFile('book.converted.cbz').read(i).decode())\n"),
              "book.converted.cbz None ['ComicInfo.xml', 'pages/p01.png.png', 'pages/p02.tif.png']\n"
              "book.cbz None ['ComicInfo.xml', 'pages/', 'Thumbs.db', '__MACOSX/', '__MACOSX/pages/._p01.png', "
              "'pages/.DS_Store']\n"
              "(2019, 5, 17, 10, 20, 30) " +
                  kComicInfo + "\n");
    EXPECT_EQ(test::Run("unzip -tqq " + Quote(dir / "book.converted.cbz")), 0);
    EXPECT_EQ(test::Run("7z t " + Quote(dir / "book.converted.cbz") + " >/dev/null"), 0);
}

// A member that is no page but does not come out of its archive whole is
// not carried half: it is skipped, and said so.
TEST(Books, AMemberThatDoesNotExtractWholeIsNotCarried) {
    test::TempDir dir;
    Python(dir, "import zipfile\n"
                "with zipfile.ZipFile('book.cbz', 'w', zipfile.ZIP_STORED) as z:\n"
                "    z.writestr('ComicInfo.xml', b'<ComicInfo><Title>Night</Title></ComicInfo>')\n"
                "data = bytearray(open('book.cbz', 'rb').read())\n"
                "data[data.index(b'Night')] ^= 0x20\n"
                "open('book.cbz', 'wb').write(data)\n");
    const TResult r = RunCli(dir, "book.cbz");
    EXPECT_EQ(r.Status, 3);
    EXPECT_EQ(r.Err, "corvale-cli: skipped " + dir / "book.cbz|ComicInfo.xml" +
                         ": not an image, and its data could not be read whole to be carried\n0 written, 1 skipped\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "book/ComicInfo.xml"));
}

// A ZIP is a book whatever its name says; the names of what it gives follow.
TEST(Books, AZipIsKnownByItsContent) {
    test::TempDir dir;
    Python(dir, kMakeBook);
    ASSERT_EQ(test::Run("cd " + Quote(dir.Path()) + " && cp book.cbz scans && cp book.cbz RENAMED.CBZ && cp book.cbz OLD.ZIP"), 0);

    TResult r = RunCli(dir, "--list scans");
    EXPECT_EQ(r.Status, 0) << r.Err;
    std::istringstream lines(r.Out);
    std::string first;
    std::getline(lines, first);
    EXPECT_EQ(first.substr(0, first.find('\t')), dir / "scans|ComicInfo.xml");

    const struct {
        const char* args;
        std::vector<std::string> outputs;
    } cases[] = {
        {"scans RENAMED.CBZ OLD.ZIP",
         {"scans.pages/pages/p02.tif.png", "scans.pages/ComicInfo.xml", "RENAMED/ComicInfo.xml",
          "RENAMED/pages/p01.png.png", "OLD/ComicInfo.xml", "OLD/pages/p02.tif.png"}},
        {"--set Archiving=Zip1 scans RENAMED.CBZ OLD.ZIP",
         {"scans.converted.zip", "RENAMED.converted.cbz", "OLD.converted.zip"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        r = RunCli(dir, c.args);
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Err, "6 written, 0 skipped, 3 carried\n");
        for (const std::string& output : c.outputs) EXPECT_TRUE(std::filesystem::exists(dir / output)) << output;
    }
    EXPECT_EQ(test::Run("unzip -tqq " + Quote(dir / "scans.converted.zip")), 0);
    EXPECT_EQ(test::Run("unzip -tqq " + Quote(dir / "OLD.converted.zip")), 0);
}

// A plain folder is no book: a stray file there is passed over without a
// word and copied nowhere; named on its own it is still no image.
TEST(Books, StrayFilesOfAFolderArePassedOver) {
    test::TempDir dir;
    ASSERT_EQ(test::Run("cd " + Quote(dir.Path()) +
                        " && mkdir scans && convert -size 30x40 xc:gray -depth 8 scans/a.tif"
                        " && echo notes > scans/notes.txt && echo x > scans/Thumbs.db"),
              0);
    TResult r = RunCli(dir, "scans");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "1 written, 0 skipped\n");
    EXPECT_EQ(Python(dir, "import os\nprint(sorted(os.listdir('scans')))\n"),
              "['Thumbs.db', 'a.tif', 'a.tif.png', 'notes.txt']\n");

    r = RunCli(dir, "scans/notes.txt");
    EXPECT_EQ(r.Status, 3);
    EXPECT_EQ(r.Err, "corvale-cli: skipped scans/notes.txt: not a TIFF, TGA, PNG or JPEG image\n0 written, 1 skipped\n");
}

}  // namespace
}  // namespace corvale
