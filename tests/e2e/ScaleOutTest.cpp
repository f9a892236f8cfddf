// corvale-cli over many processes: shards run side by side, runs resumed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "TestSupport.h"
#include "TreeDump.h"

namespace corvale {
namespace {

const std::string CliPath = std::string(CORVALE_BUILD_DIR) + "/cli/corvale-cli";

using test::Quote;
using test::ReadText;

using test::DumpTree;

class ScaleOut : public ::testing::Test {
protected:
    // A tree of small pages: plain pages in two folders, an archive with
    // sub-folders beside them and one inside a folder, and a folder meant
    // for archive output.
    void MakeTree(const std::string& root) {
        const std::string make =
            "set -e; mkdir -p " + Quote(root) + " && cd " + Quote(root) +
            " && mkdir -p vol1 vol2 vol3 src/sub/deep"
            " && for i in 1 2 3 4 5 6; do"
            "   convert -size 120x160 gradient:'#c04020-#2060c0' -draw \"rectangle $i,10 60,$((i*20))\""
            "     -type TrueColor -depth 8 -compress zip vol1/c$i.tif;"
            "   convert -size 120x160 gradient:white-black -colorspace Gray -depth 8 vol2/g$i.png;"
            "   convert -size 100x140 \"gradient:red-#00${i}${i}ff\" -quality 90 vol3/j$i.jpg;"
            " done"
            " && cp vol1/c1.tif src/p1.tif && cp vol2/g2.png src/sub/p2.png && cp vol1/c3.tif src/sub/deep/p3.tif"
            " && (cd src && zip -q -r ../book1.zip p1.tif sub)"
            " && cp vol2/g4.png src/x.png && cp vol1/c5.tif src/sub/y.tif"
            " && (cd src && zip -q -r ../vol2/book2.zip x.png sub/y.tif) && rm -r src";
        test::WriteFileText(Dir / "make-tree.sh", make);
        ASSERT_EQ(test::Run("bash " + Quote(Dir / "make-tree.sh")), 0);
    }
    // The files and archives of a tree as a --from list, in the order given
    // by the shell's sort options.
    std::string ListOf(const std::string& root, const std::string& subfolders, const std::string& sortOptions) {
        const std::string list = Dir / ("list" + std::to_string(++FLists) + ".txt");
        EXPECT_EQ(test::Run("cd " + Quote(root) + " && find " + subfolders + " -type f | sed \"s|^|$PWD/|\" | sort " +
                            sortOptions + " >" + Quote(list)),
                  0);
        return list;
    }
    // Runs the command lines side by side; returns their exit statuses.
    std::vector<int> RunTogether(const std::vector<std::string>& commands) {
        std::string script;
        for (size_t k = 0; k < commands.size(); ++k)
            script += "(" + commands[k] + " >" + Quote(Dir / ("out" + std::to_string(k))) + " 2>&1; echo $? >" +
                      Quote(Dir / ("status" + std::to_string(k))) + ") &\n";
        script += "wait\n";
        test::WriteFileText(Dir / "together.sh", script);
        EXPECT_EQ(test::Run("bash " + Quote(Dir / "together.sh")), 0);
        std::vector<int> statuses;
        for (size_t k = 0; k < commands.size(); ++k)
            statuses.push_back(std::stoi(ReadText(Dir / ("status" + std::to_string(k)))));
        return statuses;
    }
    std::string Output(int k) { return ReadText(Dir / ("out" + std::to_string(k))); }

    test::TempDir Dir;

private:
    int FLists = 0;
};

TEST_F(ScaleOut, ThreeShardsSideBySideConvertWhatOneRunDoes) {
    const std::string whole = Dir / "whole", sharded = Dir / "sharded";
    MakeTree(whole);
    ASSERT_EQ(test::Run("cp -a " + Quote(whole) + " " + Quote(sharded)), 0);
    const std::string settings = " --set CFixedValue=90 --set MFixedValue=90 --set deleteSourceInZip.Checked=True";

    // Directory output for the plain pages and both archives (their converted
    // members leave them), then archive output for the third folder.
    for (const bool archiveOutput : {false, true}) {
        const std::string folders = archiveOutput ? "vol3" : "vol1 vol2 book1.zip";
        const std::string extra = settings + (archiveOutput ? " --set Archiving=Zip1" : "");
        const std::string list = ListOf(whole, folders, "");
        auto statuses = RunTogether({"cd " + Quote(whole) + " && " + Quote(CliPath) + extra + " --from " + Quote(list)});
        EXPECT_EQ(statuses[0], 0) << Output(0);
        EXPECT_TRUE(Output(0).starts_with("Done\n") && Output(0).ends_with(" written, 0 skipped\n")) << Output(0);

        // The shards read the same list: the order of a list decides the
        // order of an output archive's members, not who converts what.
        std::vector<std::string> commands;
        for (int k = 0; k < 3; ++k)
            commands.push_back("cd " + Quote(sharded) + " && " + Quote(CliPath) + extra + " --shard " + std::to_string(k) +
                               "/3 --from " + Quote(ListOf(sharded, folders, "")));
        statuses = RunTogether(commands);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(statuses[k], 0) << Output(k);
            EXPECT_TRUE(Output(k).starts_with("Done\n") && Output(k).ends_with(" written, 0 skipped\n")) << Output(k);
        }
    }
    const std::string expected = DumpTree(Dir, whole);
    EXPECT_EQ(DumpTree(Dir, sharded), expected);
    // What the runs made: outputs next to the pages, member outputs in their
    // archives' folders (sub-folders kept), emptied source archives, and one
    // output archive.
    for (const char* made : {"file vol1/c2.tif.jpg", "file book1/sub/deep/p3.tif.jpg", "file book1/sub/p2.png.png",
                             "file vol2/book2/sub/y.tif.jpg", "zip ./book1.zip crc ok", "zip vol3/vol3.converted.zip"})
        EXPECT_NE(expected.find(made), std::string::npos) << made << "\n" << expected;
    EXPECT_EQ(expected.find("   p1.tif"), std::string::npos) << expected;  // removed from book1.zip
    EXPECT_EQ(expected.find("   x.png"), std::string::npos) << expected;   // and from book2.zip
}

// Counts the lines of text holding what.
int CountLines(const std::string& text, const std::string& what) {
    int n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) n += line.find(what) != std::string::npos;
    return n;
}

TEST_F(ScaleOut, ARunKilledHalfwayIsFinishedByRunningItAgainWithSkipExisting) {
    // 50 mixed pages, big enough that the run can be caught halfway, listed
    // before the run (a folder would also queue the outputs already there).
    const std::string make =
        "set -e; mkdir -p " + Quote(Dir / "pages") + " && cd " + Quote(Dir / "pages") +
        " && for i in $(seq -w 1 50); do case $((10#$i % 3)) in"
        "  0) convert -size 300x420 gradient:'#c04020-#2060c0' -type TrueColor -depth 8 -compress zip p$i.tif;;"
        "  1) convert -size 300x420 gradient:white-black -colorspace Gray -depth 8 p$i.png;;"
        "  2) convert -size 300x420 gradient:red-blue -quality 90 p$i.jpg;;"
        " esac; done && ls \"$PWD\"/p* > ../pages.txt";
    test::WriteFileText(Dir / "make-pages.sh", make);
    ASSERT_EQ(test::Run("bash " + Quote(Dir / "make-pages.sh")), 0);
    const std::string cli = Quote(CliPath) + " --set CFixedValue=500 --set MFixedValue=500 --skip-existing --from pages.txt";
    const std::string run = "cd " + Quote(Dir.Path()) + " && " + cli;
    // Killed once 20 outputs are there.
    const std::string killer = "shopt -s nullglob; cd " + Quote(Dir.Path()) + "; " + cli + " >/dev/null 2>&1 & pid=$!;"
                               " while o=(pages/*.*.jpg pages/*.*.png); [ ${#o[@]} -lt 20 ]; do"
                               " kill -0 $pid 2>/dev/null || exit 3; sleep 0.002; done; kill -9 $pid; wait $pid; exit 0";
    test::WriteFileText(Dir / "kill.sh", killer);
    ASSERT_EQ(test::Run("bash " + Quote(Dir / "kill.sh")), 0) << "the run ended before it could be killed";
    // What the killed run finished: whole outputs only.
    auto outputs = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Dir / "pages")) {
            const std::string name = e.path().filename().string();
            if (name.size() > 8 && name[name.size() - 8] == '.' && name[name.size() - 4] == '.') names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = outputs();
    const int finished = static_cast<int>(before.size());
    ASSERT_GE(finished, 20);
    ASSERT_LT(finished, 50);
    std::map<std::string, std::filesystem::file_time_type> times;
    for (const std::string& name : before) times[name] = std::filesystem::last_write_time(Dir / ("pages/" + name));

    // Run again, now deleting the sources it converts: the finished pages
    // are skipped and keep their sources, the others are converted.
    const int status = test::Run(run + " --set DeleteSourceInDir.Checked=True >" + Quote(Dir / "out.txt") + " 2>" +
                                 Quote(Dir / "err.txt"));
    const std::string err = ReadText(Dir / "err.txt");
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(ReadText(Dir / "out.txt"), "Done\n");
    const std::vector<std::string> after = outputs();
    EXPECT_EQ(after.size(), 50u);
    int converted = 0;
    for (const std::string& name : after) {
        auto it = times.find(name);
        if (it == times.end())
            ++converted;
        else
            EXPECT_EQ(std::filesystem::last_write_time(Dir / ("pages/" + name)), it->second) << name << " written again";
    }
    EXPECT_EQ(converted, 50 - finished);
    EXPECT_EQ(CountLines(err, ": output exists"), finished) << err;
    const std::string exist = finished ? ", " + std::to_string(finished) + " exist" : "";
    EXPECT_TRUE(err.ends_with(std::to_string(50 - finished) + " written, 0 skipped" + exist + "\n")) << err;
    // No output the killed run left behind is cut short.
    test::WriteFileText(Dir / "check.py",
                        "import glob, sys\nfrom PIL import Image\n"
                        "for p in sorted(glob.glob(sys.argv[1] + '/*.*.*')): Image.open(p).load()\n");
    EXPECT_EQ(test::Run("/usr/bin/python3 " + Quote(Dir / "check.py") + " " + Quote(Dir / "pages")), 0);
    std::vector<std::string> sources;
    for (const std::string& name : before) sources.push_back(name.substr(0, name.size() - 4));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(Dir / "pages"))
        if (e.path().filename().string().size() == 7) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, sources);
}

}  // namespace
}  // namespace corvale
