// The entries after the current one of a run, loaded, converted and encoded
// by worker threads while the run writes the current one. Everything that
// shows or lasts (outputs, deletions, messages, the queue, the progress bar)
// stays with the run, in queue order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/BatchEntry.h"
#include "app/BatchRun.h"
#include "app/OutputJournal.h"
#include "app/Queue.h"
#include "archive/ArcZipKit.h"

namespace corvale {

class TBatchLookAhead {
public:
    // At most jobs entries are under way or waiting for their turn; with one
    // job there is no worker and every entry is converted in its turn.
    // It reads the queue and, for members, the journal's source archive on
    // the run's thread only; it asks host for the settings and the options'
    // rule for entries to leave alone as the run would.
    TBatchLookAhead(const TQueue& queue, const TRunOptions& options, TBatchHost& host, TOutputJournal& journal);
    // Waits for the workers to finish what they hold; their results are
    // dropped.
    ~TBatchLookAhead();
    TBatchLookAhead(const TBatchLookAhead&) = delete;
    TBatchLookAhead& operator=(const TBatchLookAhead&) = delete;

    // Hands on entries from line current on, as far as the jobs allow.
    void Fill(int current);
    // The entry at line index prepared ahead, when it is path and holds what
    // converting it now would give: same settings, same source on disk, and
    // for a member the same member in the source archive, which is
    // first moved to the member's archive as loading it would. Null
    // otherwise: the run then loads and converts the entry itself.
    std::unique_ptr<TPreparedEntry> Take(int index, const std::string& path, const TConversionSettings& settings);
    // Line index left the queue: the lines after it moved up.
    void LineDeleted(int index);

private:
    struct TJob {
        std::unique_ptr<TPreparedEntry> Entry;
        std::future<void> Done;
    };
    // Starts the entry at line index.
    void Dispatch(int index, const std::string& path, const TConversionSettings& settings);
    // A member's bytes, read by the look-ahead's own archive component.
    void ExtractMember(TPreparedEntry& entry);
    void Work();

    const TQueue& FQueue;
    const TRunOptions& FOptions;
    TBatchHost& FHost;
    TOutputJournal& FJournal;
    const int FJobs;
    int FNext = 0;  // the first line not looked at yet
    std::deque<TJob> FInFlight;
    // Reads members ahead on the run's thread, so that the source archive
    // moves only in the entries' turns.
    TArcZipKit FReader;
    TFileStamp FReaderStamp;

    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<std::packaged_task<void()>> FTasks;
    bool FStop = false;
    std::vector<std::thread> FWorkers;
};

}  // namespace corvale
