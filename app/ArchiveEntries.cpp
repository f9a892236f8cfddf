// ZIP archives in the queue and in the batch run: archives expand into their
// members, members load from their bytes, their output lands in a folder
// named after the archive, and archive output stores every converted image
// into a ".converted.zip" archive.
#include <string_view>

#include "app/FCorvale.h"
#include "app/UStrucZip.h"
#include "formats/ImageLimits.h"
#include "formats/ImageLoading.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"

namespace corvale {

const char* const STargetDirectoryFailed = "Failed to create target directory";

namespace {

const std::string ConvertedArchiveSuffix = ".converted.zip";

// The archive path without its ".zip": the folder a member's output lands in.
std::string TargetFolderOf(const std::string& memberPath) {
    const std::string archive = ArchivePart(memberPath);
    return archive.substr(0, archive.size() - 4);
}

// A member name as a relative path below its target folder: a leading '/',
// empty, "." and ".." components are dropped, as unzip tools do, so that no
// stored name can reach outside the folder.
std::string SafeMemberName(const std::string& name) {
    std::string safe;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string_view part(name.data() + start, end - start);
        if (!part.empty() && part != "." && part != "..") {
            if (!safe.empty()) safe += '/';
            safe += part;
        }
        start = end + 1;
    }
    return safe;
}

// A failure while the output archive was written, named after the archive,
// with the system's reason when the failure had one: the cause may name a
// temporary file the user never heard of.
class EOutputArchiveFailed : public Exception {
public:
    EOutputArchiveFailed(const Exception& cause, const std::string& archive)
        : Exception(cause.Message(), archive, cause.SystemError()) {}
};

}  // namespace

template <class TWrite>
void TForm1::WritingOutputArchive(TWrite&& write) {
    const std::string archive = OutputArchive->FileName();
    try {
        write();
    } catch (const EOutputArchiveFailed&) {
        throw;
    } catch (const Exception& e) {
        if (!SkipFailures || archive.empty()) throw;
        throw EOutputArchiveFailed(e, archive);
    }
}

bool TForm1::ExpandArchive(const std::string& path, std::vector<std::string>& members) {
    OpenSourceArchive(path);
    const int count = SourceArchive->MemberCount();
    members.reserve(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) members.push_back(SourceArchive->FileName() + "|" + SourceArchive->MemberName(k));
    return true;
}

bool TForm1::QueueMember(const std::string& path, TBitmap& work) {
    if (SourceArchive->FileName() != ArchivePart(path)) OpenSourceArchive(ArchivePart(path));
    const int m = SourceArchive->IndexOfMember(MemberPart(path));
    if (m < 0) {
        // The archive lacks it: nothing queued, and the command line says so.
        if (SkipFailures) throw Exception(SNoSuchMember);
        return true;
    }
    const std::string sizeText = std::to_string(SourceArchive->MemberSize(m)) + " bytes";
    AddQueueEntry(path, sizeText, DimensionTextOf(path, work));
    return true;
}

bool ExtractMemberData(TArcZipKit& kit, const std::string& member, TMemoryStream& stream, std::string* reason) {
    const int m = kit.IndexOfMember(member);
    if (m >= 0) {
        const TArcArchiveItem* item = kit.GetItem(m);
        if (item->UncompressedSize() > DecodedImageLimit(item->CompressedSize())) {
            if (reason) *reason = SMemberTooLarge;
            return false;
        }
    }
    kit.ExtractMember(member, &stream);
    return true;
}

TMemberStamp MemberStampOf(const TArcZipKit& kit, const std::string& member) {
    TMemberStamp stamp;
    const int m = kit.IndexOfMember(member);
    if (m < 0) return stamp;
    const TArcArchiveItem* item = kit.GetItem(m);
    stamp.Found = true;
    stamp.Pending = item->Action != PendingChange::Unchanged;
    stamp.Name = item->FileName();
    stamp.Crc = item->CRC32();
    stamp.CompressedSize = item->CompressedSize();
    stamp.UncompressedSize = item->UncompressedSize();
    if (const auto* zip = dynamic_cast<const TArcZipItem*>(item)) stamp.Offset = zip->Header().RelativeOffset;
    return stamp;
}

bool TForm1::LoadMemberImage(const std::string& path, TBitmap& work, const TLoadOptions& options,
                             std::string* reason, TLoadInfo* info) {
    // Consecutive members of one archive are read without reopening it.
    if (SourceArchive->FileName() != ArchivePart(path)) OpenSourceArchive(ArchivePart(path));
    // A member is extracted into memory: one declaring more than the limit of
    // decoded images allows for its compressed size is damaged or hostile,
    // and is not extracted at all.
    TMemoryStream stream;
    if (!ExtractMemberData(*SourceArchive, MemberPart(path), stream, reason)) return false;
    stream.SetPosition(0);
    return LoadImageFromStream(stream, work, options, reason, info);
}

TForm1::TOutputTarget TForm1::OutputTargetOf(const std::string& path) const {
    return OutputTargetOf(path, !Directory1->Checked());
}

TForm1::TOutputTarget TForm1::OutputTargetOf(const std::string& path, bool archiveOutput) {
    TOutputTarget target{path, "", "", ""};
    if (IsMemberPath(path)) {
        const std::string folder = TargetFolderOf(path);
        const std::string name = SafeMemberName(MemberPart(path));
        target.Base = folder + "/" + name;
        target.MemberFolder = folder;
        // The member's folders stay in its stored name, so members of
        // different folders do not collide.
        target.StoredName = name;
    } else {
        target.StoredName = NamePart(path);
    }
    if (archiveOutput) {
        if (IsMemberPath(path)) {
            target.ArchivePath = target.MemberFolder + ConvertedArchiveSuffix;
        } else {
            // All files of a folder go into one archive in it, named after it.
            const std::string folder = FolderPart(path);
            target.ArchivePath = folder + "/" + NamePart(folder) + ConvertedArchiveSuffix;
        }
    }
    return target;
}

bool TForm1::PrepareTarget(const std::string& path, const TConversionSettings& settings, TOutputTarget& target) {
    target = OutputTargetOf(path, settings.ArchiveOutput);
    // A member's folder is created whether or not the member loads, and in
    // archive output too.
    if (!target.MemberFolder.empty() && !DirectoryExists(target.MemberFolder) && !CreateDir(target.MemberFolder)) {
        // What was converted reaches the disk before the run ends.
        CommitOutput();
        Application().ShowMessage(STargetDirectoryFailed);
        return false;
    }
    return true;
}

void TForm1::MakeMemberFolders(const TOutputTarget& target) {
    if (target.MemberFolder.empty()) return;
    // Each missing folder between the target folder and the output file; a
    // failure shows up when the file is written.
    for (size_t slash = target.Base.find('/', target.MemberFolder.size() + 1); slash != std::string::npos;
         slash = target.Base.find('/', slash + 1)) {
        const std::string folder = target.Base.substr(0, slash);
        if (!DirectoryExists(folder)) CreateDir(folder);
    }
}

void TForm1::StoreOutput(const TOutputTarget& target, const std::string& extension, TStream& data) {
    // Leaving an output archive writes it; its sources may go then.
    if (OutputArchive->FileName() != target.ArchivePath) {
        WritingOutputArchive([&] { OutputArchive->SetFileName(target.ArchivePath); });
        FUncommitted.clear();
        ReleaseSources();
    }
    FUncommitted.push_back(FEndedAt);  // the entry under way
    WritingOutputArchive([&] { OutputArchive->StoreMember(target.StoredName + extension, data); });
    // Storing writes the archive now and then.
    if (!OutputArchive->HasPendingChanges()) FUncommitted.clear();
}

void TForm1::DeleteSource(const std::string& path) {
    if (IsMemberPath(path)) {
        // Reaches the archive file when SourceArchive moves on or is closed.
        if (SourceArchive->FileName() != ArchivePart(path)) OpenSourceArchive(ArchivePart(path));
        SourceArchive->RemoveMember(MemberPart(path));
    } else {
        DeleteFile(path);  // a failed deletion is ignored
    }
}

void TForm1::OpenSourceArchive(const std::string& archive) {
    // During a run the members of the archive left behind may still wait for
    // the output archive; written now, they are removed before the switch.
    if (FRunning) CommitOutput();
    SourceArchive->SetFileName(archive);
}

void TForm1::CommitOutput() {
    if (OutputArchive->HasPendingChanges()) WritingOutputArchive([&] { OutputArchive->CommitChanges(); });
    FUncommitted.clear();
    ReleaseSources();
}

void TForm1::ReleaseSources() {
    if (OutputArchive->HasPendingChanges() || FAwaitingOutput.empty()) return;
    // Taken first: removing a member may switch SourceArchive, which commits
    // the output archive and comes back here.
    const std::vector<std::string> sources = std::move(FAwaitingOutput);
    FAwaitingOutput.clear();
    for (const std::string& path : sources) DeleteSource(path);
}

void TForm1::CloseArchives() {
    // The output archive first: the source archive's removals wait for it.
    WritingOutputArchive([&] { OutputArchive->CloseCurrentArchive(); });
    ReleaseSources();
    SourceArchive->CloseCurrentArchive();
}

void TForm1::CommitArchives() {
    CommitOutput();
    if (SourceArchive->HasPendingChanges()) SourceArchive->CommitChanges();
}

}  // namespace corvale
