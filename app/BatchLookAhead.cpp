#include "app/BatchLookAhead.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <system_error>

#include "app/UStrucZip.h"
#include "formats/ImageLoading.h"
#include "formats/WarningBox.h"

namespace corvale {

namespace {

// The bytes of a queued source: its size text begins with them.
int64_t QueuedBytes(const TQueueEntry& entry) { return std::max<int64_t>(0, std::strtoll(entry.SizeText.c_str(), nullptr, 10)); }

// How far past the current line the run looks for entries to hand on, so
// that a long stretch of entries left alone is not walked at once.
constexpr int kScanAhead = 256;

// Loads, converts and encodes an entry on a worker. A failure is not kept:
// the entry's turn does the work again, so that the failure shows where and
// as it would without workers (and an allocation that failed because other
// pages were under way gets a fair second try).
void PrepareEntry(TPreparedEntry& entry) {
    TThreadWarningBox box([&entry](const std::string& text, const std::string& caption) {
        entry.Warnings.emplace_back(text, caption);
    });
    std::function<void()> weigh;
    try {
        const bool file = !IsMemberPath(entry.Path);
        if (file) entry.Source = TFileStamp::Of(entry.Path);
        // Known as soon as it is loaded, so that the next entries go or wait
        // by what it holds.
        const int64_t source = file ? std::max<int64_t>(0, entry.Source.Size) : entry.MemberData.Size();
        weigh = [&entry, source] {
            int64_t raster = 0;
            if (entry.Image && !entry.Info.RowsTaken)
                raster = int64_t(std::abs(entry.Image->RowStep())) * entry.Image->Height();
            entry.Weight = source + 3 * raster;
        };
        LoadEntry(entry);
        weigh();
        // Changed while it was read: what was read may be neither version.
        if (file && !(TFileStamp::Of(entry.Path) == entry.Source)) entry.Usable = false;
        EncodeLoaded(entry);
    } catch (...) {
        entry.Usable = false;
    }
    if (entry.Weight < 0) {
        if (weigh) weigh();
        else entry.Weight = 0;
    }
    entry.Image.reset();
    entry.Streamed.reset();
}

}  // namespace

TBatchLookAhead::TBatchLookAhead(const TQueue& queue, const TRunOptions& options, TBatchHost& host,
                                 TOutputJournal& journal)
    : FQueue(queue),
      FOptions(options),
      FHost(host),
      FJournal(journal),
      FJobs(std::max(1, options.JobCount())),
      FProcessors(ProcessorCount()) {
    if (FJobs < 2) return;
    for (int k = 0; k < FJobs; ++k) {
        try {
            FWorkers.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            break;  // fewer workers; none: every entry is converted in its turn
        }
    }
}

TBatchLookAhead::~TBatchLookAhead() {
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FStop = true;
        FTasks.clear();
    }
    FWake.notify_all();
    for (std::thread& worker : FWorkers) worker.join();
}

void TBatchLookAhead::Work() {
    for (;;) {
        std::packaged_task<void()> task;
        {
            std::unique_lock<std::mutex> lock(FMutex);
            FWake.wait(lock, [this] { return FStop || !FTasks.empty(); });
            if (FStop) return;
            task = std::move(FTasks.front());
            FTasks.pop_front();
        }
        task();
    }
}

void TBatchLookAhead::Fill(int current) {
    // Entries whose turn went by without them (left alone after all).
    while (!FInFlight.empty() && FInFlight.front().Entry->Line < current) PopFront();
    if (FWorkers.empty()) return;
    FNext = std::max(FNext, current);
    while (int(FInFlight.size()) < FJobs && FNext < FQueue.Count() && FNext - current < kScanAhead) {
        const int index = FNext;
        if (FOptions.Selection && !FOptions.Selection->Selected(index)) {
            ++FNext;
            continue;
        }
        // A page waits while those under way would weigh too much with it;
        // until one page of the run is weighed, the first goes alone.
        const int64_t bytes = QueuedBytes(FQueue[index]);
        if (!FInFlight.empty() && (FHeaviest < 0 || WeightAhead() + std::max(bytes, FHeaviest) > FOptions.LookAheadBytes))
            break;
        ++FNext;
        const std::string path = FQueue[index].Path;
        // Asked again in the entry's turn; an entry it leaves alone now is
        // not worth converting ahead.
        const TConversionSettings settings = FHost.Settings();
        if (FOptions.LeaveAlone && !FOptions.LeaveAlone(path, settings).empty()) continue;
        Dispatch(index, path, settings, bytes);
    }
}

TBatchLookAhead::TJob TBatchLookAhead::PopFront() {
    TJob job = std::move(FInFlight.front());
    FInFlight.pop_front();
    job.Done.wait();
    FHeaviest = std::max(FHeaviest, job.Entry->Weight.load());
    return job;
}

int64_t TBatchLookAhead::WeightAhead() {
    int64_t total = 0;
    for (const TJob& job : FInFlight) {
        const int64_t weight = job.Entry->Weight.load();
        FHeaviest = std::max(FHeaviest, weight);
        // Not loaded yet: as heavy as its source, or as the heaviest page so far.
        total += weight >= 0 ? weight : std::max(job.Bytes, FHeaviest);
    }
    return total;
}

unsigned TBatchLookAhead::ThreadsFor(int index) const {
    if (FOptions.ThreadsPerEntry) return FOptions.ThreadsPerEntry;
    // The first page of a run goes alone until it is weighed.
    if (FInFlight.empty() && FHeaviest < 0) return FProcessors;
    // The entries from this one on that a run converts: up to the jobs.
    int sharing = 0;
    for (int i = index; i < FQueue.Count() && sharing < FJobs; ++i)
        if (!FOptions.Selection || FOptions.Selection->Selected(i)) ++sharing;
    return std::max(1u, FProcessors / unsigned(std::max(1, sharing)));
}

void TBatchLookAhead::Dispatch(int index, const std::string& path, const TConversionSettings& settings,
                               int64_t bytes) {
    auto entry = std::make_unique<TPreparedEntry>();
    entry->Line = index;
    entry->Path = path;
    entry->Settings = settings;
    entry->Threads = ThreadsFor(index);
    if (IsMemberPath(path)) {
        // Whatever goes wrong here goes wrong again in the entry's turn,
        // where it is reported.
        try {
            ExtractMember(*entry);
        } catch (...) {
            return;
        }
        if (!entry->Usable) return;
    }
    std::packaged_task<void()> task([prepared = entry.get()] { PrepareEntry(*prepared); });
    std::future<void> done = task.get_future();
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FTasks.push_back(std::move(task));
    }
    FWake.notify_one();
    FInFlight.push_back({std::move(entry), std::move(done), bytes});
}

void TBatchLookAhead::ExtractMember(TPreparedEntry& entry) {
    const std::string archive = ArchivePart(entry.Path);
    entry.Source = TFileStamp::Of(archive);
    // Opening a path that is no file would create an archive there.
    if (!entry.Source.Regular) {
        entry.Usable = false;
        return;
    }
    if (FReader.FileName() != archive || !(FReaderStamp == entry.Source)) {
        FReader.SetFileName("");
        FReader.SetFileName(archive);
        FReaderStamp = TFileStamp::Of(archive);
        if (!(FReaderStamp == entry.Source)) {
            entry.Usable = false;
            return;
        }
    }
    const std::string member = MemberPart(entry.Path);
    entry.Member = MemberStampOf(FReader, member);
    entry.MemberRefused = !ExtractMemberData(FReader, member, entry.MemberData, &entry.Failure);
}

std::unique_ptr<TPreparedEntry> TBatchLookAhead::Take(int index, const std::string& path,
                                                      const TConversionSettings& settings) {
    if (FInFlight.empty() || FInFlight.front().Entry->Line != index) return nullptr;
    TJob job = PopFront();
    const TPreparedEntry& entry = *job.Entry;
    if (entry.Path != path || !entry.Usable || !(entry.Settings == settings)) return nullptr;
    if (IsMemberPath(path)) {
        const std::string archive = ArchivePart(path);
        FJournal.OpenSource(archive);
        // A member removed by an earlier entry, an archive rewritten since:
        // loading it now would not give what was read ahead.
        if (!(TFileStamp::Of(archive) == entry.Source) ||
            !(MemberStampOf(FJournal.Source(), MemberPart(path)) == entry.Member))
            return nullptr;
    } else if (!(TFileStamp::Of(path) == entry.Source)) {
        return nullptr;  // replaced or deleted by an earlier entry, or by someone else
    }
    return std::move(job.Entry);
}

void TBatchLookAhead::LineDeleted(int index) {
    for (auto it = FInFlight.begin(); it != FInFlight.end();) {
        if (it->Entry->Line == index) {
            it->Done.wait();
            it = FInFlight.erase(it);
            continue;
        }
        if (it->Entry->Line > index) --it->Entry->Line;
        ++it;
    }
    if (FNext > index) --FNext;
}

}  // namespace corvale
