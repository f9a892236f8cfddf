// Runs that convert several entries at once: the same outputs, messages and
// exit status as one entry at a time, and the work really done ahead.
#include <gtest/gtest.h>

#include <sstream>

#include "FormScope.h"
#include "TestSupport.h"
#include "TreeDump.h"
#include "app/FCorvale.h"
#include "cli/CliMain.h"
#include "cli/ConsoleHost.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "settings/UMenuSystem.h"

namespace corvale {
namespace {

std::string Q(const std::string& s) { return "'" + s + "'"; }

// Pages of every kind, made once for the whole suite: plain TIFF, PNG and
// JPEG pages, a 24-bit page of few colours, a bilevel one, a file of three
// pages (kept, whatever the options say), a file that is no image; a page without extension whose output takes the name of another
// page ("q" gives "q.png"), which is queued after it; an archive with
// sub-folders for directory output, and a folder and an archive for archive
// output.
class Jobs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Pristine = new test::TempDir;
        const std::string make =
            "set -e; cd " + Q(Pristine->Path()) +
            " && mkdir -p plain/sub pair arch src/sub/deep"
            " && for i in $(seq -w 1 10); do"
            "   convert -size 120x160 gradient:'#c04020-#2060c0' -draw \"rectangle $i,10 60,$((10#$i*12))\""
            "     -type TrueColor -depth 8 -compress zip plain/c$i.tif;"
            "   convert -size 120x160 gradient:white-black -draw \"line 0,$i 119,$((10#$i*9))\" -colorspace Gray -depth 8"
            "     plain/sub/g$i.png;"
            "   convert -size 100x140 \"gradient:red-#00${i}ff\" -quality 90 plain/j$i.jpg;"
            " done"
            " && convert -size 120x160 xc:'#336699' -fill '#993366' -draw 'rectangle 10,10 50,50' -type TrueColor"
            "   -depth 8 plain/few.tif"
            " && convert -size 120x160 pattern:checkerboard -type bilevel -depth 1 -compress None plain/mono.tif"
            " && echo 'not an image' > plain/notes.txt"
            " && convert plain/c03.tif plain/sub/g04.png plain/c05.tif -compress zip plain/multi.tif"
            " && convert -size 90x120 gradient:black-white -colorspace Gray -depth 8 png:pair/q"
            " && convert -size 90x120 gradient:'#20c040-#c02040' -type TrueColor pair/q.png"
            " && for i in 1 2 3 4 5 6; do"
            "   cp plain/c0$i.tif src/p$i.tif; cp plain/sub/g0$i.png src/sub/s$i.png; cp plain/j0$i.jpg src/sub/deep/d$i.jpg;"
            "   convert -size 110x150 \"gradient:#${i}0${i}0${i}0-#f0e0d0\" -type TrueColor arch/a$i.tif;"
            " done"
            " && (cd src && zip -q -r ../book.zip p1.tif p2.tif p3.tif sub && zip -q -r ../arch/vol.zip p4.tif p5.tif p6.tif)"
            " && rm -r src";
        test::WriteFileText(Pristine->Path() + "/make.sh", make);
        ASSERT_EQ(test::Run("bash " + Q(Pristine->Path() + "/make.sh")), 0);
    }
    static void TearDownTestSuite() {
        delete Pristine;
        Pristine = nullptr;
    }
    void SetUp() override {
        FStart = GetCurrentDir();
        ASSERT_TRUE(SetCurrentDir(Dir.Path()));
    }
    void TearDown() override { SetCurrentDir(FStart); }

    struct TRun {
        int Status;
        std::string Out, Err, Tree;
    };
    // A fresh copy of the pages at Dir/work, changed by prepare, then one
    // command line run over it with jobs; what it printed and left.
    TRun RunOn(int jobs, const std::vector<std::string>& args, const std::string& prepare = "") {
        const std::string work = Dir / "work";
        EXPECT_EQ(test::Run("rm -rf " + Q(work) + " && cp -a " + Q(Pristine->Path()) + " " + Q(work) +
                            " && rm " + Q(work + "/make.sh") + (prepare.empty() ? "" : " && cd " + Q(work) + " && " + prepare)),
                  0);
        // 0: no --jobs, the default.
        std::vector<std::string> all;
        if (jobs > 0) all = {"--jobs", std::to_string(jobs)};
        all.insert(all.end(), args.begin(), args.end());
        std::ostringstream out, err;
        std::istringstream in;
        TRun run;
        run.Status = RunCli(all, in, out, err, false);
        run.Out = out.str();
        run.Err = err.str();
        run.Tree = test::DumpTree(Dir, work, true);
        return run;
    }
    // Each run with one job and with several gives the same.
    void ExpectSameForAnyJobs(const std::vector<std::string>& args, const std::string& prepare, TRun& one) {
        one = RunOn(1, args, prepare);
        for (int jobs : {2, 3, 0}) {
            SCOPED_TRACE(jobs ? "--jobs " + std::to_string(jobs) : std::string("no --jobs"));
            const TRun many = RunOn(jobs, args, prepare);
            EXPECT_EQ(many.Status, one.Status);
            EXPECT_EQ(many.Out, one.Out);
            EXPECT_EQ(many.Err, one.Err);
            EXPECT_EQ(many.Tree, one.Tree);
        }
    }

    static test::TempDir* Pristine;
    test::TempDir Dir;

private:
    std::string FStart;
};

test::TempDir* Jobs::Pristine = nullptr;

const std::vector<std::string> kDeleteSources = {"--set", "DeleteSourceInDir.Checked=True", "--set",
                                                 "deleteSourceInZip.Checked=True", "--set", "CFixedValue=90",
                                                 "--set", "MFixedValue=90"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST_F(Jobs, DirectoryAndArchiveOutputAreTheSameForAnyNumberOfJobs) {
    const std::string work = Dir / "work";
    // Directory output of the plain pages, the archive's members (the member
    // p1.tif listed once more after its archive) and the pair, then archive
    // output of a folder holding an archive.
    test::WriteFileText(Dir / "list.txt", work + "/plain\n" + work + "/book.zip\n" + work + "/book.zip|p1.tif\n" +
                                              work + "/pair/q\n" + work + "/pair/q.png\n");
    TRun one;
    ExpectSameForAnyJobs(With(kDeleteSources, {"--from", Dir / "list.txt"}), "", one);
    EXPECT_EQ(one.Status, 3) << one.Err;  // p1.tif once it is gone, multi.tif's pages
    EXPECT_EQ(one.Out, "Done\n");
    // A file of a folder that is no image is passed over without a word.
    EXPECT_EQ(one.Err.find("notes.txt"), std::string::npos) << one.Err;
    EXPECT_NE(one.Err.find("skipped " + work + "/book.zip|p1.tif: "), std::string::npos) << one.Err;
    EXPECT_NE(one.Err.find(work + "/plain/multi.tif: only page 1 of 3 converted"), std::string::npos) << one.Err;
    EXPECT_NE(one.Tree.find("file plain/multi.tif "), std::string::npos) << one.Tree;
    EXPECT_TRUE(one.Err.ends_with("50 written, 1 skipped, 2 later pages not converted\n")) << one.Err;
    // q.png was converted after q had written over it, then deleted.
    for (const char* made : {"file pair/q.png.png ", "file plain/sub/g07.png.png ",
                             "file book/sub/deep/d2.jpg.jpg ", "file plain/mono.tif.jpg ", "file plain/few.tif.png "})
        EXPECT_NE(one.Tree.find(made), std::string::npos) << made << "\n" << one.Tree;
    EXPECT_EQ(one.Tree.find("file plain/c01.tif "), std::string::npos) << one.Tree;  // sources deleted

    ExpectSameForAnyJobs(With(kDeleteSources, {"--set", "Archiving=Zip1", work + "/arch"}), "", one);
    EXPECT_EQ(one.Status, 0) << one.Err;
    EXPECT_EQ(one.Err, "9 written, 0 skipped\n");
    EXPECT_NE(one.Tree.find("zip arch/arch.converted.zip crc ok bytes "), std::string::npos) << one.Tree;
    EXPECT_NE(one.Tree.find("zip arch/vol.converted.zip crc ok bytes "), std::string::npos) << one.Tree;
}

TEST_F(Jobs, AnErrorEndsTheRunAtTheSameEntryForAnyNumberOfJobs) {
    const std::string work = Dir / "work";
    struct Case {
        std::string name;
        std::string prepare;      // shell commands run in the fresh copy
        std::string error;        // the text that ends the run
        std::string before, after;  // an output written before the failing entry; one never written
    };
    const Case cases[] = {
        // A folder's files are queued last name first.
        {"a folder in the place of an output file", "mkdir plain/j05.jpg.jpg",
         work + "/plain/j05.jpg.jpg: cannot create: Is a directory", "file plain/j06.jpg.jpg ",
         "plain/j04.jpg.jpg"},
        {"a file in the place of a member's target folder", "echo x > book",
         work + "/book: cannot create the folder: File exists", "file plain/c01.tif.png ", "book/p2.tif.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRun one;
        ExpectSameForAnyJobs(With(kDeleteSources, {work + "/plain", work + "/book.zip", work + "/arch/a1.tif"}),
                             c.prepare, one);
        EXPECT_EQ(one.Status, 1);
        EXPECT_NE((one.Out + one.Err).find(c.error), std::string::npos) << one.Out << one.Err;
        EXPECT_NE(one.Tree.find(c.before), std::string::npos) << one.Tree;
        EXPECT_EQ(one.Tree.find(c.after), std::string::npos) << one.Tree;
        // The last entry's source stays, unconverted.
        EXPECT_NE(one.Tree.find("file arch/a1.tif "), std::string::npos) << one.Tree;
        EXPECT_EQ(one.Tree.find("arch/a1.tif.jpg"), std::string::npos) << one.Tree;
    }
}

using test::TFormScope;

TEST_F(Jobs, WorkersConvertAheadWhatStillHoldsInItsTurn) {
    struct Case {
        std::vector<std::string> paths;
        int jobs;
        int written, fewestAhead, mostAhead;
    };
    const std::string plain = Dir / "plain", book = Dir / "book.zip", pair = Dir / "pair";
    const Case cases[] = {
        // The 34 entries of plain, notes.txt read but not written.
        {{plain}, 4, 33, 34, 34},
        {{plain}, 1, 33, 0, 0},
        // q.png only when a worker read it after q's output replaced it,
        // which depends on how the workers were scheduled.
        {{pair + "/q", pair + "/q.png"}, 2, 2, 1, 2},
        // 15 pages and 2 folder entries, then the member queued twice: its
        // second turn finds it removed, however early it was read.
        {{book, book + "|p1.tif"}, 2, 15, 17, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths.back() + " " + std::to_string(c.jobs));
        ASSERT_EQ(test::Run("cd " + Q(Dir.Path()) + " && rm -rf plain pair book book.zip && cp -a " +
                            Q(Pristine->Path()) + "/plain " + Q(Pristine->Path()) + "/pair " +
                            Q(Pristine->Path()) + "/book.zip ."),
                  0);
        TFormScope scope;
        TForm1& form = *scope.Form;
        for (const char* line : {"deleteSourceInZip.Checked=True", "CFixedValue=90", "MFixedValue=90"})
            ApplySettingsLine(form, line);
        form.QueueArguments(c.paths);
        ASSERT_TRUE(form.RunBatch(false, c.jobs)) << scope.Err.str();
        EXPECT_EQ(form.LastRunCounts().Written, c.written);
        EXPECT_GE(form.LastRunCounts().Ahead, c.fewestAhead);
        EXPECT_LE(form.LastRunCounts().Ahead, c.mostAhead);
    }
}

}  // namespace
}  // namespace corvale
