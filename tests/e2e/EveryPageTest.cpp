// Every page of a multi-page TIFF through corvale-cli --every-page: one
// output per page, each the very output the page gives converted alone.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;

const std::string Small = "--set CFixedValue=90 --set MFixedValue=90 ";

using test::Quote;
using test::ReadText;

using TResult = test::TCliResult;

class EveryPage : public ::testing::Test {
protected:
    TResult RunCli(const std::string& args) { return test::RunCliIn(Dir.Path(), args); }
    // three.tif: colour, bilevel and colour pages, with a reduced-resolution
    // copy after the first and a mask after the second (neither a page);
    // twelve.tif: colour and bilevel pages by turns, each of its own width.
    // pages/three-K.tif and pages/twelve-K.tif: page K alone.
    void SetUp() override {
        const std::string colour = " -depth 8 -type TrueColor -compress none ";
        const std::string bilevel = " -monochrome -depth 1 -compress none ";
        std::string make = "cd " + Quote(Dir.Path()) + " && mkdir pages" +
                           " && convert -seed 1 -size 150x200 plasma:" + colour + "c1.tif" +
                           " && convert -seed 2 -size 75x100 plasma:" + colour + "small.tif" +
                           " && convert -size 150x200 pattern:checkerboard" + bilevel + "b2.tif" +
                           " && convert -size 150x200 xc:white -draw 'circle 75,100 75,150'" + bilevel + "mask.tif" +
                           " && convert -seed 3 -size 160x190 plasma:" + colour + "c3.tif" +
                           " && tiffcp c1.tif small.tif b2.tif mask.tif c3.tif three.tif" +
                           " && tiffset -d 1 -s 254 1 three.tif && tiffset -d 3 -s 254 4 three.tif" +
                           " && tiffcp three.tif,0 pages/three-1.tif && tiffcp three.tif,2 pages/three-2.tif" +
                           " && tiffcp three.tif,4 pages/three-3.tif && for i in 1 2 3 4 5 6 7 8 9 10 11 12; do" +
                           " if [ $((i % 2)) = 1 ]; then convert -seed $i -size $((100 + i))x120 plasma:" + colour +
                           "p$i.tif; else convert -size $((100 + i))x120 pattern:gray50" + bilevel + "p$i.tif; fi;" +
                           " done && tiffcp p1.tif p2.tif p3.tif p4.tif p5.tif p6.tif p7.tif p8.tif p9.tif p10.tif"
                           " p11.tif p12.tif twelve.tif && for i in 1 2 3 4 5 6 7 8 9 10 11 12; do"
                           " tiffcp twelve.tif,$((i - 1)) pages/twelve-$i.tif; done";
        ASSERT_EQ(test::Run(make), 0);
    }
    // The output file of base (PATH.jpg or PATH.png) and its bytes.
    std::string OutputOf(const std::string& base) {
        for (const char* extension : {".jpg", ".png"})
            if (fs::exists(Dir / (base + extension))) return base + extension;
        return base + " (missing)";
    }
    std::vector<uint8_t> Bytes(const std::string& name) { return test::ReadFileBytes(Dir / name); }

    test::TempDir Dir;
};

// Each page of three.tif and twelve.tif, as files and as members of an
// archive (folder output): NAME.EXT-N, numbered as wide as the page count,
// equal to the page converted on its own.
TEST_F(EveryPage, EachPageIsWrittenAsIfItWereAlone) {
    TResult r = RunCli(Small + "pages");
    ASSERT_EQ(r.Status, 0) << r.Err;
    ASSERT_EQ(test::Run("cd " + Quote(Dir.Path()) + " && mkdir sub && cp twelve.tif sub && zip -q book.zip three.tif sub/twelve.tif"), 0);

    r = RunCli("--list --every-page three.tif twelve.tif");
    EXPECT_EQ(r.Out, "three.tif\t" + std::to_string(fs::file_size(Dir / "three.tif")) + " bytes, 3 pages\t?X?\n" +
                         "twelve.tif\t" + std::to_string(fs::file_size(Dir / "twelve.tif")) + " bytes, 12 pages\t?X?\n");

    r = RunCli("--every-page " + Small + "three.tif twelve.tif book.zip");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "30 written, 0 skipped\n");
    const struct {
        std::string file, reference;
    } pages[] = {
        {"three.tif-1", "pages/three-1.tif"},   {"three.tif-2", "pages/three-2.tif"},
        {"three.tif-3", "pages/three-3.tif"},   {"twelve.tif-01", "pages/twelve-1.tif"},
        {"twelve.tif-02", "pages/twelve-2.tif"}, {"twelve.tif-09", "pages/twelve-9.tif"},
        {"twelve.tif-10", "pages/twelve-10.tif"}, {"twelve.tif-12", "pages/twelve-12.tif"},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.file);
        const std::string reference = OutputOf(page.reference);
        const std::string file = OutputOf(page.file);
        // A bilevel page resized is a colour page: JPEG, as its colour settings say.
        EXPECT_EQ(file.substr(file.size() - 4), ".jpg");
        EXPECT_EQ(Bytes(file), Bytes(reference));
        const std::string member = OutputOf(page.file.starts_with("three") ? "book/" + page.file : "book/sub/" + page.file);
        EXPECT_EQ(Bytes(member), Bytes(reference));
    }
    size_t outputs = 0;
    for (const auto& entry : fs::recursive_directory_iterator(Dir.Path()))
        if (entry.path().extension() == ".jpg" || entry.path().extension() == ".png") ++outputs;
    EXPECT_EQ(outputs, 15u + 15u + 15u);  // the references, the files, the members
    EXPECT_FALSE(fs::exists(Dir / "three.tif.jpg"));
    EXPECT_FALSE(fs::exists(Dir / "twelve.tif-1.jpg"));

    // Entries converted ahead on other threads give the same pages.
    std::vector<std::vector<uint8_t>> before;
    for (const auto& page : pages) before.push_back(Bytes(OutputOf(page.file)));
    r = RunCli("--every-page --jobs 3 " + Small + "three.tif twelve.tif book.zip");
    EXPECT_EQ(r.Err, "30 written, 0 skipped\n");
    for (size_t k = 0; k < std::size(pages); ++k) EXPECT_EQ(Bytes(OutputOf(pages[k].file)), before[k]) << pages[k].file;
}

// A run again with --skip-existing knows a file by its page outputs, as
// files, in an archive's folder and in an output archive; a file with a
// page output missing, or a file whose pages were written before it last
// changed, is converted again.
TEST_F(EveryPage, SkipExistingKnowsPageOutputs) {
    ASSERT_EQ(test::Run("cd " + Quote(Dir.Path()) + " && zip -q book.zip three.tif twelve.tif"), 0);
    const std::string folderRun = "--every-page " + Small + "three.tif twelve.tif book.zip";
    const std::string archiveRun = "--every-page " + Small + "--set Archiving=Zip1 book.zip";
    TResult r = RunCli(folderRun);
    ASSERT_EQ(r.Err, "30 written, 0 skipped\n");
    r = RunCli(archiveRun);
    ASSERT_EQ(r.Err, "15 written, 0 skipped\n");

    for (const std::string& run : {folderRun, archiveRun}) {
        r = RunCli("--skip-existing " + run);
        EXPECT_EQ(r.Status, 0) << run;
        const size_t entries = run == folderRun ? 4 : 2;
        const std::vector<std::string> lines = test::Lines(r.Err);
        ASSERT_EQ(lines.size(), entries + 1) << r.Err;
        for (size_t k = 0; k < entries; ++k)
            EXPECT_TRUE(lines[k].starts_with("corvale-cli: skipped ") && lines[k].ends_with(": output exists")) << lines[k];
        EXPECT_EQ(lines.back(), "0 written, 0 skipped, " + std::to_string(entries) + " exist");
    }

    // One page missing, one source newer than its pages: both again.
    fs::remove(Dir / "twelve.tif-07.jpg");
    ASSERT_EQ(test::Run("cd " + Quote(Dir.Path()) + " && touch -d '+1 hour' three.tif"), 0);
    r = RunCli("--skip-existing --every-page " + Small + "three.tif twelve.tif");
    EXPECT_EQ(r.Err, "15 written, 0 skipped\n");
    EXPECT_TRUE(fs::exists(Dir / "twelve.tif-07.jpg"));
    // Without --every-page the first page's own output is what counts.
    r = RunCli("--skip-existing " + Small + "twelve.tif");
    EXPECT_EQ(r.Status, 3);
    EXPECT_TRUE(fs::exists(Dir / "twelve.tif.jpg"));
}

// Without the option: the first page alone, said so, and the file kept, as
// before the option existed.
TEST_F(EveryPage, UncheckedTheFirstPageAloneAsBefore) {
    TResult r = RunCli(Small + "--set DeleteSourceInDir.Checked=-1 pages/three-1.tif three.tif");
    EXPECT_EQ(r.Status, 3);
    EXPECT_EQ(r.Err, "corvale-cli: three.tif: only page 1 of 3 converted; the file is kept\n"
                     "2 written, 0 skipped, 2 later pages not converted\n");
    EXPECT_EQ(r.Out, "Done\n");
    EXPECT_TRUE(fs::exists(Dir / "three.tif"));
    EXPECT_FALSE(fs::exists(Dir / "pages/three-1.tif"));  // a file of one page goes
    EXPECT_EQ(Bytes("three.tif.jpg"), Bytes("pages/three-1.tif.jpg"));
    EXPECT_FALSE(fs::exists(Dir / "three.tif-1.jpg"));
    r = RunCli("--list three.tif");
    EXPECT_EQ(r.Out, "three.tif\t" + std::to_string(fs::file_size(Dir / "three.tif")) + " bytes\t?X?\n");
}

// A source goes only once every page of it is written whole: in folder
// output at once, in archive output once the output archive is written.
TEST_F(EveryPage, TheSourceGoesOnlyAfterAllItsPages) {
    ASSERT_EQ(test::Run("cd " + Quote(Dir.Path()) + " && tiffcp -c lzw c3.tif lzw.tif && tiffcp c1.tif lzw.tif broken.tif" +
                        " && zip -q book.zip three.tif broken.tif"),
              0);
    TResult r = RunCli("--every-page " + Small + "--set DeleteSourceInDir.Checked=-1 three.tif broken.tif");
    EXPECT_EQ(r.Status, 3);
    // LZW is read only with ReadAllTiff: the second page of broken.tif is not converted.
    EXPECT_NE(r.Err.find("corvale-cli: skipped broken.tif: page 2 of 2: "), std::string::npos) << r.Err;
    EXPECT_TRUE(r.Err.ends_with("4 written, 1 skipped\n")) << r.Err;
    EXPECT_FALSE(fs::exists(Dir / "three.tif"));
    for (const char* page : {"three.tif-1.jpg", "three.tif-2.jpg", "three.tif-3.jpg", "broken.tif-1.jpg"})
        EXPECT_TRUE(fs::exists(Dir / page)) << page;
    EXPECT_TRUE(fs::exists(Dir / "broken.tif"));

    r = RunCli("--every-page " + Small + "--set Archiving=Zip1 --set deleteSourceInZip.Checked=-1 book.zip");
    EXPECT_EQ(r.Status, 3);
    const std::string listing = "import zipfile\nfor n in ['book.converted.zip', 'book.zip']:\n"
                                "    z = zipfile.ZipFile(n)\n    print(z.testzip(), z.namelist())\n";
    test::WriteFileText(Dir / "list.py", listing);
    ASSERT_EQ(test::Run("cd " + Quote(Dir.Path()) + " && /usr/bin/python3 list.py >list.txt"), 0);
    EXPECT_EQ(ReadText(Dir / "list.txt"),
              "None ['three.tif-1.jpg', 'three.tif-2.jpg', 'three.tif-3.jpg', 'broken.tif-1.jpg']\n"
              "None ['broken.tif']\n");
}

}  // namespace
}  // namespace corvale
