// corvale-cli run again and again over the same tree, fed bad entries among
// good ones, stopped by a full disk and by signals: no work is redone, none
// is lost, and one bad entry never stops the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "TestSupport.h"
#include "TreeDump.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;

const std::string CliPath = std::string(CORVALE_BUILD_DIR) + "/cli/corvale-cli";

using test::Quote;
using test::ReadText;

using TResult = test::TCliResult;

// Every file and folder below root whose name begins with '.', or that a
// second run should never make.
std::vector<std::string> Strays(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        const bool doubled = std::regex_search(
            name, std::regex(R"(\.(tif|tga|png|jpg)\.(jpg|png)\.(jpg|png)$|converted\.converted)"));
        if (name[0] == '.' || doubled) found.push_back(e.path().string());
    }
    return found;
}

using test::Lines;

// The member names of a ZIP archive, as Python's zipfile lists them, after
// its CRC check.
std::vector<std::string> Members(const test::TempDir& scratch, const std::string& archive) {
    test::WriteFileText(scratch / "members.py",
                        "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                        "assert z.testzip() is None\nprint('\\n'.join(sorted(z.namelist())))\n");
    EXPECT_EQ(test::Run("/usr/bin/python3 " + Quote(scratch / "members.py") + " " + Quote(archive) + " >" +
                        Quote(scratch / "members.txt")),
              0);
    return Lines(ReadText(scratch / "members.txt"));
}

class SafeRerun : public ::testing::Test {
protected:
    TResult Cli(const std::string& args) { return test::RunCliIn(Dir.Path(), args); }
    void Shell(const std::string& script) {
        test::WriteFileText(Dir / "script.sh", "set -e; cd " + Quote(Dir.Path()) + "\n" + script);
        ASSERT_EQ(test::Run("bash " + Quote(Dir / "script.sh")), 0) << script;
    }
    test::TempDir Dir;
};

// Three runs over one tree: plain pages, an archive with folder output, a
// folder with archive output. The second finds everything done; the third
// removes the sources; a fourth finds nothing to do. Nothing is ever
// converted from an earlier run's outputs.
TEST_F(SafeRerun, ASecondRunFindsEveryOutputAndWritesNothing) {
    Shell("mkdir -p tree/pages tree/vol\n"
          "cd tree/pages\n"
          "convert -size 120x160 gradient:'#c04020-#2060c0' -type TrueColor -depth 8 -compress zip colour.tif\n"
          "convert -size 120x160 gradient:white-black -colorspace Gray -depth 8 grey.png\n"
          "convert -size 120x160 gradient:red-blue -quality 90 photo.jpg\n"
          "mkdir -p src/sub && cp colour.tif src/p1.tif && cp grey.png src/sub/p2.png\n"
          "(cd src && zip -q -r ../book.zip p1.tif sub) && rm -r src\n"
          "cd ../vol && for i in 1 2 3; do convert -size 100x140 gradient:white-black -depth 8 v$i.tga; done\n");
    const std::string folderOutput = "--set CFixedValue=200 --set MFixedValue=200 tree/pages";
    const std::string archiveOutput = "--set CFixedValue=200 --set MFixedValue=200 --set Archiving=Zip1 tree/vol";

    TResult r = Cli(folderOutput);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "5 written, 0 skipped\n");
    r = Cli(archiveOutput);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Members(Dir, Dir / "tree/vol/vol.converted.zip"),
              (std::vector<std::string>{"v1.tga.png", "v2.tga.png", "v3.tga.png"}));
    const std::string first = test::DumpTree(Dir, Dir / "tree", true);

    // Again, finishing what is missing: nothing is.
    r = Cli("--skip-existing " + folderOutput);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 6) << r.Err;
    EXPECT_EQ(Lines(r.Err).back(), "0 written, 0 skipped, 5 exist");
    for (const std::string& line : Lines(r.Err))
        if (line != Lines(r.Err).back()) {
            EXPECT_TRUE(line.ends_with(": output exists")) << line;
        }
    r = Cli("--skip-existing " + archiveOutput);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Lines(r.Err).back(), "0 written, 0 skipped, 3 exist");
    EXPECT_EQ(test::DumpTree(Dir, Dir / "tree", true), first);
    EXPECT_EQ(Strays(Dir / "tree"), std::vector<std::string>());
    EXPECT_FALSE(fs::exists(Dir / "tree/vol/vol.converted"));

    // Once more without --skip-existing, removing the sources: the same
    // outputs, written over themselves, and only the sources go.
    r = Cli("--set DeleteSourceInDir.Checked=True --set deleteSourceInZip.Checked=True " + folderOutput);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "5 written, 0 skipped\n");
    EXPECT_FALSE(fs::exists(Dir / "tree/pages/colour.tif"));
    EXPECT_TRUE(fs::exists(Dir / "tree/pages/colour.tif.jpg"));

    // And a last run finds nothing but outputs: nothing to convert.
    r = Cli(folderOutput);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "0 written, 0 skipped\n");
    EXPECT_EQ(Strays(Dir / "tree"), std::vector<std::string>());
    // A path named explicitly is converted whatever its name.
    r = Cli("--set CFixedValue=200 tree/pages/photo.jpg.jpg");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(fs::exists(Dir / "tree/pages/photo.jpg.jpg.jpg"));
}

// Archive output skips what its output archive already holds without
// loading it: a re-run of a finished archive command writes nothing.
TEST_F(SafeRerun, ArchiveOutputSkipsMembersItHoldsWithoutLoadingThem) {
    Shell("mkdir -p src && for i in 1 2 3 4; do"
          " convert -size 200x260 gradient:red-blue -quality 90 src/m$i.jpg; done\n"
          "(cd src && zip -q ../book.zip m1.jpg m2.jpg m3.jpg m4.jpg) && rm -r src\n");
    const std::string run = "--set CFixedValue=100 --set Archiving=Zip1 --skip-existing " + Quote(Dir / "book.zip");
    TResult r = Cli(run);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Lines(r.Err).back(), "4 written, 0 skipped");
    const auto archiveTime = fs::last_write_time(Dir / "book.converted.zip");

    // One member more in the source, newer than the output archive.
    Shell("sleep 1.1; convert -size 200x260 gradient:blue-red -quality 90 m5.jpg && zip -q book.zip m5.jpg && rm m5.jpg\n");
    r = Cli(run);
    EXPECT_EQ(r.Status, 0) << r.Err;
    // The whole archive is newer now: every member is done again, as its
    // source may have changed.
    EXPECT_EQ(Lines(r.Err).back(), "5 written, 0 skipped");
    EXPECT_NE(fs::last_write_time(Dir / "book.converted.zip"), archiveTime);

    r = Cli(run);
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Lines(r.Err).back(), "0 written, 0 skipped, 5 exist");
    EXPECT_EQ(Members(Dir, Dir / "book.converted.zip"),
              (std::vector<std::string>{"m1.jpg.png", "m2.jpg.png", "m3.jpg.png", "m4.jpg.png", "m5.jpg.png"}));
    // A relative archive path is the same archive.
    r = Cli("--set CFixedValue=100 --set Archiving=Zip1 --skip-existing book.zip");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Lines(r.Err).back(), "0 written, 0 skipped, 5 exist");
}

// Bad entries of every kind between good pages: each gets its line, every
// good page is written, and no source that was not converted whole is
// removed, even with both delete-source options on.
TEST_F(SafeRerun, EveryBadEntryIsASkipLineAndTheRunGoesOn) {
    Shell("mkdir -p in list\n"
          "for i in 1 2; do convert -size 120x160 gradient:white-black -colorspace Gray -depth 8 list/l$i.png; done\n"
          "cd in\n"
          "for i in 1 2 3; do convert -size 120x160 gradient:white-black -colorspace Gray -depth 8 good$i.png; done\n"
          "convert -size 300x400 gradient:red-blue -type TrueColor -depth 8 -compress none flat.tif\n"
          "tiffcp -t -w 64 -l 64 flat.tif tiled.tif && rm flat.tif\n"
          // A TIFF whose first directory declares no pixels at all.
          "/usr/bin/python3 -c \"import struct,sys; d=struct.pack('<2sHI',b'II',42,8)+struct.pack('<H',3)"
          "+struct.pack('<HHII',256,4,1,0)+struct.pack('<HHII',257,4,1,0)+struct.pack('<HHII',258,3,1,8)"
          "+struct.pack('<I',0); open('empty.tif','wb').write(d)\"\n"
          "ln -s nowhere.tif dangling.tif\n"
          "ln -s loop2.tif loop1.tif && ln -s loop1.tif loop2.tif\n"
          "ln -s . self\n"  // a folder that leads back into the walk
          "mkdir locked && cp good1.png locked/ && chmod 000 locked\n"
          "convert -size 400x600 gradient:red-blue -quality 90 whole.jpg && head -c 4000 whole.jpg > cut.jpg && rm whole.jpg\n"
          // Its directory first, its one strip cut short.
          "/usr/bin/python3 -c \"from PIL import Image; Image.linear_gradient('L').resize((300, 400)).save('whole.tif')\"\n"
          "head -c 60000 whole.tif > cut.tif && rm whole.tif\n"
          "cp good1.png member.png && zip -q ../book.zip member.png && rm member.png\n");
    test::WriteFileText(Dir / "list.txt", Dir / "list/l1.png\n" + Dir / "in/missing.tif\n" + Dir / "list/l2.png\n" +
                                              Dir / "book.zip|nope.jpg\n" + Dir / "book.zip|member.png\n");
    const TResult r = Cli("--set CFixedValue=100 --set MFixedValue=100 --set DeleteSourceInDir.Checked=True"
                          " --set deleteSourceInZip.Checked=True --from list.txt in");
    EXPECT_EQ(r.Status, 3) << r.Err;
    EXPECT_EQ(r.Out, "Done\n");
    const std::string in = Dir / "in/";
    // One line for each bad entry, whatever the reader's words.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"skipped " + in + "missing.tif: ", ""},
        {"skipped " + Dir / "book.zip|nope.jpg: ", ""},
        {"skipped " + in + "dangling.tif: ", ""},
        {"skipped " + in + "empty.tif: ", ""},
        {"skipped " + in + "loop1.tif: ", ""},
        {"skipped " + in + "loop2.tif: ", ""},
        {"skipped " + in + "self: ", "a link back to a folder this walk is already in"},
        {"skipped " + in + "tiled.tif: ",
         "tiled image: Options › Read LZW, Group 4 and Tiled TIFF, or --read-all-tiff, reads it"},
        {in + "cut.jpg: damaged: ", " decoded)"},
        {in + "cut.tif: damaged: ", " decoded)"},
    };
    for (const auto& [head, tail] : expected) {
        int found = 0;
        for (const std::string& line : Lines(r.Err))
            found += line.starts_with("corvale-cli: " + head) && line.ends_with(tail);
        EXPECT_EQ(found, 1) << head << "…" << tail << " in\n" << r.Err;
    }
    EXPECT_TRUE(std::regex_search(r.Err, std::regex(R"(cut\.tif: damaged: .*\(rows [0-9]+ of 400 decoded\))"))) << r.Err;
    // A folder it may not read is one more, where permissions hold (not for root).
    if (test::IsRoot()) {
        EXPECT_EQ(Lines(r.Err).back(), "7 written, 8 skipped, 2 damaged");
    } else {
        EXPECT_NE(r.Err.find("corvale-cli: skipped " + in + "locked: cannot open: Permission denied\n"),
                  std::string::npos)
            << r.Err;
        EXPECT_EQ(Lines(r.Err).back(), "6 written, 9 skipped, 2 damaged");
    }
    fs::permissions(in + "locked", fs::perms::owner_all);
    // The good pages are converted and gone; the damaged ones converted and kept.
    for (const char* name : {"good1.png", "good2.png", "good3.png", "cut.jpg", "cut.tif"})
        EXPECT_TRUE(fs::exists(in + name + ".jpg") || fs::exists(in + name + ".png")) << name;
    for (const char* name : {"good1.png", "good2.png", "good3.png"}) EXPECT_FALSE(fs::exists(in + name)) << name;
    EXPECT_TRUE(fs::exists(Dir / "list/l1.png.png"));
    EXPECT_FALSE(fs::exists(Dir / "list/l1.png"));
    for (const char* name : {"cut.jpg", "cut.tif", "tiled.tif", "empty.tif"}) EXPECT_TRUE(fs::exists(in + name)) << name;
    EXPECT_TRUE(fs::is_symlink(in + "dangling.tif"));
    EXPECT_TRUE(fs::exists(Dir / "book/member.png.png"));
}

// A disk that fills up under archive output: said once, with the archive
// and the system's reason; what is in the output archive is exactly what
// came before the entry the run stopped at, and no source is lost.
TEST_F(SafeRerun, AFullDiskUnderArchiveOutputIsReportedOnceWithItsReason) {
    // Noise pages compress badly: each output member is tens of kilobytes.
    Shell("mkdir -p src && for i in $(seq -w 1 12); do"
          " convert -size 200x260 xc: +noise Random -type TrueColor -depth 8 src/m$i.tif; done\n"
          "(cd src && zip -q -0 ../book.zip m*.tif) && rm -r src\n");
    // A file size limit of 400 KiB stands in for a full disk; the signal it
    // raises is ignored so that the write fails with its reason.
    const int status = test::Run("cd " + Quote(Dir.Path()) + " && trap '' XFSZ && ulimit -f 400 && " + Quote(CliPath) +
                                 " --set CFixedValue=260 --set JPGCompValue=100 --set Archiving=Zip1"
                                 " --set deleteSourceInZip.Checked=True " + Quote(Dir / "book.zip") + " >" +
                                 Quote(Dir / "out.txt") + " 2>" + Quote(Dir / "err.txt"));
    const std::string err = ReadText(Dir / "err.txt");
    EXPECT_EQ(status, 1) << err;
    const std::string archive = Dir / "book.converted.zip";
    int reported = 0;
    for (const std::string& line : Lines(err))
        reported += line.find(archive) != std::string::npos && line.find("File too large") != std::string::npos;
    EXPECT_EQ(reported, 1) << err;
    std::smatch stop;
    ASSERT_TRUE(std::regex_search(err, stop, std::regex(R"(the run stopped at .*book\.zip\|m([0-9]+)\.tif)"))) << err;
    const int stoppedAt = std::stoi(stop[1]);
    EXPECT_TRUE(std::regex_search(err, std::regex(R"([0-9]+ written, 0 skipped\n$)"))) << err;
    std::vector<std::string> held;
    if (fs::exists(archive)) held = Members(Dir, archive);
    std::vector<std::string> expected;
    for (int i = 1; i < stoppedAt; ++i) expected.push_back((i < 10 ? "m0" : "m") + std::to_string(i) + ".tif.jpg");
    EXPECT_EQ(held, expected);
    EXPECT_GT(stoppedAt, 1) << "the limit left no room for a first commit";
    EXPECT_LT(stoppedAt, 12) << "the limit was never reached";
    // No member left the source archive without its output: those not in
    // the output are all still there.
    const std::vector<std::string> left = Members(Dir, Dir / "book.zip");
    for (int i = stoppedAt; i <= 12; ++i) {
        const std::string name = (i < 10 ? "m0" : "m") + std::to_string(i) + ".tif";
        EXPECT_TRUE(std::count(left.begin(), left.end(), name)) << name;
    }
    EXPECT_EQ(Strays(Dir.Path()), std::vector<std::string>());
}

// SIGTERM halfway through a 100-page archive-output run that removes its
// sources: the run ends at an entry boundary and says so; running it again
// with --skip-existing converts exactly the rest.
TEST_F(SafeRerun, AnInterruptedRunIsFinishedByRunningItAgain) {
    Shell("mkdir -p pages && cd pages && convert -size 400x560 gradient:red-blue -type TrueColor -depth 8 seed.tif\n"
          "for i in $(seq -w 1 100); do cp seed.tif p$i.tif; done && rm seed.tif\n");
    const std::string cli = Quote(CliPath) +
                            " --set CFixedValue=500 --set Archiving=Zip1 --set DeleteSourceInDir.Checked=True"
                            " --skip-existing --jobs 1 pages";
    // Stopped once ten sources are gone.
    Shell("shopt -s nullglob\n" + cli + " >out1.txt 2>err1.txt & pid=$!\n"
          "while s=(pages/p*.tif); [ ${#s[@]} -gt 90 ]; do kill -0 $pid 2>/dev/null || exit 3; sleep 0.002; done\n"
          "kill -TERM $pid; set +e; wait $pid; echo $? > status1.txt\n");
    const std::string err1 = ReadText(Dir / "err1.txt");
    EXPECT_EQ(ReadText(Dir / "status1.txt"), "143\n") << err1;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err1, m, std::regex(R"(corvale-cli: interrupted after ([0-9]+) of 100 entries)")))
        << err1;
    ASSERT_TRUE(std::regex_search(err1, m, std::regex(R"(([0-9]+) written, 0 skipped\n$)"))) << err1;
    const int firstWritten = std::stoi(m[1]);
    EXPECT_GT(firstWritten, 0);
    EXPECT_LT(firstWritten, 100);
    // Every source gone has its member, durable, in the output archive.
    const std::vector<std::string> held = Members(Dir, Dir / "pages/pages.converted.zip");
    int gone = 0;
    for (int i = 1; i <= 100; ++i) {
        const std::string name = (i < 10 ? "p00" : i < 100 ? "p0" : "p") + std::to_string(i) + ".tif";
        if (fs::exists(Dir / ("pages/" + name))) continue;
        ++gone;
        EXPECT_TRUE(std::count(held.begin(), held.end(), name + ".jpg")) << name << " removed without its output";
    }
    EXPECT_GE(gone, 10);
    EXPECT_EQ(Strays(Dir / "pages"), std::vector<std::string>());

    const TResult again = Cli(cli.substr(cli.find(' ') + 1));
    EXPECT_EQ(again.Status, 0) << again.Err;
    ASSERT_TRUE(std::regex_search(again.Err, m, std::regex(R"(([0-9]+) written, ([0-9]+) skipped\n$)"))) << again.Err;
    EXPECT_EQ(firstWritten + std::stoi(m[1]), 100) << err1 << again.Err;
    EXPECT_EQ(Members(Dir, Dir / "pages/pages.converted.zip").size(), 100u);
    EXPECT_EQ(Strays(Dir / "pages"), std::vector<std::string>());
    for (const auto& e : fs::directory_iterator(Dir / "pages"))
        EXPECT_EQ(e.path().filename().string(), "pages.converted.zip");
}

// A second signal does not wait for the entry under way: the process ends at
// once, and still no half-written or temporary file of ours is left, beside
// the outputs or in the folder for temporary files.
TEST_F(SafeRerun, ASecondSignalEndsAtOnceLeavingNoTemporaryFile) {
    Shell("mkdir -p pages tmp && cd pages && convert -size 1600x2200 xc: +noise Random -type TrueColor -depth 8 seed.tif\n"
          "for i in $(seq -w 1 12); do cp seed.tif p$i.tif; done && rm seed.tif\n");
    // Two signals close together once the output archive was first written,
    // while the next page is under way (a page takes far longer than the
    // pause between them).
    Shell("shopt -s nullglob\n"
          "TMPDIR=$PWD/tmp " + Quote(CliPath) + " --set CFixedValue=2200 --set Archiving=Zip1 pages >out.txt 2>err.txt & pid=$!\n"
          "while [ ! -s pages/pages.converted.zip ]; do kill -0 $pid 2>/dev/null || exit 3; sleep 0.002; done\n"
          "kill -TERM $pid; sleep 0.002; kill -TERM $pid || true; set +e; wait $pid; echo $? > status.txt\n");
    EXPECT_EQ(ReadText(Dir / "status.txt"), "143\n") << ReadText(Dir / "err.txt");
    EXPECT_EQ(Strays(Dir / "pages"), std::vector<std::string>());
    EXPECT_TRUE(fs::is_empty(Dir / "tmp"));
    // What the archive holds is whole.
    EXPECT_FALSE(Members(Dir, Dir / "pages/pages.converted.zip").empty());
    // Ended before its first commit, a new archive is not left empty.
    Shell("rm -f pages/pages.converted.zip\n"
          + Quote(CliPath) + " --set CFixedValue=2200 --set Archiving=Zip1 pages >out.txt 2>err.txt & pid=$!\n"
          "while [ ! -e pages/pages.converted.zip ]; do kill -0 $pid 2>/dev/null || exit 3; sleep 0.001; done\n"
          "kill -TERM $pid; sleep 0.002; kill -TERM $pid || true; set +e; wait $pid; echo $? > status.txt\n");
    EXPECT_EQ(ReadText(Dir / "status.txt"), "143\n") << ReadText(Dir / "err.txt");
    if (fs::exists(Dir / "pages/pages.converted.zip")) {
        EXPECT_FALSE(Members(Dir, Dir / "pages/pages.converted.zip").empty());
    }
    EXPECT_EQ(Strays(Dir / "pages"), std::vector<std::string>());
}

}  // namespace
}  // namespace corvale
