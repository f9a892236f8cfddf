#include "app/OutputJournal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/UStrucZip.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"

namespace corvale {

namespace {

// A failure while the output archive was written, named after the archive.
class EOutputArchiveFailed : public Exception {
public:
    EOutputArchiveFailed(const Exception& cause, const std::string& archive)
        : Exception(cause.Message(), archive, cause.SystemError()) {}
};

// Files whose sync may still be under way while the run goes on: the next
// page's file waits for the one before the last, so a slow disk holds the
// run back rather than piling up temporary files.
constexpr int kFilesInFlight = 2;

// Gives an open file the modification time an archive member states (local time,
// as ZIP tools write it); a failure leaves the time of writing.
void SetModifiedTime(int handle, uint32_t dosTime) {
    std::tm local{};
    local.tm_year = int((dosTime >> 25) & 0x7F) + 80;
    local.tm_mon = int((dosTime >> 21) & 0x0F) - 1;
    local.tm_mday = int((dosTime >> 16) & 0x1F);
    local.tm_hour = int((dosTime >> 11) & 0x1F);
    local.tm_min = int((dosTime >> 5) & 0x3F);
    local.tm_sec = int(dosTime & 0x1F) * 2;
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    if (when == std::time_t(-1)) return;
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ::futimens(handle, times);
}

}  // namespace

// One background thread that syncs output files and gives them their names,
// and deletes the sources that wait for them, strictly in the order handed
// over. After a failure nothing more is done: the later files are dropped
// (their temporary files removed) and no later source goes.
class TOutputJournal::TBackground {
public:
    struct TFailure {
        std::exception_ptr Error;
        uint64_t Number = 0;  // of the output that failed
        // The entries of the files that failed or were dropped after it.
        std::vector<std::string> Dropped;
    };

    explicit TBackground(const std::function<void(const std::string&)>& beforeCommit)
        : FBeforeCommit(beforeCommit) {
        // Signals are the run's thread's business.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        FThread = std::thread([this] { Work(); });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    ~TBackground() {
        {
            std::lock_guard lock(FMutex);
            FQuit = true;
        }
        FChanged.notify_all();
        FThread.join();  // after the last task
    }

    // Hands over a written file to be synced and renamed; its number.
    uint64_t Commit(std::unique_ptr<TReplacingFile> file, const std::string& name, TSyncMode mode,
                    const std::string& entry) {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [&] { return FFiles < kFilesInFlight; });
        ++FFiles;
        FTasks.push_back(TTask{std::move(file), name, mode, entry, ++FNumber});
        FChanged.notify_all();
        return FNumber;
    }

    // A source file to delete once everything handed over before is done.
    void Delete(const std::string& path) {
        std::lock_guard lock(FMutex);
        FTasks.push_back(TTask{nullptr, path, TSyncMode::Nothing, std::string(), FNumber});
        FChanged.notify_all();
    }

    // Waits for every task; takes the failure, if there was one.
    std::optional<TFailure> Drain() {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [&] { return FTasks.empty(); });
        std::optional<TFailure> failure = std::move(FFailure);
        FFailure.reset();
        return failure;
    }

    void WaitFor(const std::string& path) {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [&] {
            for (const TTask& task : FTasks)
                if (task.Name == path) return false;
            return true;
        });
    }

    bool Failed() {
        std::lock_guard lock(FMutex);
        return FFailure.has_value();
    }

private:
    struct TTask {
        std::unique_ptr<TReplacingFile> File;  // null: Name is a source to delete
        std::string Name;
        TSyncMode Mode;
        std::string Entry;
        uint64_t Number;
    };

    void Work() {
        std::unique_lock lock(FMutex);
        for (;;) {
            FChanged.wait(lock, [&] { return FQuit || !FTasks.empty(); });
            if (FTasks.empty()) return;
            // Stays queued while it runs, so that WaitFor sees it; the deque
            // only grows at the back meanwhile, which keeps the reference.
            TTask& task = FTasks.front();
            const bool skip = FFailure.has_value();
            lock.unlock();
            std::exception_ptr error;
            if (!skip) {
                try {
                    if (task.File) {
                        if (FBeforeCommit) FBeforeCommit(task.Name);
                        task.File->Commit(task.Mode);
                    } else {
                        DeleteFile(task.Name);  // a failed deletion is ignored
                    }
                } catch (const EInOutError& e) {
                    // Failing to give the file its name is failing to create it.
                    error = std::make_exception_ptr(EFCreateError(task.Name, e.ErrorCode()));
                } catch (...) {
                    error = std::current_exception();
                }
            }
            const bool file = task.File != nullptr;
            task.File.reset();  // removes the temporary file unless it took its name
            lock.lock();
            if (error && !FFailure) FFailure = TFailure{error, task.Number, {}};
            if (file && FFailure) FFailure->Dropped.push_back(task.Entry);
            if (file) --FFiles;
            FTasks.pop_front();
            FChanged.notify_all();
        }
    }

    const std::function<void(const std::string&)>& FBeforeCommit;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<TTask> FTasks;
    int FFiles = 0;
    uint64_t FNumber = 0;
    bool FQuit = false;
    std::optional<TFailure> FFailure;
    std::thread FThread;
};

TOutputJournal::TOutputJournal(TArcZipKit& source, TArcZipKit& output) : FSource(source), FOutput(output) {}

TOutputJournal::~TOutputJournal() = default;

void TOutputJournal::Settle() {
    std::optional<TBackground::TFailure> failure;
    if (FBackground) failure = FBackground->Drain();
    // Taken first: removing a member may switch the source archive, which
    // settles again.
    const auto members = std::move(FMembersAfterSync);
    FMembersAfterSync.clear();
    for (const auto& [path, number] : members)
        if (!failure || number < failure->Number) Remove(path);
    if (!failure) return;
    FDropped = std::move(failure->Dropped);
    std::rethrow_exception(failure->Error);
}

void TOutputJournal::WaitForPath(const std::string& path) {
    // A member queued again finds itself removed, as it would have been at
    // once.
    for (const auto& member : FMembersAfterSync)
        if (member.first == path) return Settle();
    if (FBackground) FBackground->WaitFor(path);
}

template <class TWrite>
void TOutputJournal::WritingOutputArchive(TWrite&& write) {
    const std::string archive = FOutput.FileName();
    try {
        write();
    } catch (const EOutputArchiveFailed&) {
        throw;
    } catch (const Exception& e) {
        if (!NameOutputArchiveInFailures || archive.empty()) throw;
        throw EOutputArchiveFailed(e, archive);
    }
}

void TOutputJournal::OpenSource(const std::string& archive) {
    if (FSource.FileName() != archive) ReopenSource(archive);
}

void TOutputJournal::ReopenSource(const std::string& archive) {
    // The archive left is written now: the outputs of the members it
    // removes are in place first.
    Settle();
    if (FRunning) CommitOutput();
    FSource.SetFileName(archive);
}

void TOutputJournal::Write(const TOutputTarget& target, TEncodedImage& encoded, bool sourceGoes,
                           const std::string& entry) {
    // A failure of the background ends the run before anything else is
    // written.
    if (FBackground && FBackground->Failed()) Settle();
    FDropped.clear();
    if (!target.ArchivePath.empty()) {
        // Leaving an output archive writes it; its sources may go then.
        if (FOutput.FileName() != target.ArchivePath) {
            WritingOutputArchive([&] { FOutput.SetFileName(target.ArchivePath); });
            FUncommitted.clear();
            Release();
        }
        FUncommitted.push_back(entry);
        WritingOutputArchive(
            [&] { FOutput.StoreMember(target.StoredName + encoded.Extension, encoded.Data, encoded.DosTime); });
        // Storing writes the archive now and then.
        if (!FOutput.HasPendingChanges()) FUncommitted.clear();
        return;
    }
    if (!target.MemberFolder.empty()) {
        // Each missing folder between the target folder and the output file;
        // a failure shows up when the file is written.
        for (size_t slash = target.Base.find('/', target.MemberFolder.size() + 1); slash != std::string::npos;
             slash = target.Base.find('/', slash + 1)) {
            const std::string folder = target.Base.substr(0, slash);
            if (!DirectoryExists(folder)) CreateDir(folder);
        }
    }
    // A file replaces an older one of its name only once it is complete.
    // Failing to make the file or to give it its name (a folder of that
    // name) is failing to create it.
    const std::string name = target.Base + encoded.Extension;
    // A folder of that name would refuse it only in the background, after
    // the run moved on.
    if (DirectoryExists(name)) throw EFCreateError(name, EISDIR);
    std::unique_ptr<TReplacingFile> file;
    try {
        file = std::make_unique<TReplacingFile>(name);
    } catch (const EInOutError& e) {
        throw EFCreateError(name, e.ErrorCode());
    }
    encoded.Data.SaveToStream(file->Stream());
    // Stamped before its rename, which keeps the time.
    if (encoded.DosTime != 0) SetModifiedTime(file->Stream().Handle(), encoded.DosTime);
    if (!FBackground) FBackground = std::make_unique<TBackground>(BeforeCommit);
    FLastFile = FBackground->Commit(std::move(file), name, sourceGoes ? TSyncMode::FileAndFolder : TSyncMode::File,
                                    entry);
}

void TOutputJournal::SourceGoes(const std::string& path, const TOutputTarget& target) {
    if (target.ArchivePath.empty()) {
        // Once its output file and folder are synced.
        if (IsMemberPath(path))
            FMembersAfterSync.emplace_back(path, FLastFile);
        else
            FBackground->Delete(path);
        return;
    }
    FWaiting.push_back(path);
    Release();  // when storing it wrote the archive
}

void TOutputJournal::Remove(const std::string& path) {
    if (IsMemberPath(path)) {
        // Reaches the archive file when the source archive moves on or is
        // closed.
        OpenSource(ArchivePart(path));
        FSource.RemoveMember(MemberPart(path));
    } else {
        DeleteFile(path);  // a failed deletion is ignored
    }
}

void TOutputJournal::Release() {
    if (FOutput.HasPendingChanges() || FWaiting.empty()) return;
    // Taken first: removing a member may switch the source archive, which
    // commits the output archive and comes back here.
    const std::vector<std::string> sources = std::move(FWaiting);
    FWaiting.clear();
    for (const std::string& path : sources) Remove(path);
}

void TOutputJournal::CommitOutput() {
    // A file that failed does not keep the archive's members from the disk.
    std::exception_ptr failed;
    try {
        Settle();
    } catch (...) {
        failed = std::current_exception();
    }
    if (FOutput.HasPendingChanges()) WritingOutputArchive([&] { FOutput.CommitChanges(); });
    FUncommitted.clear();
    Release();
    if (failed) std::rethrow_exception(failed);
}

void TOutputJournal::Close() {
    Settle();
    WritingOutputArchive([&] { FOutput.CloseCurrentArchive(); });
    FUncommitted.clear();
    Release();
    FSource.CloseCurrentArchive();
}

void TOutputJournal::CommitAll() {
    CommitOutput();
    if (FSource.HasPendingChanges()) FSource.CommitChanges();
}

}  // namespace corvale
