#include "app/OutputJournal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>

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

// Gives a file the modification time an archive member states (local time,
// as ZIP tools write it); a failure leaves the time of writing.
void SetModifiedTime(const std::string& path, uint32_t dosTime) {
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
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace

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
    if (FRunning) CommitOutput();
    FSource.SetFileName(archive);
}

void TOutputJournal::Write(const TOutputTarget& target, TEncodedImage& encoded, bool sourceGoes,
                           const std::string& entry) {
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
    std::unique_ptr<TReplacingFile> file;
    try {
        file = std::make_unique<TReplacingFile>(name);
    } catch (const EInOutError&) {
        throw EFCreateError(name);
    }
    encoded.Data.SaveToStream(file->Stream());
    try {
        file->Commit(sourceGoes ? TSyncMode::FileAndFolder : TSyncMode::File);
    } catch (const EInOutError&) {
        throw EFCreateError(name);
    }
    if (encoded.DosTime != 0) SetModifiedTime(name, encoded.DosTime);
}

void TOutputJournal::SourceGoes(const std::string& path, const TOutputTarget& target) {
    if (target.ArchivePath.empty()) {
        Remove(path);  // its output is on disk already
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
    if (FOutput.HasPendingChanges()) WritingOutputArchive([&] { FOutput.CommitChanges(); });
    FUncommitted.clear();
    Release();
}

void TOutputJournal::Close() {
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
