// The queue and the batch run on their own, with no window: a fake host
// answers the settings, a recording listener keeps what the run reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>

#include "MainWindowFixture.h"
#include "app/BatchLookAhead.h"
#include "app/BatchRun.h"
#include "app/EntrySource.h"
#include "app/OutputJournal.h"
#include "app/Queue.h"
#include "app/QueueLoading.h"
#include "app/UStrucZip.h"

namespace corvale::test {
namespace {

// Every report as one line, in order.
class TRecorder : public TBatchListener {
public:
    void OnProgress(int done, int total, const std::string& path) override {
        Add("progress " + std::to_string(done) + "/" + std::to_string(total) + " " + Name(path));
    }
    void OnMessage(const std::string& text) override { Add("message " + text); }
    void OnSkip(const std::string& path, const TFailure& failure) override {
        Add("skip " + Name(path) + ": " + FailureLineOf(failure, path));
    }
    void OnEntryDone(const TEntryOutcome& o) override {
        static const char* const results[] = {"written", "skipped", "left alone",  "no page",
                                              "carried", "dropped", "not an image"};
        std::string line = "done " + Name(o.Path) + " " + results[int(o.Result)];
        if (!o.OutputPath.empty()) line += " -> " + Name(o.OutputPath);
        if (o.SourceGoes) line += " (source goes)";
        Add(line);
        Outcomes.push_back(o);
    }
    void OnRunEnd(const TRunCounts& c, const TRunEnd& end) override {
        std::ostringstream line;
        line << "end written " << c.Written << " skipped " << c.Skipped << " left alone " << c.LeftAlone;
        if (end.Done) line << " done";
        if (end.Stopped) line << " stopped at " << Name(end.StoppedAt);
        if (!end.EndedAt.empty()) line << " error at " << Name(end.EndedAt);
        Add(line.str());
    }
    std::vector<std::string> Lines;
    std::vector<TEntryOutcome> Outcomes;

private:
    void Add(std::string line) { Lines.push_back(std::move(line)); }
    // Paths without the scratch folder, so the lines read the same each time.
    static std::string Name(const std::string& path) {
        const size_t slash = path.find_last_of('/', path.find('|'));
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
};

class TFakeHost : public TBatchHost {
public:
    void BetweenEntries() override {
        if (Between) Between(Calls);
        ++Calls;
    }
    TConversionSettings Settings() override { return Value; }
    TConversionSettings Value;
    std::function<void(int)> Between;
    int Calls = 0;
};

// The engine as a front end assembles it.
class BatchEngine : public ::testing::Test {
protected:
    BatchEngine() : Journal(Source, Output), Entries(Journal), Run(Queue, Entries, Journal) {
        Output.CommitMode = TArcCommitMode::cmWhenPendingDoubles;
    }
    void Enqueue(const std::vector<std::string>& paths) {
        std::vector<std::string> pending = paths;
        QueuePaths(pending, Queue, Entries, Host.Value);
    }
    std::string Path(const std::string& name) const { return Dir.Path() + "/" + name; }

    TempDir Dir;
    TArcZipKit Source, Output;
    TOutputJournal Journal;
    TEntrySource Entries;
    TQueue Queue;
    TBatchRun Run;
    TFakeHost Host;
    TRecorder Listener;
};

TEST_F(BatchEngine, ReportsEveryEntryInQueueOrderWhateverTheJobs) {
    for (const int jobs : {1, 3, 0}) {  // 0: the default, one per processor
        SCOPED_TRACE(jobs);
        SavePng(*Chequered(TPixelFormat::Indexed8, 16, 8), Path("a.tif"));
        WriteFileText(Path("b.tif"), "no reader takes this");
        SavePng(*BandedRgb(300, 200, 3000), Path("c.tif"));
        SavePng(*Chequered(TPixelFormat::Indexed8, 12, 8), Path("d.tif"));
        Host.Value.DeleteSourceInDir = true;
        Host.Value.Colour.Fixed = TGroupSettings::TFixed::None;  // 3000 colours: JPEG
        Host.Calls = 0;
        Enqueue({Path("a.tif"), Path("b.tif"), Path("c.tif"), Path("d.tif")});
        TRunOptions options;
        options.Jobs = jobs;
        // d.tif is left alone as if its output were there already.
        options.LeaveAlone = [](const std::string& path, const TConversionSettings&) {
            return path.ends_with("d.tif") ? std::string("output exists") : std::string();
        };
        Listener = TRecorder();
        ASSERT_TRUE(Run.Run(options, Host, Listener));
        EXPECT_EQ(Listener.Lines, (std::vector<std::string>{
                                      "progress 0/4 ",
                                      "done a.tif written -> a.tif.png (source goes)",
                                      "progress 1/4 a.tif",
                                      "skip b.tif: " + std::string(SNoImageReader),
                                      "done b.tif skipped",
                                      "progress 2/4 b.tif",
                                      "done c.tif written -> c.tif.jpg (source goes)",
                                      "progress 3/4 c.tif",
                                      "skip d.tif: output exists",
                                      "done d.tif left alone",
                                      "progress 4/4 d.tif",
                                      "message Done",
                                      "end written 2 skipped 2 left alone 1 done",
                                  }));
        EXPECT_EQ(Queue.Count(), 0);
        EXPECT_EQ(Host.Calls, 4);  // messages ran before each entry
        EXPECT_FALSE(FileExists(Path("a.tif")));
        EXPECT_TRUE(FileExists(Path("b.tif")));
        EXPECT_TRUE(FileExists(Path("d.tif")));
        EXPECT_EQ(LoadedImage(Path("c.tif.jpg")).Height, 200);
        ASSERT_EQ(Listener.Outcomes.size(), 4u);
        EXPECT_EQ(Listener.Outcomes[0].OutputSize, int64_t(ReadFileBytes(Path("a.tif.png")).size()));
        EXPECT_EQ(Listener.Outcomes[1].InputSize, 20);
        EXPECT_EQ(Run.Counts().Written, 2);
        for (const char* name : {"a.tif.png", "c.tif.jpg", "b.tif", "d.tif"}) DeleteFile(Path(name));
    }
}

TEST_F(BatchEngine, AStopEndsTheRunBetweenEntriesWithTheArchiveOutputWritten) {
    for (int i = 0; i < 4; ++i) SavePng(*Chequered(TPixelFormat::Indexed8, 16 + i, 8), Path(Format("p%d.tif", i)));
    Host.Value.ArchiveOutput = true;
    Host.Value.DeleteSourceInDir = true;
    Enqueue({Path("p0.tif"), Path("p1.tif"), Path("p2.tif"), Path("p3.tif")});
    // The stop comes while messages run before the third entry: the second
    // one's output is still pending in the output archive then.
    Host.Between = [&](int call) {
        if (call == 2) Run.RequestStop();
    };
    EXPECT_FALSE(Run.Run(TRunOptions{}, Host, Listener));
    EXPECT_EQ(Listener.Lines.back(), "end written 2 skipped 0 left alone 0 stopped at p2.tif");
    EXPECT_EQ(std::count(Listener.Lines.begin(), Listener.Lines.end(), "message Done"), 0);
    EXPECT_TRUE(Run.End().EndedAt.empty());  // no error ended it
    ASSERT_EQ(Queue.Count(), 2);
    EXPECT_EQ(Queue[0].Path, Path("p2.tif"));
    // What was converted is in the archive on disk, so its sources went; the
    // entries not reached keep theirs.
    TArcZipKit check;
    check.SetFileName(Dir.Path() + "/" + NamePart(Dir.Path()) + ".converted.zip");
    EXPECT_EQ(check.MemberCount(), 2);
    EXPECT_GE(check.IndexOfMember("p1.tif.png"), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(FileExists(Path(Format("p%d.tif", i))), i >= 2) << i;
    EXPECT_TRUE(Journal.Waiting().empty());
}

TEST_F(BatchEngine, AnErrorEndsTheRunAtItsEntryAndIsReportedBeforeItLeaves) {
    SavePng(*Chequered(TPixelFormat::Indexed8, 16, 8), Path("a.tif"));
    SavePng(*Chequered(TPixelFormat::Indexed8, 16, 8), Path("b.tif"));
    Enqueue({Path("a.tif"), Path("b.tif")});
    DeleteFile(Path("b.tif"));  // gone since it was queued: an error, not a skip
    EXPECT_THROW(Run.Run(TRunOptions{}, Host, Listener), EFOpenError);
    EXPECT_EQ(Listener.Lines.back(), "end written 1 skipped 0 left alone 0 error at b.tif");
    EXPECT_EQ(Queue.Count(), 1);
    EXPECT_FALSE(Run.Running());
}

// An output file is synced before it takes its name, in the background, and
// its source goes only after it (file and folder synced). A failure in
// between leaves the earlier output of that name and its source as they
// were; the run ends at that entry, and nothing after it is written or goes.
TEST_F(BatchEngine, AnOutputFailingBeforeItTakesItsNameLeavesTheOldOutputAndItsSource) {
    struct Case {
        const char* name;
        int jobs;
        bool members;  // the pages are members of book.zip
    };
    const Case cases[] = {{"files", 1, false},
                          {"files, three jobs", 3, false},
                          {"files, the default jobs", 0, false},
                          {"members", 1, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = Path(Format("c%d", n++));
        ASSERT_TRUE(CreateDir(folder));
        for (int i = 0; i < 4; ++i) SavePng(*Chequered(TPixelFormat::Indexed8, 16, 8), folder + Format("/p%d.tif", i));
        std::string outputs = folder;
        std::vector<std::string> queued;
        if (c.members) {
            ASSERT_EQ(test::Run("cd " + Quote(folder) + " && zip -q -X -m book.zip p0.tif p1.tif p2.tif p3.tif"), 0);
            outputs = folder + "/book";
            ASSERT_TRUE(CreateDir(outputs));
            queued = {folder + "/book.zip"};
        } else {
            for (int i = 0; i < 4; ++i) queued.push_back(folder + Format("/p%d.tif", i));
        }
        // Outputs of an earlier run, under the names this run writes.
        for (const char* name : {"/p1.tif.png", "/p2.tif.png"}) WriteFileText(outputs + name, "earlier output");
        Host.Value = TConversionSettings();
        Host.Value.Mono.Fixed = TGroupSettings::TFixed::None;  // pages kept at their size
        Host.Value.DeleteSourceInDir = true;
        Host.Value.DeleteSourceInZip = true;
        Enqueue(queued);
        ASSERT_EQ(Queue.Count(), 4);

        // What each output met just before it was to take its name.
        std::mutex lock;
        std::vector<std::string> met;
        Journal.BeforeCommit = [&](const std::string& file) {
            const std::string name = NameOfFile(file);
            const std::string source = folder + "/" + name.substr(0, name.size() - 4);
            std::lock_guard guard(lock);
            met.push_back(name + (c.members || FileExists(source) ? " with its source" : " without its source") +
                          (FileExists(file) ? " over " + ReadText(file) : ""));
            if (name == "p1.tif.png") throw EInOutError(EIO, file);
        };
        TRunOptions options;
        options.Jobs = c.jobs;
        Listener = TRecorder();
        try {
            Run.Run(options, Host, Listener);
            ADD_FAILURE() << "the run went through";
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.Message(), "Impossible de créer le fichier " + outputs + "/p1.tif.png");
        }
        Journal.BeforeCommit = nullptr;
        Journal.CommitAll();  // the source archive's removals, as a front end writes them after an error

        const std::string failedEntry = c.members ? "book.zip|p1.tif" : "p1.tif";
        EXPECT_EQ(Listener.Lines.back(), "end written 1 skipped 0 left alone 0 error at " + failedEntry);
        ASSERT_GE(met.size(), 2u);
        EXPECT_EQ(met[0], "p0.tif.png with its source");
        EXPECT_EQ(met[1], "p1.tif.png with its source over earlier output");
        EXPECT_EQ(LoadedImage(outputs + "/p0.tif.png").Height, 8);
        EXPECT_EQ(ReadText(outputs + "/p1.tif.png"), "earlier output");
        EXPECT_EQ(ReadText(outputs + "/p2.tif.png"), "earlier output");
        EXPECT_FALSE(FileExists(outputs + "/p3.tif.png"));
        // Only the first page's source went.
        if (c.members) {
            TArcZipKit book;
            book.SetFileName(folder + "/book.zip");
            ASSERT_EQ(book.MemberCount(), 3);
            for (int k = 0; k < 3; ++k) EXPECT_EQ(book.MemberName(k), Format("p%d.tif", k + 1));
        } else {
            for (int i = 0; i < 4; ++i) EXPECT_EQ(FileExists(folder + Format("/p%d.tif", i)), i > 0) << i;
        }
        // No temporary file is left behind.
        for (const auto& entry : std::filesystem::directory_iterator(outputs))
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
        Queue.Clear();
    }
    // A later run reports its own end, not the failure of the run before.
    SavePng(*Chequered(TPixelFormat::Indexed8, 16, 8), Path("late.tif"));
    Enqueue({Path("late.tif")});
    DeleteFile(Path("late.tif"));
    Listener = TRecorder();
    EXPECT_THROW(Run.Run(TRunOptions{}, Host, Listener), EFOpenError);
    EXPECT_EQ(Listener.Lines.back(), "end written 0 skipped 0 left alone 0 error at late.tif");
}

TEST_F(BatchEngine, SelectedOnlyRunsTakeTheSelectionAsItStandsAtEachEntry) {
    class TPicked : public TQueueSelection {
    public:
        bool Selected(int index) const override { return Picked.count(index) != 0; }
        int SelectedCount() const override { return int(Picked.size()); }
        int Current() const override { return -1; }
        void Select(int index) override { Picked.insert(index); }
        std::set<int> Picked;
    } picked;
    const std::vector<std::string> names{"a.tif", "b.tif", "c.tif", "d.tif"};
    for (const std::string& name : names) SavePng(*Chequered(TPixelFormat::Indexed8, 16, 8), Path(name));
    Host.Value.DelQueue = false;
    Enqueue({Path("a.tif"), Path("b.tif"), Path("c.tif"), Path("d.tif")});
    picked.Picked = {1, 3};
    TRunOptions options;
    options.Selection = &picked;
    ASSERT_TRUE(Run.Run(options, Host, Listener));
    EXPECT_EQ(Listener.Lines.front(), "progress 0/2 ");
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(FileExists(Path(names[i] + ".png")), i % 2 == 1) << i;
    // Measured by the run: the kept entries show their dimensions.
    EXPECT_EQ(Queue[1].DimensionText, "16x8");
    EXPECT_EQ(Queue[0].DimensionText, SUnknownDimension);
}

// Workers take on entries ahead as far as the jobs allow and no further than
// the pages' weight allows (one always goes; the first of a run alone until
// it is weighed); an entry's threads are the processors shared among the
// entries that can be under way with it.
TEST_F(BatchEngine, TheLookAheadHoldsNoMoreThanItsWeightAndSharesTheProcessors) {
    std::vector<std::string> paths;
    for (int i = 0; i < 6; ++i) {
        paths.push_back(Path(Format("p%d.tif", i)));
        SavePng(*Chequered(TPixelFormat::Indexed8, 16, 8), paths.back());
    }
    Host.Value.Mono.Fixed = TGroupSettings::TFixed::None;  // held whole: its raster weighs
    Enqueue(paths);
    const int64_t size = std::strtoll(Queue[0].SizeText.c_str(), nullptr, 10);
    // The source's bytes and three times the raster of 8 rows of 16 bytes.
    const int64_t weight = size + 3 * 16 * 8;
    struct Case {
        int jobs;
        int64_t bytes;
        int ahead;  // entries handed on once the first was weighed
    };
    const Case cases[] = {
        {4, 1 << 30, 4},         // the jobs bound it
        {4, 2 * weight + 1, 2},  // the weight does
        {4, 1, 1},               // one goes whatever its weight
        {1, 1 << 30, 0},         // one job: no worker, every entry in its turn
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Format("jobs %d, bytes %lld", c.jobs, (long long)c.bytes));
        TRunOptions options;
        options.Jobs = c.jobs;
        options.LookAheadBytes = c.bytes;
        TBatchLookAhead ahead(Queue, options, Host, Journal);
        ahead.Fill(0);
        EXPECT_EQ(ahead.InFlight(), std::min(c.ahead, 1));  // the first alone
        if (c.ahead == 0) continue;
        // With every processor while it is alone.
        const std::unique_ptr<TPreparedEntry> first = ahead.Take(0, paths[0], Host.Value);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->Threads, ProcessorCount());
        EXPECT_EQ(first->Weight, weight);
        ahead.Fill(1);
        EXPECT_EQ(ahead.InFlight(), c.ahead);
    }
    // The processors are shared among the entries from this one on, up to
    // the jobs: the last entries, and a run of one, have them all.
    const unsigned processors = ProcessorCount();
    TRunOptions options;
    options.Jobs = 4;
    TBatchLookAhead ahead(Queue, options, Host, Journal);
    ahead.Fill(0);
    ASSERT_NE(ahead.Take(0, paths[0], Host.Value), nullptr);
    EXPECT_EQ(ahead.ThreadsFor(1), std::max(1u, processors / 4));
    EXPECT_EQ(ahead.ThreadsFor(4), std::max(1u, processors / 2));
    EXPECT_EQ(ahead.ThreadsFor(5), processors);
    options.ThreadsPerEntry = 3;  // a budget given is kept
    EXPECT_EQ(ahead.ThreadsFor(5), 3u);
    options.ThreadsPerEntry = 0;
    options.Jobs = 0;  // the default: one job per processor
    TBatchLookAhead byDefault(Queue, options, Host, Journal);
    byDefault.Fill(0);
    ASSERT_NE(byDefault.Take(0, paths[0], Host.Value), nullptr);
    EXPECT_EQ(byDefault.ThreadsFor(1), std::max(1u, processors / std::min(5u, processors)));
    EXPECT_EQ(byDefault.ThreadsFor(5), processors);
}

TEST(Queue, TellsItsObserverExactlyWhichRowChanged) {
    struct TLog : TQueueObserver {
        void EntryInserted(int index) override { Lines.push_back("+" + std::to_string(index)); }
        void EntryRemoved(int index) override { Lines.push_back("-" + std::to_string(index)); }
        void EntryChanged(int index) override { Lines.push_back("~" + std::to_string(index)); }
        std::vector<std::string> Lines;
    } log;
    TQueue queue;
    queue.SetObserver(&log);
    for (const char* path : {"/a", "/b", "/c"}) queue.Add({path, "1 bytes", SUnknownDimension});
    queue.NoteDimensions(1, 20, 10);
    queue.NoteDimensions(1, 30, 10);  // measured already: no change
    queue.Remove(0);
    queue.Clear();
    EXPECT_EQ(log.Lines, (std::vector<std::string>{"+0", "+1", "+2", "~1", "-0", "-1", "-0"}));
    EXPECT_THROW(queue.Remove(0), Exception);
}

}  // namespace
}  // namespace corvale::test
