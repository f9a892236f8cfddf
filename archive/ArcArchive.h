// The archive object behind the component: its members, the member list with
// its name hash, its state and the notifications it sends to its component.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/ArcErrors.h"
#include "platform/Classes.h"

namespace corvale {

enum class ArchiveState { Unusable = 0, Ready = 1, Busy = 2 };

enum class PendingChange { Unchanged, AddFile, Delete, RefreshFile, Rename, ReplaceFile, AddStream };

// What an archive operation was doing, for failure and confirmation reports.
enum class TArcProcessType { ptAdd, ptDelete, ptExtract, ptFreshen, ptMove, ptReplace, ptFoundUnhandled };

// The kind of exception behind a reported failure.
enum class TArcErrorClass { ecArcError, ecInOutError, ecFilerError, ecFileCreateError, ecFileOpenError, ecOther };

enum class TArcStoreOption { soStripDrive, soStripPath, soRemoveDots, soRecurse, soFreshen, soReplace };
enum class TArcExtractOption { eoCreateDirs, eoRestorePath };

// A small set of enumeration values.
template <typename E>
class TArcSet {
public:
    TArcSet() = default;
    TArcSet(std::initializer_list<E> items) {
        for (E e : items) Include(e);
    }
    bool Contains(E e) const { return (FBits >> unsigned(e)) & 1u; }
    void Include(E e) { FBits |= 1u << unsigned(e); }
    void Exclude(E e) { FBits &= ~(1u << unsigned(e)); }
    bool Empty() const { return FBits == 0; }
    bool operator==(const TArcSet&) const = default;

private:
    uint32_t FBits = 0;
};
using TArcStoreOptions = TArcSet<TArcStoreOption>;
using TArcExtractOptions = TArcSet<TArcExtractOption>;

// ELF hash of the name with ASCII letters upper-cased, modulo the bucket count.
constexpr int ArcHashBuckets = 1021;
int NameHash(const std::string& name);
// Name equality of the member list: ASCII letters compared without regard to
// case, every other byte exactly.
bool SameName(const std::string& a, const std::string& b);

class TArcArchiveList;

// One member of an archive.
class TArcArchiveItem {
public:
    virtual ~TArcArchiveItem() = default;

    virtual uint64_t CompressedSize() const = 0;
    virtual uint32_t CRC32() const = 0;
    virtual uint32_t ExternalFileAttributes() const = 0;
    virtual std::string FileName() const = 0;  // the presented name
    virtual bool IsEncrypted() const = 0;
    virtual uint16_t LastModFileDate() const = 0;
    virtual uint16_t LastModFileTime() const = 0;
    virtual uint64_t UncompressedSize() const = 0;
    virtual void SetCompressedSize(uint64_t value) = 0;
    virtual void SetCRC32(uint32_t value) = 0;
    virtual void SetExternalFileAttributes(uint32_t value) = 0;
    virtual void SetFileName(const std::string& value) = 0;
    virtual void SetIsEncrypted(bool value) = 0;
    virtual void SetLastModFileDate(uint16_t value) = 0;
    virtual void SetLastModFileTime(uint16_t value) = 0;
    virtual void SetUncompressedSize(uint64_t value) = 0;

    PendingChange Action = PendingChange::Unchanged;
    bool Tagged = false;
    std::string DiskFileName;  // the name on disk for file-based operations

private:
    friend class TArcArchiveList;
    TArcArchiveItem* FNextItem = nullptr;  // next member of the same hash bucket
    int FIndex = -1;                       // its position in the list
};

// Members in order, with a hash table of chains threaded through them; a new
// member goes to the head of its chain, so lookups find the newest first.
class TArcArchiveList {
public:
    TArcArchiveList();
    TArcArchiveList(const TArcArchiveList&) = delete;
    TArcArchiveList& operator=(const TArcArchiveList&) = delete;

    int Count() const { return int(FItems.size()); }
    TArcArchiveItem* Items(int index) const { return FItems[size_t(index)].get(); }
    int Add(std::unique_ptr<TArcArchiveItem> item);
    // Position of the first member of the name's chain that has that name; -1.
    int Find(const std::string& name) const;
    // The member of that name earliest in the list that is not marked for
    // deletion; nullptr when there is none.
    TArcArchiveItem* FindKept(const std::string& name) const;
    // Removes and frees the member at index.
    void Delete(int index);
    void Clear();

private:
    std::vector<std::unique_ptr<TArcArchiveItem>> FItems;
    std::vector<TArcArchiveItem*> FHeads;
};

// The archive object's recursive lock.
class TArcPadLock {
public:
    void Lock() { FMutex.lock(); }
    void Unlock() { FMutex.unlock(); }

private:
    std::recursive_mutex FMutex;
};

class TArcArchive;

// Notifications an archive object sends; the component connects them.
using TArcProcessItemFailureEvent =
    std::function<void(TArcArchive&, TArcArchiveItem*, TArcProcessType, TArcErrorClass, int errorCode)>;
using TArcConfirmProcessItemEvent = std::function<void(TArcArchive&, TArcArchiveItem*, TArcProcessType, bool& confirm)>;
using TArcConfirmSaveEvent = std::function<void(TArcArchive&, bool& confirm)>;
using TArcArchiveEvent = std::function<void(TArcArchive&)>;
using TArcArchiveProgressEvent = std::function<void(TArcArchive&, int progress, bool& abort)>;
using TArcItemProgressEvent = std::function<void(TArcArchive&, TArcArchiveItem*, int progress, bool& abort)>;
using TArcRequestImageEvent = std::function<void(TArcArchive&, int imageNumber, std::string& imageName, bool& abort)>;

class TArcArchive {
public:
    // Opens (or creates, with fmCreate) the file; the path must be a full path.
    TArcArchive(const std::string& fileName, TFileMode mode);
    virtual ~TArcArchive();
    TArcArchive(const TArcArchive&) = delete;
    TArcArchive& operator=(const TArcArchive&) = delete;

    // Format operations.
    virtual std::unique_ptr<TArcArchiveItem> CreateMember(const std::string& name) = 0;
    virtual void ExtractItemAt(int index, const std::string& fileName) = 0;
    virtual void ExtractItemToStreamAt(int index, TStream* stream) = 0;
    virtual void ReadDirectory() = 0;
    virtual void RebuildArchive() = 0;
    virtual void TestItemAt(int index) = 0;
    virtual std::string NormalizeStoredName(const std::string& name);
    // Compresses stream into the archive's store of pending member data, for
    // the next commit to write; raises when it cannot.
    virtual void StageStream(TArcArchiveItem& item, TStream& stream) = 0;

    // Reading the file's members: Busy, ReadDirectory, Ready, announce.
    void Load();
    // Writes pending changes; an archive without members is always written.
    void CommitChanges();

    // Extracts the named member into stream (commit first when it has a
    // pending change); failures are reported, not raised.
    void ExtractToStream(const std::string& name, TStream* stream);
    // Adds a member holding the whole stream and commits. dosStamp: the
    // member's MS-DOS date (high half) and time; 0 stamps it now.
    void StoreMember(const std::string& name, TStream& stream, uint32_t dosStamp = 0);
    // Adds a member holding the whole stream, compressed now and written by
    // the next commit. Raises when the data cannot be staged; the member is
    // then not added.
    void StageMember(const std::string& name, TStream& stream, uint32_t dosStamp = 0);
    // Bytes staged members add to the archive file (headers and data), and
    // the size of the archive file as last committed.
    int64_t PendingBytes() const { return FPendingBytes; }
    int64_t CommittedBytes() const;
    // Marks every member of that name for deletion.
    void RemoveMember(const std::string& name);

    int Count() const { return FItemList.Count(); }
    TArcArchiveItem* Items(int index) const { return FItemList.Items(index); }
    int FindItem(const std::string& name) const { return FItemList.Find(name); }

    ArchiveState Status() const { return FStatus; }
    bool IsDirty() const { return FIsDirty; }

    // Settings the component copies in.
    bool AutoSave = false;
    std::string BaseDirectory;
    std::string TempDirectory;
    TArcStoreOptions StoreOptions;
    TArcExtractOptions ExtractOptions;
    bool DOSMode = false;

    // Notifications, connected by the component.
    TArcProcessItemFailureEvent OnProcessItemFailure;
    TArcConfirmProcessItemEvent OnConfirmProcessItem;
    TArcConfirmSaveEvent OnConfirmSave;
    TArcArchiveEvent OnLoad;
    TArcArchiveEvent OnSave;
    TArcArchiveProgressEvent OnArchiveProgress;
    TArcArchiveProgressEvent OnArchiveSaveProgress;
    TArcItemProgressEvent OnArchiveItemProgress;
    TArcRequestImageEvent OnRequestImage;  // never raised: split archives are refused

protected:
    // Report helpers; an abort answer raises EArcUserAbort.
    void DoProcessItemFailure(TArcArchiveItem* item, TArcProcessType type, TArcErrorClass errorClass, int errorCode);
    void ReportFailure(TArcArchiveItem* item, TArcProcessType type, const Exception& e);
    bool DoConfirmProcessItem(TArcArchiveItem* item, TArcProcessType type);
    bool DoConfirmSave();
    void DoLoad();
    void DoSave();
    void DoArchiveProgress(int progress);
    void DoArchiveSaveProgress(int progress);
    void DoArchiveItemProgress(TArcArchiveItem* item, int progress);
    void CheckUsable() const;
    // The member a new member of that name is stored as: the new one, an
    // existing one whose data it replaces, or nullptr when it is refused.
    TArcArchiveItem* InsertTarget(const std::string& name, TArcArchiveItem* created);

    // Busy for the lifetime of a guard, back to Ready on exit only if still
    // Busy; the lock is held as long.
    class TBusyGuard {
    public:
        explicit TBusyGuard(TArcArchive& a) : FArchive(a) {
            FArchive.FPadLock.Lock();
            FArchive.FStatus = ArchiveState::Busy;
        }
        ~TBusyGuard() {
            if (FArchive.FStatus == ArchiveState::Busy) FArchive.FStatus = ArchiveState::Ready;
            FArchive.FPadLock.Unlock();
        }
        TBusyGuard(const TBusyGuard&) = delete;
        TBusyGuard& operator=(const TBusyGuard&) = delete;

    private:
        TArcArchive& FArchive;
    };

    std::string FArchiveName;
    std::unique_ptr<TStream> FStream;  // the archive file
    TArcArchiveList FItemList;
    ArchiveState FStatus = ArchiveState::Ready;
    bool FIsDirty = false;
    TStream* FInsertStream = nullptr;  // the stream being stored
    uint32_t FInsertStamp = 0;         // its date and time; 0: now
    int64_t FPendingBytes = 0;         // see PendingBytes
    TArcPadLock FPadLock;
};

}  // namespace corvale
