// Options for large runs: paths from lists, shards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <set>
#include <sstream>

#include "FormScope.h"
#include "TestSupport.h"
#include "cli/CliMain.h"
#include "cli/CliOptions.h"
#include "cli/ConsoleHost.h"
#include "cli/Shards.h"
#include "app/SkipExisting.h"
#include "app/UStrucZip.h"
#include "formats/PngCodec.h"
#include "app/FCorvale.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "settings/UMenuSystem.h"

namespace corvale {
namespace {

TEST(CliScaleOptions, FromShardAndJobs) {
    struct Case {
        std::vector<std::string> args;
        std::string error;  // empty: accepted
        std::vector<std::string> from;
        int index = 0, count = 1;
        int jobs = 0;  // not given: one per processor
    };
    const Case cases[] = {
        {{"--from", "list.txt"}, "", {"list.txt"}},  // a list is enough to run
        {{"--from=-", "--from", "b", "x"}, "", {"-", "b"}},
        {{"--shard", "2/3", "x"}, "", {}, 2, 3},
        {{"--shard=0/1", "x"}, "", {}, 0, 1},
        {{"--from"}, "--from needs a value", {}},
        {{"--from=", "x"}, "--from needs a file name", {}},
        {{"--shard", "3/3", "x"}, "--shard wants K/N with 0 <= K < N, not \"3/3\"", {}},
        {{"--shard", "0/0", "x"}, "--shard wants K/N with 0 <= K < N, not \"0/0\"", {}},
        {{"--shard", "-1/3", "x"}, "--shard wants K/N with 0 <= K < N, not \"-1/3\"", {}},
        {{"--shard", "1", "x"}, "--shard wants K/N with 0 <= K < N, not \"1\"", {}},
        {{"--shard", "1/ 3", "x"}, "--shard wants K/N with 0 <= K < N, not \"1/ 3\"", {}},
        {{"--shard", "1/99999999999", "x"}, "--shard wants K/N with 0 <= K < N, not \"1/99999999999\"", {}},
        {{"--shard", "0/2"}, "no PATH to convert", {}},
        {{"--jobs", "4", "x"}, "", {}, 0, 1, 4},
        {{"--jobs=256", "x"}, "", {}, 0, 1, 256},
        {{"--jobs", "0", "x"}, "--jobs wants a number from 1 to 256, not \"0\"", {}},
        {{"--jobs", "257", "x"}, "--jobs wants a number from 1 to 256, not \"257\"", {}},
        {{"--jobs", "-2", "x"}, "--jobs wants a number from 1 to 256, not \"-2\"", {}},
        {{"--jobs", "99999999999", "x"}, "--jobs wants a number from 1 to 256, not \"99999999999\"", {}},
        {{"--jobs=", "x"}, "--jobs wants a number from 1 to 256, not \"\"", {}},
        {{"x", "--jobs"}, "--jobs needs a value", {}},
    };
    for (const Case& c : cases) {
        try {
            const TCliOptions o = ParseCliOptions(c.args);
            EXPECT_EQ(c.error, "") << c.args[0];
            EXPECT_EQ(o.FromFiles, c.from);
            EXPECT_EQ(o.ShardIndex, c.index);
            EXPECT_EQ(o.ShardCount, c.count);
            EXPECT_EQ(o.Jobs, c.jobs);
        } catch (const ECliUsage& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

TEST(CliScaleOptions, PathLists) {
    struct Case {
        std::string text;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"", {}},
        {"a\nb", {"a", "b"}},
        {"a\n\n \t\nb\n", {"a", "b"}},          // blank lines are ignored
        {"a\r\nb c\r\n", {"a", "b c"}},          // a list written on Windows
        {" lead\ttab \n", {" lead\ttab "}},      // anything else is the path as written
        {"x|m.tif\n/abs/y\n", {"x|m.tif", "/abs/y"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ParsePathList(c.text), c.paths) << c.text;
}

class CliScale : public ::testing::Test {
protected:
    void SetUp() override {
        FStart = GetCurrentDir();
        ASSERT_TRUE(SetCurrentDir(Dir.Path()));
    }
    void TearDown() override { SetCurrentDir(FStart); }

    int Run(const std::vector<std::string>& args, const std::string& input = "") {
        Out.str("");
        Err.str("");
        std::istringstream in(input);
        return RunCli(args, in, Out, Err, false);
    }
    // The paths of a --list run.
    std::vector<std::string> Listed(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), "--list");
        EXPECT_EQ(Run(args, input), 0) << Err.str();
        std::vector<std::string> paths;
        std::istringstream lines(Out.str());
        for (std::string line; std::getline(lines, line);) paths.push_back(line.substr(0, line.find('\t')));
        return paths;
    }

    test::TempDir Dir;
    std::ostringstream Out, Err;

private:
    std::string FStart;
};

TEST_F(CliScale, ListedPathsQueueAfterTheArgumentsAsIfGivenAsArguments) {
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) test::WriteFileText(Dir / name, name);
    ASSERT_TRUE(CreateDir(Dir / "f"));
    test::WriteFileText(Dir / "f/e.txt", "e");
    test::WriteFileText(Dir / "one.lst", "c.txt\n\nf\r\n");
    EXPECT_EQ(Listed({"--from", "one.lst", "a.txt", "--from", "-", "b.txt"}, "d.txt\n  \na.txt"),
              (std::vector<std::string>{"a.txt", "b.txt", "c.txt", Dir / "f/e.txt", "d.txt", "a.txt"}));
    EXPECT_EQ(Out.str().substr(0, 14), "a.txt\t5 bytes\t");

    // A list that cannot be read is a bad option: nothing is queued or run.
    EXPECT_EQ(Run({"--from", "absent.lst", "a.txt"}), 2);
    EXPECT_EQ(Err.str(), "corvale-cli: --from absent.lst: No such file or directory\nTry 'corvale-cli --help'.\n");
    EXPECT_EQ(Out.str(), "");
    // An empty list queues nothing and converts nothing.
    test::WriteFileText(Dir / "empty.lst", "\n");
    EXPECT_EQ(Run({"--from", "empty.lst"}), 0);
    EXPECT_EQ(Out.str(), "");
}

using test::TFormScope;

TEST_F(CliScale, EntriesThatShareAnOutputOrASourceArchiveShareAShard) {
    TFormScope scope;
    TForm1& form = *scope.Form;
    struct Group {
        bool archiveOutput;
        std::vector<std::string> paths;  // one shard for all of them
    };
    const Group groups[] = {
        // Members of one archive, and the archive before its expansion.
        {false, {"/s/book.zip", "/s/book.zip|p1.tif", "/s/book.zip|sub/p2.tif", "/s/book.zip|sub/deep/p3.tif"}},
        {true, {"/s/book.zip", "/s/book.zip|p1.tif", "/s/book.zip|sub/p2.tif"}},
        // A file and the names of its outputs, which may be queued too.
        {false, {"/s/v/p.tif", "/s/v/p.tif.jpg", "/s/v/p.tif.png", "/s/v/p.tif.jpg.png"}},
        // In archive output a folder's files and the members of the archive
        // whose output archive is the folder's.
        {true, {"/s/vol/a.tif", "/s/vol/b.tif", "/s/vol/sub.tif", "/s/vol/vol.zip|x.tif", "/s/vol/vol.zip"}},
    };
    for (const Group& g : groups) {
        ApplySettingsLine(form, g.archiveOutput ? "Archiving=Zip1" : "Archiving=Directory1");
        for (int count : {2, 3, 7}) {
            std::set<int> shards;
            for (const std::string& path : g.paths) shards.insert(ShardOf(form.Settings(), path, count));
            EXPECT_EQ(shards.size(), 1u) << g.paths[0] << " " << count;
        }
    }
    // Plain files of one folder in directory output are spread out; the hash
    // is fixed, so the spread is the same on every machine.
    ApplySettingsLine(form, "Archiving=Directory1");
    std::vector<int> counts(3);
    for (int i = 0; i < 300; ++i) ++counts[ShardOf(form.Settings(), "/s/v/p" + std::to_string(i) + ".tif", 3)];
    for (int n : counts) EXPECT_GT(n, 70) << n;
    EXPECT_EQ(StableHash(""), 14695981039346656037ull);
    EXPECT_EQ(StableHash("a"), 0xaf63dc4c8601ec8cull);  // the published FNV-1a value
}

TEST_F(CliScale, ShardsSplitTheQueueWithoutGapsOrOverlap) {
    ASSERT_TRUE(CreateDir(Dir / "pages"));
    ASSERT_TRUE(CreateDir(Dir / "pages/s"));
    std::string list;
    for (int i = 0; i < 40; ++i) {
        const std::string name = (i % 2 ? Dir / "pages/p" : Dir / "pages/s/q") + std::to_string(i) + ".txt";
        test::WriteFileText(name, "x");
        list += name + "\n";
    }
    ASSERT_EQ(test::Run("cd '" + Dir.Path() + "' && zip -q book.zip pages/p1.txt pages/p3.txt pages/s/q0.txt"), 0);
    list += Dir / "book.zip\n";
    for (const char* output : {"", "--set=Archiving=Zip1"}) {
        std::vector<std::string> args = {"--from", "-", Dir / "pages"};
        if (*output) args.push_back(output);
        const std::vector<std::string> all = Listed(args, list);
        ASSERT_EQ(all.size(), 2 * 40 + 3u);
        std::vector<std::string> joined;
        for (int k = 0; k < 3; ++k) {
            std::vector<std::string> shardArgs = args;
            shardArgs.push_back("--shard=" + std::to_string(k) + "/3");
            const std::vector<std::string> shard = Listed(shardArgs, list);
            // Directory output spreads the files; archive output has three
            // groups here, which may well share a shard.
            if (!*output) {
                EXPECT_LT(shard.size(), all.size());
            }
            // The same shard whatever the order of the list.
            std::string reversed;
            for (auto it = all.rbegin(); it != all.rend(); ++it) reversed += *it + "\n";
            std::vector<std::string> again = Listed({"--from", "-", shardArgs.back(), output[0] ? output : "--list"},
                                                    reversed);
            std::vector<std::string> sortedShard = shard, sortedAgain = again;
            std::sort(sortedShard.begin(), sortedShard.end());
            std::sort(sortedAgain.begin(), sortedAgain.end());
            EXPECT_EQ(sortedShard, sortedAgain) << output << k;
            joined.insert(joined.end(), shard.begin(), shard.end());
        }
        std::vector<std::string> sortedAll = all;
        std::sort(sortedAll.begin(), sortedAll.end());
        std::sort(joined.begin(), joined.end());
        EXPECT_EQ(joined, sortedAll) << output;
    }
}

// Sets a file's modification time to seconds after the epoch.
void Touch(const std::string& path, time_t seconds) {
    if (!FileExists(path)) test::WriteFileText(path, "x");
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST_F(CliScale, AnOutputCountsWhenItExistsAndIsNotOlderThanItsSource) {
    TFormScope scope;
    TForm1& form = *scope.Form;
    struct Case {
        const char* settings;     // a settings line, or ""
        std::string source;       // the entry
        time_t sourceTime;
        std::string output;       // the file present, or ""
        time_t outputTime;
        bool skipped;
    };
    ASSERT_TRUE(CreateDir(Dir / "book"));
    const Case cases[] = {
        {"", Dir / "p.tif", 1000, Dir / "p.tif.jpg", 1000, true},     // same time
        {"", Dir / "p.tif", 1000, Dir / "p.tif.png", 2000, true},     // either format
        {"", Dir / "p.tif", 2000, Dir / "p.tif.jpg", 1000, false},    // the source changed since
        {"", Dir / "p.tif", 1000, "", 0, false},
        {"", Dir / "gone.tif", 0, Dir / "gone.tif.jpg", 1000, false},  // no source: let the run report it
        {"MFormat=MJPG", Dir / "p.tif", 1000, Dir / "p.tif.png", 2000, false},  // no choice writes PNG
        {"CFormat=CPNG", Dir / "p.tif", 1000, Dir / "p.tif.jpg", 2000, false},
        {"CFormat=CPNG", Dir / "p.tif", 1000, Dir / "p.tif.png", 2000, true},
        // A member against its archive's time; sub-folders kept.
        {"", Dir / "book.zip|sub/m.tif", 1000, Dir / "book/sub/m.tif.png", 1500, true},
        {"", Dir / "book.zip|sub/m.tif", 2000, Dir / "book/sub/m.tif.png", 1500, false},
        // Archive output keeps the member it holds on its own.
        {"Archiving=Zip1", Dir / "p.tif", 1000, Dir / "p.tif.jpg", 2000, false},
    };
    ASSERT_TRUE(CreateDir(Dir / "book/sub"));
    for (const Case& c : cases) {
        for (const char* line : {"CFormat=CJPG", "MFormat=MPNG", "Archiving=Directory1"}) ApplySettingsLine(form, line);
        if (*c.settings) ApplySettingsLine(form, c.settings);
        for (const char* name : {"p.tif", "p.tif.jpg", "p.tif.png", "gone.tif.jpg", "book.zip", "book/sub/m.tif.png"})
            std::remove((Dir / name).c_str());
        if (c.sourceTime) Touch(IsMemberPath(c.source) ? ArchivePart(c.source) : c.source, c.sourceTime);
        if (!c.output.empty()) Touch(c.output, c.outputTime);
        EXPECT_EQ(OutputExists(form.Settings(), c.source), c.skipped ? "output exists" : "") << c.settings << " " << c.output;
    }
}

TEST_F(CliScale, ASkippedEntryIsNeitherConvertedNorDeleted) {
    test::WriteFileText(Dir / "a.txt", "not an image");
    test::WriteFileText(Dir / "a.txt.jpg", "kept");
    test::WriteFileText(Dir / "b.txt", "not an image either");
    // b.txt cannot be read: that alone makes the run end with 3.
    EXPECT_EQ(Run({"--skip-existing", "--set", "DeleteSourceInDir.Checked=True", "a.txt", "b.txt"}), 3);
    EXPECT_EQ(Out.str(), "Done\n");
    EXPECT_EQ(Err.str(), "corvale-cli: skipped a.txt: output exists\n"
                         "corvale-cli: skipped b.txt: not a TIFF, TGA, PNG or JPEG image\n"
                         "0 written, 1 skipped, 1 exist\n");
    EXPECT_TRUE(FileExists(Dir / "a.txt"));
    const auto kept = test::ReadFileBytes(Dir / "a.txt.jpg");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "kept");
}

// Every file below folder, by its path relative to it.
std::set<std::string> FilesBelow(const std::string& folder) {
    std::set<std::string> files;
    if (!DirectoryExists(folder)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.insert(entry.path().string().substr(folder.size() + 1));
    return files;
}

// Queue loading, a run, skip-existing, shards and --output-dir agree on what
// an archive is and where its outputs go, however its name is spelt: the
// first run of each spelling converts both members, a second is left alone,
// two shards together write exactly what one run wrote, and a walk of the
// folder afterwards takes nothing written for a source.
TEST_F(CliScale, EverySpellingOfAnArchiveIsOneArchiveToEveryRule) {
    TBitmap page;
    page.SetFormat(TPixelFormat::Rgb24);
    page.SetSize(24, 16);
    TPngFile png;
    png.AssignFromRaster(page);
    png.WriteToFile(Dir / "p0.tif");
    png.WriteToFile(Dir / "p1.tif");
    ASSERT_EQ(test::Run("cd '" + Dir.Path() + "' && zip -q -X pages.zip p0.tif p1.tif"), 0);
    const std::vector<uint8_t> zip = test::ReadFileBytes(Dir / "pages.zip");
    for (const char* archiveSetting : {"Archiving=Directory1", "Archiving=Zip1"}) {
        for (const std::string name : {"book.zip", "BOOK.ZIP", "book.cbz", "BOOK.CBZ", "book", "book.dat"}) {
            SCOPED_TRACE(std::string(archiveSetting) + " " + name);
            const std::string src = Dir / "src", out = Dir / "out";
            std::filesystem::remove_all(src);
            std::filesystem::remove_all(out);
            ASSERT_TRUE(CreateDir(src));
            test::WriteFileBytes(src + "/" + name, zip);
            const std::string archive = src + "/" + name;
            const std::vector<std::string> set = {"--set", archiveSetting};
            auto withSet = [&](std::vector<std::string> args) {
                args.insert(args.begin(), set.begin(), set.end());
                return args;
            };

            // Queue loading expands it, named relatively or fully.
            const std::vector<std::string> members = {archive + "|p0.tif", archive + "|p1.tif"};
            EXPECT_EQ(Listed(withSet({archive})), members);
            EXPECT_EQ(Listed(withSet({"src/" + name})), members);

            // One run.
            EXPECT_EQ(Run(withSet({"src/" + name})), 0) << Err.str();
            EXPECT_EQ(Err.str(), "2 written, 0 skipped\n");
            std::set<std::string> written = FilesBelow(src);
            written.erase(name);
            ASSERT_EQ(written.empty(), false);
            // A walk of the folder afterwards queues the archive's members only.
            EXPECT_EQ(Listed(withSet({src})), members);
            // Done work is left alone.
            EXPECT_EQ(Run(withSet({"--skip-existing", "src/" + name})), 0) << Err.str();
            EXPECT_EQ(Err.str().substr(Err.str().rfind('\n', Err.str().size() - 2) + 1), "0 written, 0 skipped, 2 exist\n");

            // Two shards write exactly what the one run wrote.
            for (const std::string& file : written) std::filesystem::remove_all(src + "/" + file);
            int shardWritten = 0;
            for (const char* shard : {"--shard=0/2", "--shard=1/2"}) {
                EXPECT_EQ(Run(withSet({shard, "src/" + name})), 0) << Err.str();
                shardWritten += std::atoi(Err.str().c_str());
            }
            EXPECT_EQ(shardWritten, 2);
            std::set<std::string> sharded = FilesBelow(src);
            sharded.erase(name);
            EXPECT_EQ(sharded, written);

            // Below another folder: the same names, there, and found there again.
            EXPECT_EQ(Run(withSet({"--output-dir", "out", "src/" + name})), 0) << Err.str();
            EXPECT_EQ(FilesBelow(out), written);
            EXPECT_EQ(Run(withSet({"--output-dir", "out", "--skip-existing", "src/" + name})), 0) << Err.str();
            EXPECT_EQ(Err.str().substr(Err.str().rfind('\n', Err.str().size() - 2) + 1), "0 written, 0 skipped, 2 exist\n");
        }
    }
}

}  // namespace
}  // namespace corvale
