// A growable stream that keeps at most 25 pages of 4096 bytes in memory and
// spills the others to a swap file, so that building a large archive needs
// bounded memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace corvale {

class EArcVMSError : public Exception {
    using Exception::Exception;
};
class EArcVMSErrorOpenSwap : public EArcVMSError {  // "VMS: Cannot open swap file %s"
public:
    explicit EArcVMSErrorOpenSwap(const std::string& fileName);
};
class EArcVMSSeekFail : public EArcVMSError {  // "VMS: Failed to seek in swap file %s"
public:
    explicit EArcVMSSeekFail(const std::string& fileName);
};
class EArcVMSReadFail : public EArcVMSError {  // "VMS: Failed to read %d bytes from swap file %s"
public:
    EArcVMSReadFail(int count, const std::string& fileName);
};
class EArcVMSWriteFail : public EArcVMSError {  // "VMS: Failed to write %d bytes to swap file %s"
public:
    // systemError: the system's reason, when it gave one.
    EArcVMSWriteFail(int count, const std::string& fileName, int systemError = 0);
};
class EArcVMSInvalidOrigin : public EArcVMSError {  // "VMS: invalid origin %d, should be 0, 1, 2"
public:
    explicit EArcVMSInvalidOrigin(int origin);
};

class TArcVirtualMemoryStream : public TStream {
public:
    static constexpr int PageSize = 4096;
    static constexpr int MaxResidentPages = 25;

    TArcVirtualMemoryStream();
    // Closes and deletes the swap file.
    ~TArcVirtualMemoryStream() override;
    TArcVirtualMemoryStream(const TArcVirtualMemoryStream&) = delete;
    TArcVirtualMemoryStream& operator=(const TArcVirtualMemoryStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // Stores the new position without clamping; an origin other than the
    // three raises EArcVMSInvalidOrigin.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return FSize; }
    void SetSize(int64_t newSize) override;

    // Folder of the swap file; "" or a folder that does not exist means the
    // system's temporary folder. Set it before the first write.
    const std::string& SwapFolder() const { return FSwapFolder; }
    void SetSwapFolder(const std::string& folder) { FSwapFolder = folder; }
    // The swap file's path; "" until the store first needs one.
    const std::string& SwapFileName() const { return FSwapFileName; }
    int ResidentPageCount() const { return static_cast<int>(FPages.size()); }

protected:
    struct TPage {
        int64_t Offset = 0;
        int32_t UseCount = 0;
        bool Dirty = false;
        std::unique_ptr<uint8_t[]> Data;
    };

    // The page holding offset, made resident when needed.
    TPage& PageFor(int64_t offset);
    int32_t NextUseCount();

    std::vector<TPage> FPages;  // resident pages in offset order
    int FCurrent = 0;           // index of the page of the latest access
    int32_t FUseCounter = 0;

private:
    int FindResident(int64_t pageOffset) const;
    void MakeResident(int64_t pageOffset);
    void OpenSwapFile();
    void WritePageToSwap(const TPage& page);
    void ReadPageFromSwap(int64_t pageOffset, uint8_t* data);

    int64_t FSize = 0;
    int64_t FPosition = 0;
    std::string FSwapFolder;
    std::string FSwapFileName;
    int FSwapHandle = -1;
    int64_t FSwapLength = 0;  // end of the highest page written to the swap file
};

}  // namespace corvale
