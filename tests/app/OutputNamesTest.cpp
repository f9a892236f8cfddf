/*
 * Pins down how names left by earlier conversion runs are told from the user's own files. File and
 * archive names are judged from their text alone. A folder depends on what lies beside and inside
 * it, so that test builds a small tree in a temporary directory first and then asks about each
 * name in it.
 */
#include "app/OutputNames.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"

namespace corvale {
namespace {

TEST(OutputNames, FileAndArchiveNamesOfEarlierRuns) {
    struct Case {
        const char* name;
        bool output;
    };
    // The inner image extension matches in any case, the outer one only in lower case:
    // "p1.TIFF.png" is an output, "p1.tif.JPG" is not. Between them may stand "-" and digits, so
    // "-01" passes while "-" and "-1a" fail.
    const Case cases[] = {
        {"p1.tif.jpg", true},       {"p1.TIFF.png", true},     {"scan.tga.jpg", true},
        {"a.b.Jpeg.png", true},     {"x.png.png", true},       {"fax.tif-01.jpg", true},
        {"fax.tif-12.png", true},   {"p1.tif", false},         {"p1.jpg", false},
        {"holiday.2019.jpg", false}, {"p1.tif.JPG", false},    {"fax.tif-.jpg", false},
        {"fax.tif-1a.jpg", false},  {".tif.jpg", false},       {"p1.gif.jpg", false},
        {"p1.tif.jpg.zip", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsOutputFileName(c.name), c.output) << c.name;

    EXPECT_TRUE(IsOutputArchiveName("vol1.converted.zip"));
    EXPECT_TRUE(IsOutputArchiveName("Book.converted.CBZ"));
    EXPECT_FALSE(IsOutputArchiveName("vol1.zip"));
    EXPECT_FALSE(IsOutputArchiveName("converted.zip"));
}

TEST(OutputNames, FolderBesideAnArchiveIsAnOutputOnlyWhenItHoldsOutputsOnly) {
    test::TempDir dir;
    namespace fs = std::filesystem;
    const auto touch = [](const std::string& path) { test::WriteFileBytes(path, {1}); };
    touch(dir / "vol1.zip");
    fs::create_directories(dir / "vol1/sub");
    touch(dir / "vol1/p1.tif.jpg");
    touch(dir / "vol1/sub/p2.png.png");
    touch(dir / "vol2.CBZ");
    fs::create_directories(dir / "vol2");  // an empty output folder
    touch(dir / "vol3.zip");              // the user's own pages, zipped beside them
    fs::create_directories(dir / "vol3/sub");
    touch(dir / "vol3/p1.tif.jpg");
    touch(dir / "vol3/sub/p2.tif");
    fs::create_directories(dir / "plain");  // no archive beside it
    touch(dir / "plain/p1.tif.jpg");

    EXPECT_TRUE(IsOutputOfEarlierRun(dir.Path(), "vol1", true));
    EXPECT_TRUE(IsOutputOfEarlierRun(dir.Path(), "vol2", true));
    // One page that is no output, two levels down in vol3/sub, is enough to make the whole folder
    // the user's.
    EXPECT_FALSE(IsOutputOfEarlierRun(dir.Path(), "vol3", true));
    EXPECT_FALSE(IsOutputOfEarlierRun(dir.Path(), "plain", true));
    EXPECT_TRUE(IsOutputOfEarlierRun(dir.Path(), "vol1.converted.zip", false));
    EXPECT_TRUE(IsOutputOfEarlierRun(dir.Path(), "p1.tif.jpg", false));
    EXPECT_FALSE(IsOutputOfEarlierRun(dir.Path(), "vol1.zip", false));
}

}  // namespace
}  // namespace corvale
