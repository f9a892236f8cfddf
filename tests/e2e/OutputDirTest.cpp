// corvale-cli --output-dir: the outputs of a tree go into another folder,
// mirroring it, and the sources stay as they are.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "TestSupport.h"
#include "TreeDump.h"

namespace corvale {
namespace {


using test::DumpTree;
using test::Quote;
using test::ReadText;

int CountLines(const std::string& text, const std::string& head) {
    int n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) n += line.starts_with(head);
    return n;
}

using TResult = test::TCliResult;

class OutputDir : public ::testing::Test {
protected:
    // src/a and src/b with colour and grey pages, src/book.zip with a member
    // in a sub-folder.
    void MakeTree(const std::string& extra = "") {
        Shell("mkdir -p src/a src/b z/sub"
              " && convert -size 60x80 gradient:'#c04020-#2060c0' -type TrueColor -depth 8 src/a/c1.tif"
              " && convert -size 64x48 gradient:white-black -colorspace Gray -depth 8 src/a/g1.png"
              " && convert -size 50x70 gradient:red-blue -quality 90 src/b/j1.jpg"
              " && convert -size 40x40 gradient:white-gray40 -colorspace Gray -depth 8 src/b/g2.tif"
              " && cp src/a/c1.tif z/m1.tif && cp src/a/g1.png z/sub/m2.png"
              " && (cd z && zip -q -X -r ../src/book.zip m1.tif sub) && rm -r z" + extra);
    }
    TResult Cli(const std::string& args) { return test::RunCliIn(Dir.Path(), args); }
    void Shell(const std::string& script) {
        test::WriteFileText(Dir / "script.sh", "set -e; cd " + Quote(Dir.Path()) + "\n" + script);
        ASSERT_EQ(test::Run("bash " + Quote(Dir / "script.sh")), 0) << script;
    }
    std::string Dump(const std::string& folder, bool archiveBytes = false) {
        return DumpTree(Scratch, Dir / folder, archiveBytes);
    }
    test::TempDir Dir, Scratch;
};

// Folder output and archive output of one tree below other folders, an
// output name two sources would write, and a second run that finds every
// output there. The report on standard output is JSON lines that agree
// with the summary.
TEST_F(OutputDir, MirrorsTheTreeAndLeavesTheSourcesAlone) {
    // src/book/m1.tif would write the output of book.zip|m1.tif; a page cut
    // short is damaged; a text file in a plain folder is passed over.
    MakeTree(" && mkdir src/book && cp src/b/j1.jpg src/book/m1.tif"
             " && head -c 400 src/b/j1.jpg >src/b/cut.jpg && echo note >src/b/note.txt");
    const std::string sources = Dump("src");

    TResult r = Cli("--height 40 --output-dir out --report - src");
    EXPECT_EQ(r.Status, 3) << r.Err;
    const std::string src = Dir / "src/";
    EXPECT_EQ(r.Err, "corvale-cli: skipped " + src + "book/m1.tif: output name taken by " + src + "book.zip|m1.tif\n"
                     "corvale-cli: " + src + "b/cut.jpg: damaged: the JPEG data ends early (rows 24 of 70 decoded)\n"
                     "Done\n6 written, 1 skipped, 1 damaged\n");  // standard output is the report's
    EXPECT_EQ(Dump("src"), sources);
    const std::string made = Dump("out");
    for (const char* file : {"file a/c1.tif.png", "file a/g1.png.png", "file b/j1.jpg.png", "file b/g2.tif.png",
                             "file b/cut.jpg.png", "file book/m1.tif.png", "file book/sub/m2.png.png"})
        EXPECT_NE(made.find(file), std::string::npos) << file << "\n" << made;
    // Those and nothing else.
    EXPECT_EQ(CountLines(made, "file "), 7) << made;

    // The report: one JSON object per line, nothing else on standard output,
    // its statuses counted as the summary counts them.
    test::WriteFileText(Dir / "report.jsonl", r.Out);
    test::WriteFileText(Scratch / "count.py",
                        "import json, sys, collections\n"
                        "rows = [json.loads(l) for l in open(sys.argv[1])]\n"
                        "keys = ['source', 'status', 'output', 'member', 'reason', 'kind', 'width_in', 'height_in',\n"
                        "        'width_out', 'height_out', 'ms']\n"
                        "assert all(sorted(r) == sorted(keys) for r in rows)\n"
                        "assert all((r['output'] is None) == (r['status'] in ('skipped', 'exists')) for r in rows)\n"
                        "c = collections.Counter(r['status'] for r in rows)\n"
                        "print(c['written'], 'written,', c['skipped'] + c['exists'], 'skipped,', c['damaged'], 'damaged')\n"
                        "for r in rows:\n"
                        "    if r['source'].endswith('a/c1.tif'):\n"
                        "        print(r['status'], r['output'], r['member'], r['width_in'], r['height_in'], r['width_out'],\n"
                        "              r['height_out'])\n");
    ASSERT_EQ(test::Run("/usr/bin/python3 " + Quote(Scratch / "count.py") + " " + Quote(Dir / "report.jsonl") + " >" +
                        Quote(Scratch / "counts.txt")),
              0)
        << r.Out;
    EXPECT_EQ(ReadText(Scratch / "counts.txt"),
              "6 written, 1 skipped, 1 damaged\nwritten " + Dir / "out/a/c1.tif.png None 60 80 30 40\n");

    // Run again: everything is there, nothing is written.
    r = Cli("--height 40 --output-dir out --skip-existing src");
    EXPECT_EQ(r.Status, 0) << r.Err;  // what exists is work done
    EXPECT_TRUE(r.Err.ends_with("0 written, 0 skipped, 8 exist\n")) << r.Err;
    EXPECT_EQ(CountLines(r.Err, "corvale-cli: skipped "), 8) << r.Err;
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 9) << r.Err;
    EXPECT_EQ(Dump("out"), made);

    // Archive output: each folder's archive in its mirrored place, a
    // member's in the folder of its archive; two archives, so no clash.
    r = Cli("--height 40 --archive-output --output-dir zipped " + Quote(Dir / "src/a") + " " + Quote(Dir / "src/b") +
            " " + Quote(Dir / "src/book.zip") + " " + Quote(Dir / "src/book") + " --report zipped.jsonl");
    EXPECT_EQ(r.Status, 3) << r.Err;
    EXPECT_TRUE(r.Err.ends_with("7 written, 0 skipped, 1 damaged\n")) << r.Err;
    EXPECT_EQ(Dump("src"), sources);
    const std::string zipped = Dump("zipped");
    for (const char* archive : {"zip a/a.converted.zip crc ok", "zip b/b.converted.zip crc ok",
                                "zip ./book.converted.zip crc ok", "zip book/book.converted.zip crc ok"})
        EXPECT_NE(zipped.find(archive), std::string::npos) << archive << "\n" << zipped;
    // The report names the output archive and the member stored in it.
    ASSERT_EQ(test::Run("/usr/bin/python3 " + Quote(Scratch / "count.py") + " " + Quote(Dir / "zipped.jsonl") + " >" +
                        Quote(Scratch / "counts.txt")),
              0);
    EXPECT_EQ(ReadText(Scratch / "counts.txt"),
              "7 written, 0 skipped, 1 damaged\nwritten " + Dir / "zipped/a/a.converted.zip c1.tif.png 60 80 30 40\n");

    // The delete options keep their rules: a converted source goes once its
    // output is written elsewhere; a damaged page, a file that is no image
    // and the source whose output name was taken stay.
    Shell("cp -a src copy");
    r = Cli("--height 40 --output-dir moved --delete-sources copy");
    EXPECT_EQ(r.Status, 3) << r.Err;
    EXPECT_EQ(Dump("moved"), made);
    const std::string left = Dump("copy");
    for (const char* kept : {"file b/cut.jpg", "file b/note.txt", "file book/m1.tif"})
        EXPECT_NE(left.find(kept), std::string::npos) << kept << "\n" << left;
    EXPECT_EQ(CountLines(left, "file "), 3) << left;
    EXPECT_EQ(left.find("m2.png"), std::string::npos) << left;  // the members left their archive
}

// Three shards with one output folder write what one run writes, byte for
// byte, in folder output and in archive output.
TEST_F(OutputDir, ThreeShardsWriteWhatOneRunWrites) {
    MakeTree();
    for (const char* mode : {"", " --archive-output"}) {
        SCOPED_TRACE(mode);
        Shell("rm -rf one three");
        const std::string common = std::string("--width 30") + mode + " --from list.txt";
        Shell("find src -type f | sort >list.txt");
        TResult r = Cli(common + " --output-dir one");
        EXPECT_EQ(r.Status, 0) << r.Err;
        for (int k = 0; k < 3; ++k) {
            r = Cli(common + " --output-dir three --shard " + std::to_string(k) + "/3");
            EXPECT_EQ(r.Status, 0) << r.Err;
        }
        EXPECT_EQ(Dump("three", true), Dump("one", true));
        // A member's output keeps its archive's folder name and sub-folders.
        EXPECT_NE(Dump("one").find(*mode ? "zip ./book.converted.zip" : "file book/sub/m2.png.png"), std::string::npos)
            << Dump("one");
    }
}

}  // namespace
}  // namespace corvale
