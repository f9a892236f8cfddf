// The ZIP archive component: settings, events and the member operations the
// program uses, forwarded to the archive object it opens for its FileName.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/ArcArchive.h"
#include "archive/ArcArchiveKind.h"
#include "archive/ArcZipArchive.h"

namespace corvale {

// Something that shows a percentage, linked to a component's progress.
class IArcProgressMeter {
public:
    virtual ~IArcProgressMeter() = default;
    virtual void DoProgress(int percent) = 0;
    virtual void Reset() = 0;
};

class TArcBaseBrowser;

// Published events; the sender is the component.
using TArcComponentEvent = std::function<void(TArcBaseBrowser&)>;
using TArcItemFailureEvent =
    std::function<void(TArcBaseBrowser&, TArcArchiveItem*, TArcProcessType, TArcErrorClass, int errorCode)>;
using TArcConfirmItemEvent = std::function<void(TArcBaseBrowser&, TArcArchiveItem*, TArcProcessType, bool& confirm)>;
using TArcConfirmEvent = std::function<void(TArcBaseBrowser&, bool& confirm)>;
using TArcConfirmOverwriteEvent = std::function<void(std::string& name, bool& confirm)>;
using TArcComponentProgressEvent = std::function<void(TArcBaseBrowser&, int progress, bool& abort)>;
using TArcComponentItemProgressEvent = std::function<void(TArcBaseBrowser&, TArcArchiveItem*, int progress, bool& abort)>;
using TArcComponentRequestImageEvent =
    std::function<void(TArcBaseBrowser&, int imageNumber, std::string& imageName, bool& abort)>;
using TArcComponentNeedPasswordEvent = std::function<void(TArcBaseBrowser&, std::string& newPassword)>;
using TArcComponentRequestDiskEvent = std::function<void(TArcBaseBrowser&, bool& abort)>;
using TArcComponentRequestNthDiskEvent = std::function<void(TArcBaseBrowser&, int disk, bool& abort)>;

class TArcBaseComponent {
public:
    virtual ~TArcBaseComponent() = default;
    std::string Version() const { return "1.0"; }
    bool Logging = false;  // no operation log is kept
    std::string LogFile;
};

// File name, archive object, member access and events.
class TArcBaseBrowser : public TArcBaseComponent {
public:
    TArcBaseBrowser() = default;
    // Frees the archive object without committing its pending changes.
    ~TArcBaseBrowser() override;
    TArcBaseBrowser(const TArcBaseBrowser&) = delete;
    TArcBaseBrowser& operator=(const TArcBaseBrowser&) = delete;

    const std::string& FileName() const { return FFileName; }
    // Commits and closes the current archive, then opens, creates or (for
    // "") leaves closed the named one.
    virtual void SetFileName(const std::string& value) = 0;

    int MemberCount() const;
    // Member index of the ordered list; raises EArcNoArchive without archive.
    virtual TArcArchiveItem* GetItem(int index) const;
    std::string MemberName(int index) const;
    int32_t MemberSize(int index) const;
    int IndexOfMember(const std::string& name) const;
    void CloseCurrentArchive();

    TArcArchive* Archive() const { return FArchive.get(); }
    ArchiveKind ArchiveType() const { return FArchiveType; }

    std::string BaseDirectory;
    IArcProgressMeter* ArchiveProgressMeter = nullptr;
    IArcProgressMeter* ItemProgressMeter = nullptr;

    TArcComponentProgressEvent OnArchiveProgress;
    TArcComponentItemProgressEvent OnArchiveItemProgress;
    TArcComponentEvent OnChange;
    TArcConfirmItemEvent OnConfirmProcessItem;
    TArcComponentEvent OnLoad;
    TArcItemFailureEvent OnProcessItemFailure;
    // Part of the component's published events but never raised: archives
    // split over several files or disks are refused, not read or written.
    TArcComponentRequestImageEvent OnRequestImage;

protected:
    // Copies the settings into a new archive object and connects its
    // notifications to the dispatchers.
    virtual void InitArchive();
    void DoChange();
    void CheckArchive() const;

    std::string FFileName;
    std::unique_ptr<TArcArchive> FArchive;
    ArchiveKind FArchiveType = ArchiveKind::Unrecognized;
};

// Password and disk requests of the ZIP format.
class TArcCustomZipBrowser : public TArcBaseBrowser {
public:
    std::string Password;
    uint8_t PasswordRetries = 3;
    TArcComponentNeedPasswordEvent OnNeedPassword;
    // Published but never raised, like OnRequestImage: no disk of a split
    // archive is ever asked for.
    TArcComponentRequestDiskEvent OnRequestBlankDisk;
    TArcComponentRequestDiskEvent OnRequestLastDisk;
    TArcComponentRequestNthDiskEvent OnRequestNthDisk;

protected:
    void InitArchive() override;
};

// When StoreMember writes the archive file.
enum class TArcCommitMode {
    cmEveryStore,  // before it returns, every time
    // Members are compressed at once and held; the archive is written when
    // their bytes reach the size of the archive file as last written, so
    // filling an archive rewrites it a logarithmic number of times and copies
    // less than twice its final size. The owner commits the rest
    // (CommitChanges, FileName, CloseCurrentArchive).
    cmWhenPendingDoubles,
};

// Adding, removing, committing.
class TArcCustomZipper : public TArcCustomZipBrowser {
public:
    void SetFileName(const std::string& value) override;

    // Adds a member holding the whole stream; when the archive is written
    // depends on CommitMode. dosStamp: its MS-DOS date and time, 0 for now.
    void StoreMember(const std::string& name, TStream& stream, uint32_t dosStamp = 0);
    // Writes the pending changes of the open archive, which stays open.
    void CommitChanges();
    bool HasPendingChanges() const { return FArchive && FArchive->IsDirty(); }
    // Marks every member of that name for deletion.
    void RemoveMember(const std::string& name);

    bool AutoSave = false;
    TArcZipSupportedMethod CompressionMethodToUse = TArcZipSupportedMethod::smBestMethod;
    TArcZipDeflationOption DeflationOption = TArcZipDeflationOption::doNormal;
    bool DOSMode = false;
    TArcStoreOptions StoreOptions{TArcStoreOption::soStripDrive, TArcStoreOption::soRemoveDots};
    std::string TempDirectory;
    int SpanningThreshold = 0;
    TArcCommitMode CommitMode = TArcCommitMode::cmEveryStore;
    TArcDosClock Clock = DosDateTimeNow;
    IArcProgressMeter* ArchiveSaveProgressMeter = nullptr;

    TArcComponentProgressEvent OnArchiveSaveProgress;
    TArcConfirmEvent OnConfirmSave;
    TArcComponentEvent OnSave;

protected:
    void InitArchive() override;
};

// Extraction.
class TArcCustomZipKit : public TArcCustomZipper {
public:
    // Decompresses the named member into stream from its position; nothing
    // is written when the archive has no such member, and extraction
    // failures are reported to OnProcessItemFailure, not raised.
    void ExtractMember(const std::string& name, TStream* stream);

    TArcExtractOptions ExtractOptions;
    // Published but never raised: members are extracted into streams only,
    // never over a file.
    TArcConfirmOverwriteEvent OnConfirmOverwrite;

protected:
    void InitArchive() override;
};

class TArcZipKit : public TArcCustomZipKit {};

}  // namespace corvale
