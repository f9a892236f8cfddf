/*
 * Runs the format-independent side of an archive: a member list with a name hash, and the
 * operations that load, extract, add, remove and commit. Changes are marked through Action and
 * FIsDirty until CommitChanges calls RebuildArchive, which the format class supplies along with
 * directory reading and compression. InsertTarget settles name clashes for both ways of adding,
 * StoreMember and StageMember. Operations hold a TBusyGuard, and they nest (StoreMember calls
 * CommitChanges), so the lock has to be recursive. After a failed Load the archive is Unusable:
 * extracting, adding and removing then raise, while a commit returns without writing.
 */
#include "archive/ArcArchive.h"

#include <algorithm>

#include "archive/ArcSpanStream.h"

namespace corvale {

// ---- names -------------------------------------------------------------------

namespace {
inline uint8_t UpperAscii(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }
}  // namespace

// Letters are folded before hashing, so "ab" and "AB" share a bucket: 65, then 65 * 16 + 66 =
// 1106, and 1106 % 1021 = 85.
int NameHash(const std::string& name) {
    uint32_t h = 0;
    for (char ch : name) {
        h = (h << 4) + UpperAscii(static_cast<uint8_t>(ch));
        uint32_t g = h & 0xF0000000u;
        // The top four bits are mixed back in lower down and then cleared, which keeps h below
        // 2^28 so that the next shift loses nothing.
        if (g != 0) h ^= g >> 24;
        h &= ~g;
    }
    return int(h % ArcHashBuckets);
}

// Must fold exactly the letters NameHash folds; otherwise two equal names could sit in different
// chains and never be compared.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(static_cast<uint8_t>(a[i])) != UpperAscii(static_cast<uint8_t>(b[i]))) return false;
    return true;
}

// ---- TArcArchiveList ---------------------------------------------------------

TArcArchiveList::TArcArchiveList() : FHeads(ArcHashBuckets, nullptr) {}

// Takes ownership and returns the new position. The chain is picked from the name at this moment,
// so a listed member's name must keep its hash or Find and Delete will look in the wrong chain.
int TArcArchiveList::Add(std::unique_ptr<TArcArchiveItem> item) {
    TArcArchiveItem*& head = FHeads[size_t(NameHash(item->FileName()))];
    item->FNextItem = head;
    head = item.get();
    // Count() is still the old size here, which is the position push_back is about to fill.
    item->FIndex = Count();
    FItems.push_back(std::move(item));
    return Count() - 1;
}

int TArcArchiveList::Find(const std::string& name) const {
    for (TArcArchiveItem* p = FHeads[size_t(NameHash(name))]; p; p = p->FNextItem) {
        // Each member knows its position: looking it up in the list would make
        // finding every member of a large archive quadratic.
        if (SameName(p->FileName(), name)) return p->FIndex;
    }
    return -1;
}

// The chain runs from newest to oldest, so the walk cannot stop at the first match. With the same
// name at positions 2 and 5, it meets 5 first and then replaces it with 2, whereas Find would
// return 5.
TArcArchiveItem* TArcArchiveList::FindKept(const std::string& name) const {
    TArcArchiveItem* found = nullptr;
    for (TArcArchiveItem* p = FHeads[size_t(NameHash(name))]; p; p = p->FNextItem)
        if (p->Action != PendingChange::Delete && (!found || p->FIndex < found->FIndex) &&
            SameName(p->FileName(), name))
            found = p;
    return found;
}

void TArcArchiveList::Delete(int index) {
    TArcArchiveItem* item = FItems[size_t(index)].get();
    // The walk goes over the links rather than the members, so unlinking the head of a chain needs
    // no special case. It has to come before the erase, which frees the member the chain still
    // points to.
    for (TArcArchiveItem** link = &FHeads[size_t(NameHash(item->FileName()))]; *link; link = &(*link)->FNextItem) {
        if (*link == item) {
            *link = item->FNextItem;
            break;
        }
    }
    FItems.erase(FItems.begin() + index);
    // Find returns FIndex as it stands, so every later member moves down by one: after deleting 1
    // of 4, the members at 2 and 3 become 1 and 2.
    for (size_t i = size_t(index); i < FItems.size(); ++i) FItems[i]->FIndex = int(i);
}

void TArcArchiveList::Clear() {
    // The chains hold plain pointers into FItems, so the heads must be emptied together with it.
    FItems.clear();
    std::fill(FHeads.begin(), FHeads.end(), nullptr);
}

// ---- TArcArchive -------------------------------------------------------------

TArcArchive::TArcArchive(const std::string& fileName, TFileMode mode) : FArchiveName(fileName) {
    // This system's full path is an absolute one.
    if (fileName.empty() || fileName[0] != '/') throw EArcFullPathRequired();
    FStream = std::make_unique<TArcSpanStream>(fileName, mode);
}

TArcArchive::~TArcArchive() = default;

std::string TArcArchive::NormalizeStoredName(const std::string& name) { return name; }

void TArcArchive::CheckUsable() const {
    if (FStatus == ArchiveState::Unusable) throw EArcNoArchive();
}

void TArcArchive::Load() {
    TBusyGuard busy(*this);
    try {
        ReadDirectory();
    } catch (...) {
        // A directory not read whole must never be written back: that would
        // drop the members not read.
        FStatus = ArchiveState::Unusable;
        throw;
    }
    // Set before the notification, so an OnLoad handler already sees a Ready archive, though the
    // lock is still held.
    FStatus = ArchiveState::Ready;
    DoLoad();
}

void TArcArchive::CommitChanges() {
    if (FStatus == ArchiveState::Unusable) return;
    // A clean archive is still written when it has no members, which is how a newly created one
    // gets its file contents.
    if (!FIsDirty && Count() > 0) return;
    TBusyGuard busy(*this);
    // A refused save leaves FIsDirty set, so the changes stay pending for a later commit.
    if (!DoConfirmSave()) return;
    RebuildArchive();
    FIsDirty = false;
    DoSave();
}

void TArcArchive::ExtractToStream(const std::string& name, TStream* stream) {
    CheckUsable();
    int i = FindItem(name);
    if (i < 0) return;
    // A pending member is committed first, so that what is extracted comes from the written
    // archive. The rebuild may move or drop members, hence the second lookup.
    if (Items(i)->Action != PendingChange::Unchanged) {
        CommitChanges();
        i = FindItem(name);
        if (i < 0) return;
    }
    TBusyGuard busy(*this);
    TArcArchiveItem* item = Items(i);
    if (!DoConfirmProcessItem(item, TArcProcessType::ptExtract)) return;
    try {
        // Only an Exception from the extraction itself is turned into a report; one raised by the
        // commit above reaches the caller.
        ExtractItemToStreamAt(i, stream);
    } catch (const Exception& e) {
        ReportFailure(item, TArcProcessType::ptExtract, e);
    }
}

TArcArchiveItem* TArcArchive::InsertTarget(const std::string& name, TArcArchiveItem* created) {
    // A member of that name that is not being deleted blocks the new one,
    // unless the options ask for its data to be replaced.
    // Through the name's hash chain: a scan of the list would make filling
    // an archive quadratic in its member count.
    TArcArchiveItem* existing = FItemList.FindKept(name);
    TArcArchiveItem* item = created;
    if (existing) {
        if (!StoreOptions.Contains(TArcStoreOption::soFreshen) && !StoreOptions.Contains(TArcStoreOption::soReplace)) {
            // The report passes the rejected new item, which is not in the list and is freed once
            // the caller returns, so a handler must not keep the pointer.
            DoProcessItemFailure(created, TArcProcessType::ptAdd, TArcErrorClass::ecArcError, ArcErrDuplicateName);
            return nullptr;
        }
        item = existing;
    }
    if (!DoConfirmProcessItem(item, TArcProcessType::ptAdd)) return nullptr;
    return item;
}

int64_t TArcArchive::CommittedBytes() const { return FStream ? FStream->Size() : 0; }

void TArcArchive::StoreMember(const std::string& name, TStream& stream, uint32_t dosStamp) {
    CheckUsable();
    stream.SetPosition(0);
    std::unique_ptr<TArcArchiveItem> created = CreateMember(name);
    TArcArchiveItem* item = InsertTarget(name, created.get());
    if (!item) return;
    // When an existing member is reused, created is never listed and is freed on return; only its
    // name was needed for the checks.
    const bool existing = item != created.get();

    TBusyGuard busy(*this);
    const bool wasDirty = FIsDirty;
    const PendingChange previousAction = item->Action;
    // The pointer is borrowed from the caller and valid for this call only, so it is cleared on
    // both the normal and the failing path.
    FInsertStream = &stream;
    FInsertStamp = dosStamp;
    item->Action = PendingChange::AddStream;
    if (!existing) FItemList.Add(std::move(created));
    FIsDirty = true;
    try {
        CommitChanges();
    } catch (...) {
        // The caller's stream cannot be compressed later: forget the member.
        FInsertStream = nullptr;
        FInsertStamp = 0;
        // The member is searched for by address, since its position is not known here. A new one
        // is removed again, while an existing one gets back the action it had.
        for (int i = Count() - 1; i >= 0; --i)
            if (Items(i) == item) {
                if (existing)
                    item->Action = previousAction;
                else
                    FItemList.Delete(i);
                break;
            }
        // Restores the earlier value instead of false, because other changes may have been pending
        // before this call.
        FIsDirty = wasDirty;
        throw;
    }
    FInsertStream = nullptr;
    FInsertStamp = 0;
}

void TArcArchive::StageMember(const std::string& name, TStream& stream, uint32_t dosStamp) {
    CheckUsable();
    stream.SetPosition(0);
    std::unique_ptr<TArcArchiveItem> created = CreateMember(name);
    TArcArchiveItem* item = InsertTarget(name, created.get());
    if (!item) return;

    TBusyGuard busy(*this);
    // Compressed before the member joins the list, so a failure leaves the
    // archive as it was.
    FInsertStamp = dosStamp;
    try {
        StageStream(*item, stream);
    } catch (...) {
        FInsertStamp = 0;
        throw;
    }
    FInsertStamp = 0;
    item->Action = PendingChange::AddStream;
    // Ownership moves to the list only for a new member; an existing one is already there and just
    // takes the staged data.
    if (item == created.get()) FItemList.Add(std::move(created));
    FIsDirty = true;
}

void TArcArchive::RemoveMember(const std::string& name) {
    CheckUsable();
    if (Count() == 0) return;
    bool restart = true;
    // Each commit can change the list under the loop, so the scan starts over from the end after
    // one. Members already marked Delete are skipped on the new pass.
    while (restart) {
        restart = false;
        for (int i = Count() - 1; i >= 0; --i) {
            TArcArchiveItem* item = Items(i);
            if (item->Action == PendingChange::Delete || !SameName(item->FileName(), name)) continue;
            if (item->Action != PendingChange::Unchanged) {
                CommitChanges();
                restart = true;
                break;
            }
            if (!DoConfirmProcessItem(item, TArcProcessType::ptDelete)) continue;
            item->Action = PendingChange::Delete;
            FIsDirty = true;
        }
    }
    if (AutoSave) CommitChanges();
}

// ---- notifications -----------------------------------------------------------

void TArcArchive::DoProcessItemFailure(TArcArchiveItem* item, TArcProcessType type, TArcErrorClass errorClass,
                                       int errorCode) {
    if (OnProcessItemFailure) OnProcessItemFailure(*this, item, type, errorClass, errorCode);
}

// The tests run in order and the first that fits decides the class. Only archive and I/O errors
// carry a code; the others report 0.
void TArcArchive::ReportFailure(TArcArchiveItem* item, TArcProcessType type, const Exception& e) {
    TArcErrorClass errorClass = TArcErrorClass::ecOther;
    int code = 0;
    if (auto* arc = dynamic_cast<const EArcException*>(&e)) {
        errorClass = TArcErrorClass::ecArcError;
        code = arc->ErrorCode();
    } else if (auto* io = dynamic_cast<const EInOutError*>(&e)) {
        errorClass = TArcErrorClass::ecInOutError;
        code = io->ErrorCode();
    } else if (dynamic_cast<const EFCreateError*>(&e)) {
        errorClass = TArcErrorClass::ecFileCreateError;
    } else if (dynamic_cast<const EFOpenError*>(&e)) {
        errorClass = TArcErrorClass::ecFileOpenError;
    } else if (dynamic_cast<const EStreamError*>(&e)) {
        errorClass = TArcErrorClass::ecFilerError;
    }
    DoProcessItemFailure(item, type, errorClass, code);
}

bool TArcArchive::DoConfirmProcessItem(TArcArchiveItem* item, TArcProcessType type) {
    // Without a handler the answer is yes, so an unconnected archive works without asking.
    bool confirm = true;
    if (OnConfirmProcessItem) OnConfirmProcessItem(*this, item, type, confirm);
    return confirm;
}

bool TArcArchive::DoConfirmSave() {
    bool confirm = true;
    if (OnConfirmSave) OnConfirmSave(*this, confirm);
    return confirm;
}

void TArcArchive::DoLoad() {
    if (OnLoad) OnLoad(*this);
}

void TArcArchive::DoSave() {
    if (OnSave) OnSave(*this);
}

void TArcArchive::DoArchiveProgress(int progress) {
    bool abort = false;
    if (OnArchiveProgress) OnArchiveProgress(*this, progress, abort);
    // The exception unwinds the running operation: raised while the directory is read, it makes
    // Load mark the archive Unusable.
    if (abort) throw EArcUserAbort();
}

void TArcArchive::DoArchiveSaveProgress(int progress) {
    bool abort = false;
    if (OnArchiveSaveProgress) OnArchiveSaveProgress(*this, progress, abort);
    if (abort) throw EArcUserAbort();
}

void TArcArchive::DoArchiveItemProgress(TArcArchiveItem* item, int progress) {
    bool abort = false;
    if (OnArchiveItemProgress) OnArchiveItemProgress(*this, item, progress, abort);
    if (abort) throw EArcUserAbort();
}

}  // namespace corvale
