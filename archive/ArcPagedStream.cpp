/*
 * Serves stream reads and writes from a small set of resident pages and spills the least recently
 * switched-to ones to a swap file, created only when the first changed page has to leave memory.
 * Read, Write and a shrinking SetSize reach bytes through PageFor, which reuses a resident page or
 * has MakeResident load one and evict another. A page sits in the swap file at its own stream
 * offset, so no table of swapped pages is needed. Bytes nobody has written read as zero, whether a
 * page is new, skipped by a seek or regrown.
 */
#include "archive/ArcPagedStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/Files.h"

namespace corvale {

EArcVMSErrorOpenSwap::EArcVMSErrorOpenSwap(const std::string& fileName)
    : EArcVMSError(Format("VMS: Cannot open swap file %s", fileName.c_str())) {}
EArcVMSSeekFail::EArcVMSSeekFail(const std::string& fileName)
    : EArcVMSError(Format("VMS: Failed to seek in swap file %s", fileName.c_str())) {}
EArcVMSReadFail::EArcVMSReadFail(int count, const std::string& fileName)
    : EArcVMSError(Format("VMS: Failed to read %d bytes from swap file %s", count, fileName.c_str())) {}
EArcVMSWriteFail::EArcVMSWriteFail(int count, const std::string& fileName, int systemError)
    : EArcVMSError(Format("VMS: Failed to write %d bytes to swap file %s", count, fileName.c_str()), fileName,
                   systemError) {}
EArcVMSInvalidOrigin::EArcVMSInvalidOrigin(int origin)
    : EArcVMSError(Format("VMS: invalid origin %d, should be 0, 1, 2", origin)) {}

namespace {

// Rounds down to a page boundary, which the mask can do because PageSize is a power of two: 5000
// gives 4096.
int64_t PageStart(int64_t offset) { return offset & ~int64_t(TArcVirtualMemoryStream::PageSize - 1); }

}  // namespace

// Starts with a zeroed page at offset 0, so FCurrent's initial 0 is a valid index.
TArcVirtualMemoryStream::TArcVirtualMemoryStream() {
    TPage page;
    page.Data.reset(new uint8_t[PageSize]());
    page.UseCount = NextUseCount();
    FPages.push_back(std::move(page));
}

TArcVirtualMemoryStream::~TArcVirtualMemoryStream() {
    if (FSwapHandle >= 0) ::close(FSwapHandle);
    if (!FSwapFileName.empty()) {
        DeleteFile(FSwapFileName);
        ForgetTemporaryFile(FSwapFileName);
    }
}

int64_t TArcVirtualMemoryStream::Read(void* buffer, int64_t count) {
    // A position before the start, as Seek allows, reads nothing.
    if (FPosition < 0 || count <= 0) return 0;
    // Past the end the difference is zero or negative, and the next check turns that into an empty
    // read.
    count = std::min(count, FSize - FPosition);
    if (count <= 0) return 0;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const int64_t pos = FPosition + done;
        TPage& page = PageFor(pos);
        const int64_t in = pos - page.Offset;
        // Stops at the page's end: 200 bytes from position 4000 are copied as 96 from the first
        // page and 104 from the next.
        const int64_t n = std::min(count - done, PageSize - in);
        std::memcpy(out + done, page.Data.get() + in, size_t(n));
        done += n;
    }
    // Moved only after the whole copy, so a swap failure midway leaves the position where it was.
    FPosition += count;
    return count;
}

int64_t TArcVirtualMemoryStream::Write(const void* buffer, int64_t count) {
    // A position before the start, as Seek allows, takes nothing.
    if (FPosition < 0 || count <= 0) return 0;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        TPage& page = PageFor(FPosition);
        const int64_t at = FPosition - page.Offset;
        const int64_t n = std::min(count - done, PageSize - at);
        std::memcpy(page.Data.get() + at, in + done, size_t(n));
        // Without this mark, eviction would drop the page and lose the new bytes.
        page.Dirty = true;
        done += n;
        // Advance page by page so that a failing swap leaves size and
        // position matching what was written.
        FPosition += n;
        if (FPosition > FSize) FSize = FPosition;
    }
    return count;
}

int64_t TArcVirtualMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    // Switching on the integer lets a value outside the enumeration reach the default branch,
    // which throws before the position changes.
    switch (static_cast<int>(origin)) {
        case 0:
            FPosition = offset;
            break;
        case 1:
            FPosition += offset;
            break;
        case 2:
            FPosition = FSize + offset;
            break;
        default:
            throw EArcVMSInvalidOrigin(static_cast<int>(origin));
    }
    return FPosition;
}

// Growing only raises FSize, as the added pages are made on first access. Shrinking to 5000 clears
// the page at 4096 from byte 904 on, drops resident pages from 8192 up and cuts the swap file to
// at most 8192 bytes.
void TArcVirtualMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) newSize = 0;
    if (newSize < FSize) {
        // Bytes cut off must not come back when the stream grows again.
        if (newSize % PageSize != 0) {
            // Must precede the truncation and the change of FSize, since fetching this page may
            // read the swap file or evict another page to it.
            TPage& page = PageFor(newSize);
            const int64_t at = newSize - page.Offset;
            std::memset(page.Data.get() + at, 0, size_t(PageSize - at));
            page.Dirty = true;
        }
        const int64_t current = FPages.empty() ? -1 : FPages[size_t(FCurrent)].Offset;
        std::erase_if(FPages, [newSize](const TPage& p) { return p.Offset >= newSize; });
        // Erasing shifts indexes, so the current page is found again by offset; 0 serves if it was
        // dropped.
        FCurrent = 0;
        for (size_t i = 0; i < FPages.size(); ++i)
            if (FPages[i].Offset == current) FCurrent = int(i);
        const int64_t rounded = PageStart(newSize + PageSize - 1);
        if (rounded < FSwapLength) {
            FSwapLength = rounded;
            if (FSwapHandle >= 0 && ::ftruncate(FSwapHandle, off_t(rounded)) != 0) throw EArcVMSSeekFail(FSwapFileName);
        }
        if (FPosition > newSize) FPosition = newSize;
    }
    FSize = newSize;
}

// Before the counter can overflow, all resident pages fall back to 0. Their relative age is lost
// once, and eviction then breaks ties by lowest offset.
int32_t TArcVirtualMemoryStream::NextUseCount() {
    if (FUseCounter == INT32_MAX) {
        for (TPage& p : FPages) p.UseCount = 0;
        FUseCounter = 0;
    }
    return ++FUseCounter;
}

// The returned reference holds only until the next call, which may insert or erase pages in the
// vector. Repeated access to the current page skips the search and leaves its use count alone, so
// counts order pages by the latest switch to them.
TArcVirtualMemoryStream::TPage& TArcVirtualMemoryStream::PageFor(int64_t offset) {
    const int64_t pageOffset = PageStart(offset);
    if (!FPages.empty() && FPages[size_t(FCurrent)].Offset == pageOffset) return FPages[size_t(FCurrent)];
    const int found = FindResident(pageOffset);
    if (found >= 0) {
        FPages[size_t(found)].UseCount = NextUseCount();
        FCurrent = found;
    } else {
        MakeResident(pageOffset);
    }
    return FPages[size_t(FCurrent)];
}

int TArcVirtualMemoryStream::FindResident(int64_t pageOffset) const {
    // The binary search relies on FPages being sorted by offset, which MakeResident's insertion
    // maintains.
    if (FPages.size() > 3) {
        int lo = 0, hi = int(FPages.size()) - 1;
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            const int64_t o = FPages[size_t(mid)].Offset;
            if (o == pageOffset) return mid;
            if (o < pageOffset) lo = mid + 1;
            else hi = mid - 1;
        }
        return -1;
    }
    for (size_t i = 0; i < FPages.size(); ++i)
        if (FPages[i].Offset == pageOffset) return int(i);
    return -1;
}

void TArcVirtualMemoryStream::MakeResident(int64_t pageOffset) {
    // Everything that can fail comes before the first change, so a failure
    // leaves the store as it was.
    std::unique_ptr<uint8_t[]> data(new uint8_t[PageSize]());
    // A page at or beyond FSwapLength was never swapped out, so the zeroed buffer is already its
    // content. One below it that was never written lies in a hole of the file, which also reads as
    // zeros.
    if (pageOffset < FSwapLength) ReadPageFromSwap(pageOffset, data.get());
    if (int(FPages.size()) >= MaxResidentPages) {
        size_t victim = 0;
        for (size_t i = 1; i < FPages.size(); ++i)
            if (FPages[i].UseCount < FPages[victim].UseCount) victim = i;
        // A clean page needs no write, because the swap file or zeros can reproduce it.
        if (FPages[victim].Dirty) {
            WritePageToSwap(FPages[victim]);
            FPages[victim].Dirty = false;
        }
        FPages.erase(FPages.begin() + long(victim));
    }
    TPage page;
    page.Offset = pageOffset;
    page.Data = std::move(data);
    page.UseCount = NextUseCount();
    auto at = std::lower_bound(FPages.begin(), FPages.end(), pageOffset,
                               [](const TPage& p, int64_t o) { return p.Offset < o; });
    // Taken before the insertion, which invalidates the iterator, and after the eviction, which
    // may have shifted the slots.
    FCurrent = int(at - FPages.begin());
    FPages.insert(at, std::move(page));
}

void TArcVirtualMemoryStream::OpenSwapFile() {
    const std::string folder =
        (!FSwapFolder.empty() && DirectoryExists(FSwapFolder)) ? FSwapFolder : TempFolder();
    std::string name;
    try {
        name = CreateTempFile(folder, "VMS");
    } catch (const Exception&) {
        throw EArcVMSErrorOpenSwap(IncludeTrailingSlash(folder) + "VMS");
    }
    const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        DeleteFile(name);
        ForgetTemporaryFile(name);
        throw EArcVMSErrorOpenSwap(name);
    }
    // Both members are set only once the file is open; the failure path above removes the file
    // itself, so the destructor has nothing left to delete.
    FSwapFileName = name;
    FSwapHandle = fd;
}

void TArcVirtualMemoryStream::WritePageToSwap(const TPage& page) {
    if (FSwapHandle < 0) OpenSwapFile();
    if (::lseek(FSwapHandle, off_t(page.Offset), SEEK_SET) != off_t(page.Offset)) throw EArcVMSSeekFail(FSwapFileName);
    // A write may take part of the page (a file size limit reached, a
    // signal); the next one then says why it takes no more.
    for (int done = 0; done < PageSize;) {
        const ssize_t n = ::write(FSwapHandle, page.Data.get() + done, size_t(PageSize - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EArcVMSWriteFail(PageSize, FSwapFileName, n < 0 ? errno : ENOSPC);
        done += int(n);
    }
    // Pages leave in any order, so the end never moves back: writing the page at 8192 and then the
    // one at 0 keeps it at 12288.
    FSwapLength = std::max(FSwapLength, page.Offset + PageSize);
}

void TArcVirtualMemoryStream::ReadPageFromSwap(int64_t pageOffset, uint8_t* data) {
    if (::lseek(FSwapHandle, off_t(pageOffset), SEEK_SET) != off_t(pageOffset)) throw EArcVMSSeekFail(FSwapFileName);
    // Swap content is always whole pages below FSwapLength, so a short read counts as a failure.
    if (::read(FSwapHandle, data, PageSize) != PageSize) throw EArcVMSReadFail(PageSize, FSwapFileName);
}

}  // namespace corvale
