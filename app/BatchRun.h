// The batch run: walks the queue from the top and, for each entry, loads the
// image, converts it, encodes it and writes it (a file, or a member of the
// output archive), deletes its source when the settings say so, and takes
// it off the queue. Everything it has to tell goes to one listener; what it
// has to ask (the settings between entries, which entries to leave alone)
// goes to its host. It knows no window.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "app/ConversionSettings.h"
#include "app/EntrySource.h"
#include "app/OutputJournal.h"
#include "app/Queue.h"
#include "formats/ImageLoading.h"
#include "imaging/Threads.h"

namespace corvale {

struct TPreparedEntry;

class TBatchLookAhead;

// What the entries converted ahead may weigh together by default, so that
// a machine of many cores does not hold as many large pages at once as it
// has cores. A page weighs its source's bytes plus three times its raster as
// loaded (a page resized while it loads holds no whole raster): one
// 20000 x 28000 grey page kept at its size peaked at 1.6 GB for its 560 MB
// raster (bench/fast-default.md), so two such pages never run side by side,
// while A4 pages (a few to 26 MB each) are never held back.
constexpr int64_t kLookAheadBytes = int64_t(2) << 30;

extern const char* const SDone;                   // "Done"
extern const char* const STargetDirectoryFailed;  // "Failed to create target directory"
extern const char* const SNothingToWrite;         // why a loaded entry gave no output
extern const char* const SOutputNameTaken;        // "output name taken by " PATH

// What a run did with the entries it took on.
struct TRunCounts {
    int Written = 0;    // outputs written: one per entry, one per page under EveryPage
    int Skipped = 0;    // not loaded, nothing to write, or left alone
    int LeftAlone = 0;  // of the skipped, those the host left alone (output exists)
    int Damaged = 0;    // written from damaged data (a partial image); not among the written
    int PagesLeft = 0;  // pages after the first of written files, not converted
    int Carried = 0;    // members that are no image, copied as they are into the output
    int Ahead = 0;      // entries loaded and converted by a worker before their turn
};

enum class TEntryResult {
    Written,
    Skipped,    // did not load, or nothing to write
    LeftAlone,  // the host left it alone
    NoPage,     // a folder entry of an archive: holds no page, counts nowhere
    Carried,    // a member that is no image, copied as it is beside the pages
    Dropped,    // a member the system made (Thumbs.db, __MACOSX/…): left out, counts nowhere
    NotAnImage, // a file of a folder walk that is no image: passed over, counts nowhere
};

// One entry through: what became of it.
struct TEntryOutcome {
    std::string Path;
    TEntryResult Result = TEntryResult::Skipped;
    TFailure Failure;        // why it was skipped, left alone or dropped
    std::string Reason;      // the same as the window shows it
    std::string OutputPath;  // the file, or "ARCHIVE|MEMBER" in archive output (the first page's)
    int64_t InputSize = 0;   // bytes of the source as queued
    int64_t OutputSize = 0;  // bytes written (of every page)
    int Pages = 1;           // pages of the source
    int PagesConverted = 1;  // of them, written: the first alone unless EveryPage
    TDamage Damage;          // a partial image kept: never deleted
    // With EveryPage: why a later page was skipped or written damaged
    // ("page 3 of 12: ..."), the first such; empty when every page is whole.
    std::string PageProblem;
    bool SourceGoes = false; // deleted, or removed once its output archive is written
    // A PDF: every page taken on, whatever EveryPage says.
    bool AllPages = false;
    // A page's transparency (a PDF scan's soft mask) was not written.
    bool TransparencyDropped = false;
    int64_t Milliseconds = 0;
    // The page as loaded and as written; 0 when nothing was written.
    int InWidth = 0, InHeight = 0, OutWidth = 0, OutHeight = 0;
};

// How a run ended.
struct TRunEnd {
    bool Done = false;     // the whole queue went through ("Done" was told)
    bool Stopped = false;  // a stop request ended it between entries
    // The entry whose error ended the run; empty when no error in an entry did.
    std::string EndedAt;
    // The entry the run would have taken next when it stopped.
    std::string StoppedAt;
};

// Everything a run reports, in the order it happens. Every call comes from
// the run's own thread.
class TBatchListener {
public:
    virtual ~TBatchListener() = default;
    // done entries of total taken on so far (0 at the start); path is the
    // entry just done.
    virtual void OnProgress(int /*done*/, int /*total*/, const std::string& /*path*/) {}
    // The run takes on the entry path now, after done entries of total.
    virtual void OnEntryStart(int /*done*/, int /*total*/, const std::string& /*path*/) {}
    // A message for the user: "Done", or why the run ended.
    virtual void OnMessage(const std::string& /*text*/) {}
    // The run ends because the output folder could not be made (error: the
    // system's error number). A listener that tells the user itself returns
    // true; otherwise the run sends the designed message to OnMessage.
    virtual bool OnTargetFolderFailed(const std::string& /*folder*/, int /*error*/) { return false; }
    virtual void OnSkip(const std::string& /*path*/, const TFailure& /*failure*/) {}
    // An entry whose reader kept a partial image of damaged data: written,
    // but its source stays.
    virtual void OnDamaged(const std::string& /*path*/, const TFailure& /*failure*/, int /*rowsDecoded*/,
                           int /*rowsTotal*/) {}
    virtual void OnEntryDone(const TEntryOutcome& /*outcome*/) {}
    // Also when an error ends the run, before it leaves the run.
    virtual void OnRunEnd(const TRunCounts& /*counts*/, const TRunEnd& /*end*/) {}
};

// What a run asks of the front end that started it.
class TBatchHost {
public:
    virtual ~TBatchHost() = default;
    // Before each entry: the window lets pending messages run.
    virtual void BetweenEntries() {}
    // The settings, read again before each entry.
    virtual TConversionSettings Settings() = 0;
};

// A reason to leave an entry alone (not loaded, written or deleted), or
// empty. Asked in the entry's turn, and, in a run with several jobs, ahead
// of it to avoid converting what will be left alone.
using TLeaveAloneRule = std::function<std::string(const std::string& path, const TConversionSettings& settings)>;

struct TRunOptions {
    // Only the entries selected here; the whole queue when null.
    const TQueueSelection* Selection = nullptr;
    // With more than one, worker threads load, convert and encode up to that
    // many entries ahead, while the run writes, deletes, reports and moves
    // on in queue order exactly as with one. 0: one per processor this
    // process may use (ProcessorCount). 1: every entry in its turn.
    int Jobs = 0;
    int JobCount() const { return Jobs > 0 ? Jobs : int(ProcessorCount()); }
    // The threads one entry may use for the work it splits itself (strips,
    // resampling, compression), a budget; 0: the processors divided among
    // the entries under way at once (all of them for the last entries).
    unsigned ThreadsPerEntry = 0;
    unsigned EntryThreads() const { return ThreadsPerEntry ? ThreadsPerEntry : ThreadsPerJob(unsigned(JobCount())); }
    // What the entries converted ahead may weigh together (see
    // kLookAheadBytes); one entry always goes, whatever its weight.
    int64_t LookAheadBytes = kLookAheadBytes;
    // None: every entry is converted.
    TLeaveAloneRule LeaveAlone;
    // The command line's way: an error raised while one entry is loaded or
    // converted skips that entry and the run goes on, and a failure to write
    // the output archive names the archive. Otherwise such an error ends the
    // run, as the window's design has it. A failure to write an output ends
    // the run either way: it concerns every entry after it.
    bool KeepGoing = false;
    // Outputs below another folder (the command line's output folder); the
    // folders they need are made. Inactive: beside their sources.
    TOutputRoot OutputRoot;
    // An entry whose output would take the name of an output this run wrote
    // for another entry is skipped ("output name taken by PATH") instead of
    // replacing it.
    bool OneOutputPerName = false;
    // The window's way: an entry skipped, left alone or written from damaged
    // data stays in the queue, marked with its reason, whatever DelQueue
    // says, so the user sees what still needs doing.
    bool KeepUnconverted = false;
};

class TBatchRun {
public:
    TBatchRun(TQueue& queue, TEntrySource& entries, TOutputJournal& journal)
        : FQueue(queue), FEntries(entries), FJournal(journal) {}

    // Runs over the queue; true when it ended with "Done". An exception
    // raised by an entry ends the run and leaves it, once what was converted
    // is committed. Refused (false) while a run is under way.
    bool Run(const TRunOptions& options, TBatchHost& host, TBatchListener& listener);
    // Ends the run at the next entry boundary: the current entry finishes,
    // pending archive output is committed, and no source of an output not on
    // disk goes. Any thread may call it.
    void RequestStop() { FStop = true; }
    // The flag RequestStop sets, for a signal handler to set: nothing else
    // may be called there. A run clears it when it starts.
    std::atomic<bool>& StopRequest() { return FStop; }
    bool Running() const { return FRunning; }

    // The last run's counts and end.
    const TRunCounts& Counts() const { return FCounts; }
    const TRunEnd& End() const { return FEnd; }

private:
    // The entries of a run; false when it ended early without an exception.
    bool RunEntries(const TRunOptions& options, TBatchHost& host, TBatchListener& listener);
    // Loads (or takes from the look-ahead), converts and writes the entry at
    // index; false when the run ends here without an exception.
    bool ConvertEntry(int index, const TConversionSettings& settings, const TRunOptions& options,
                      TBatchLookAhead& ahead, TEntryOutcome& outcome, TBatchListener& listener);
    // Loads, converts and writes page (from 1) of a file of pages, synced
    // when its source is to go; true when it was written whole.
    bool ConvertPage(const std::string& path, int page, int pages, const TConversionSettings& settings,
                     const TRunOptions& options, const TOutputTarget& target, bool sync, TEntryOutcome& outcome,
                     TBatchListener& listener);
    // A PDF whose first page is no scan: that page skipped with its reason
    // (entry's), the others converted; the source stays.
    void ConvertLaterPages(int index, const TPreparedEntry& entry, const TConversionSettings& settings,
                           const TRunOptions& options, const TOutputTarget& target, TEntryOutcome& outcome,
                           TBatchListener& listener);
    // Copies a member that is no image into the output as it is, with its
    // time; a member that does not extract whole is skipped.
    void Carry(const std::string& path, const TOutputTarget& target, TEntryOutcome& outcome,
               TBatchListener& listener);
    // The output place of an entry; false when its folder cannot be made,
    // which ends the run.
    bool PrepareTarget(const std::string& path, const TConversionSettings& settings, const TRunOptions& options,
                       TOutputTarget& target, TBatchListener& listener);

    TQueue& FQueue;
    TEntrySource& FEntries;
    TOutputJournal& FJournal;
    std::atomic<bool> FStop{false};
    bool FRunning = false;
    TRunCounts FCounts;
    TRunEnd FEnd;
    // Entries written from damaged data, counted apart if their output fails.
    std::set<std::string> FDamagedWritten;
    // Output path -> the entry that wrote it, in this run (OneOutputPerName).
    std::map<std::string, std::string> FOutputs;
    const char* FLastExtension = "";  // of the page ConvertPage wrote last
};

}  // namespace corvale
