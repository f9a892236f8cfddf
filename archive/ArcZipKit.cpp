/*
 * Connects the component's settings and events to the archive object held in FArchive, and
 * forwards member operations to it. SetFileName drives the life cycle: it commits and drops the
 * current object, opens or creates the next, then runs InitArchive and, for an existing file,
 * Load. The InitArchive overrides chain from the base class down, each level adding its own
 * settings and handlers. Settings are copied at that moment, so changing such a field later does
 * not reach an archive already open, while event handlers and progress meters are looked up at
 * each call.
 */
#include "archive/ArcZipKit.h"

#include "platform/Files.h"

namespace corvale {

// ---- TArcBaseBrowser -----------------------------------------------------------

TArcBaseBrowser::~TArcBaseBrowser() = default;

// Stricter than the null test in GetItem: an archive that is attached but Unusable is refused too,
// before a store, removal or extraction starts.
void TArcBaseBrowser::CheckArchive() const {
    if (!FArchive || FArchive->Status() == ArchiveState::Unusable) throw EArcNoArchive();
}

int TArcBaseBrowser::MemberCount() const { return FArchive ? FArchive->Count() : 0; }

// Valid indexes run from 0 to Count() - 1: with 3 members, both -1 and 3 raise. MemberName and
// MemberSize come through here and so raise the same exceptions.
TArcArchiveItem* TArcBaseBrowser::GetItem(int index) const {
    if (!FArchive) throw EArcNoArchive();
    if (index < 0 || index >= FArchive->Count()) throw Exception(Format(SListIndexError, index));
    return FArchive->Items(index);
}

std::string TArcBaseBrowser::MemberName(int index) const { return GetItem(index)->FileName(); }

int32_t TArcBaseBrowser::MemberSize(int index) const { return int32_t(GetItem(index)->UncompressedSize()); }

// Without an archive this answers -1 instead of raising, unlike GetItem.
int TArcBaseBrowser::IndexOfMember(const std::string& name) const { return FArchive ? FArchive->FindItem(name) : -1; }

// Closing goes through SetFileName, so pending changes are committed first, and a failed commit
// leaves the archive open. With no file name set, nothing happens and OnChange is not raised.
void TArcBaseBrowser::CloseCurrentArchive() {
    if (!FFileName.empty()) SetFileName("");
}

void TArcBaseBrowser::DoChange() {
    if (OnChange) OnChange(*this);
}

void TArcBaseBrowser::InitArchive() {
    // The handlers below capture this, so the archive object must not outlive the component;
    // FArchive owns it, and the component cannot be copied.
    TArcArchive& a = *FArchive;
    a.BaseDirectory = BaseDirectory;
    a.OnProcessItemFailure = [this](TArcArchive&, TArcArchiveItem* item, TArcProcessType type, TArcErrorClass ec,
                                    int code) {
        if (OnProcessItemFailure) OnProcessItemFailure(*this, item, type, ec, code);
    };
    a.OnConfirmProcessItem = [this](TArcArchive&, TArcArchiveItem* item, TArcProcessType type, bool& confirm) {
        if (OnConfirmProcessItem) OnConfirmProcessItem(*this, item, type, confirm);
    };
    a.OnLoad = [this](TArcArchive&) {
        if (OnLoad) OnLoad(*this);
    };
    // The meter is updated before the handler runs. The handler receives the archive's own abort
    // flag by reference, so setting it there reaches the archive.
    a.OnArchiveProgress = [this](TArcArchive&, int progress, bool& abort) {
        if (ArchiveProgressMeter) ArchiveProgressMeter->DoProgress(progress);
        if (OnArchiveProgress) OnArchiveProgress(*this, progress, abort);
    };
    a.OnArchiveItemProgress = [this](TArcArchive&, TArcArchiveItem* item, int progress, bool& abort) {
        if (ItemProgressMeter) ItemProgressMeter->DoProgress(progress);
        if (OnArchiveItemProgress) OnArchiveItemProgress(*this, item, progress, abort);
    };
    a.OnRequestImage = [this](TArcArchive&, int number, std::string& name, bool& abort) {
        if (OnRequestImage) OnRequestImage(*this, number, name, abort);
    };
}

// ---- TArcCustomZipBrowser ------------------------------------------------------

void TArcCustomZipBrowser::InitArchive() {
    TArcBaseBrowser::InitArchive();
    auto* zip = dynamic_cast<TArcZipArchive*>(FArchive.get());
    if (!zip) return;
    zip->Password = Password;
    zip->PasswordRetries = PasswordRetries;
    // The password is passed by reference: what the handler assigns goes back to the archive, and
    // with no handler it stays as it was.
    zip->OnNeedPassword = [this](TArcArchive&, std::string& password) {
        if (OnNeedPassword) OnNeedPassword(*this, password);
    };
    zip->OnRequestBlankDisk = [this](TArcArchive&, bool& abort) {
        if (OnRequestBlankDisk) OnRequestBlankDisk(*this, abort);
    };
    zip->OnRequestLastDisk = [this](TArcArchive&, bool& abort) {
        if (OnRequestLastDisk) OnRequestLastDisk(*this, abort);
    };
    zip->OnRequestNthDisk = [this](TArcArchive&, int disk, bool& abort) {
        if (OnRequestNthDisk) OnRequestNthDisk(*this, disk, abort);
    };
}

// ---- TArcCustomZipper ----------------------------------------------------------

void TArcCustomZipper::InitArchive() {
    TArcCustomZipBrowser::InitArchive();
    TArcArchive& a = *FArchive;
    a.AutoSave = AutoSave;
    a.DOSMode = DOSMode;
    a.StoreOptions = StoreOptions;
    a.TempDirectory = TempDirectory;
    if (auto* zip = dynamic_cast<TArcZipArchive*>(FArchive.get())) {
        zip->CompressionMethodToUse = CompressionMethodToUse;
        zip->DeflationOption = DeflationOption;
        zip->SpanningThreshold = SpanningThreshold;
        zip->Clock = Clock;
    }
    a.OnConfirmSave = [this](TArcArchive&, bool& confirm) {
        if (OnConfirmSave) OnConfirmSave(*this, confirm);
    };
    a.OnSave = [this](TArcArchive&) {
        if (OnSave) OnSave(*this);
    };
    a.OnArchiveSaveProgress = [this](TArcArchive&, int progress, bool& abort) {
        if (ArchiveSaveProgressMeter) ArchiveSaveProgressMeter->DoProgress(progress);
        if (OnArchiveSaveProgress) OnArchiveSaveProgress(*this, progress, abort);
    };
}

void TArcCustomZipper::SetFileName(const std::string& value) {
    // A failed commit keeps the previous archive attached with its changes,
    // under its own name, so that a later assignment commits it again.
    if (FArchive) FArchive->CommitChanges();
    // Written, or never to be: no longer a file a signal should take away.
    if (!FFileName.empty()) ForgetTemporaryFile(FFileName);
    FFileName = value;
    FArchive.reset();

    ArchiveKind kind = ArchiveKind::Unrecognized;
    if (!value.empty()) {
        // A file that does not exist yet must be detected as plain Zip; the spanned and
        // self-extracting kinds are accepted only for existing files.
        kind = DetectArchiveKind(value);
        const bool exists = FileExists(value);
        const bool zipKind = exists ? (kind == ArchiveKind::Zip || kind == ArchiveKind::SpannedZip ||
                                       kind == ArchiveKind::SelfExtractingZip)
                                    : kind == ArchiveKind::Zip;
        // Tar and gzip archives would need archive objects of their own, and
        // this program never opens any.
        if (!zipKind) throw EArcUnhandledType();
        FArchive = std::make_unique<TArcZipArchive>(value, exists ? TFileMode::fmOpenRead : TFileMode::fmCreate);
        // A new archive is an empty file until its first commit: a process
        // ended at once by a signal removes it rather than leave it so.
        if (!exists) RememberTemporaryFile(value);
        // Must come before Load, so that the password, base directory and OnLoad handler are in
        // place while the directory is read.
        InitArchive();
        if (exists) FArchive->Load();
    }
    FArchiveType = kind;
    DoChange();
}

void TArcCustomZipper::StoreMember(const std::string& name, TStream& stream, uint32_t dosStamp) {
    CheckArchive();
    if (CommitMode == TArcCommitMode::cmEveryStore) {
        FArchive->StoreMember(name, stream, dosStamp);
    } else {
        FArchive->StageMember(name, stream, dosStamp);
        // With 1000 bytes committed, staging 600 writes nothing; 400 more makes 1000 >= 1000 and
        // commits. The IsDirty test prevents a commit with nothing changed when both counts are 0.
        if (FArchive->IsDirty() && FArchive->PendingBytes() >= FArchive->CommittedBytes()) FArchive->CommitChanges();
    }
    DoChange();
}

void TArcCustomZipper::CommitChanges() {
    if (FArchive) FArchive->CommitChanges();
}

// Does not consult CommitMode or start a commit itself, unlike StoreMember.
void TArcCustomZipper::RemoveMember(const std::string& name) {
    CheckArchive();
    FArchive->RemoveMember(name);
    DoChange();
}

// ---- TArcCustomZipKit ----------------------------------------------------------

void TArcCustomZipKit::InitArchive() {
    TArcCustomZipper::InitArchive();
    FArchive->ExtractOptions = ExtractOptions;
}

void TArcCustomZipKit::ExtractMember(const std::string& name, TStream* stream) {
    CheckArchive();
    FArchive->ExtractToStream(name, stream);
}

}  // namespace corvale
