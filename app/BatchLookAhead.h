// The entries after the current one of a run, loaded, converted and encoded
// by worker threads while the run writes the current one. Everything that
// shows or lasts (outputs, deletions, messages, the queue, the progress bar)
// stays with the run, in queue order.
#pragma once

#include <condition_variable>
#include <cstdint>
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
    // At most jobs entries are under way or waiting for their turn, and
    // they weigh at most the options' LookAheadBytes together (one entry
    // always goes, whatever its weight; the first of a run goes alone until
    // it is weighed); with one job there is no worker and every
    // entry is converted in its turn.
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
    // The threads the entry at line index may use: the processors shared
    // among the entries that can be under way with it, so that a run of one
    // page, and the last pages of a run, have every processor.
    unsigned ThreadsFor(int index) const;
    // Entries handed on and not yet taken.
    int InFlight() const { return int(FInFlight.size()); }

private:
    struct TJob {
        std::unique_ptr<TPreparedEntry> Entry;
        std::future<void> Done;
        int64_t Bytes = 0;  // its source's, as queued
    };
    // Takes the first job in flight off the list, once its worker is done.
    TJob PopFront();
    // What the entries handed on and not yet taken weigh, or are expected to.
    int64_t WeightAhead();
    // Starts the entry at line index.
    void Dispatch(int index, const std::string& path, const TConversionSettings& settings, int64_t bytes);
    // A member's bytes, read by the look-ahead's own archive component.
    void ExtractMember(TPreparedEntry& entry);
    void Work();

    const TQueue& FQueue;
    const TRunOptions& FOptions;
    TBatchHost& FHost;
    TOutputJournal& FJournal;
    const int FJobs;
    const unsigned FProcessors;
    // The heaviest page weighed so far in the run; -1 before the first.
    int64_t FHeaviest = -1;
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
