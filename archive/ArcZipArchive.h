// The ZIP archive object: its members, reading the central directory,
// extracting members and rebuilding the file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "archive/ArcArchive.h"
#include "archive/ArcPagedStream.h"
#include "archive/ArcZipRecords.h"

namespace corvale {

enum class TArcZipSupportedMethod { smStored, smDeflated, smBestMethod };
enum class TArcZipDeflationOption { doInvalid, doNormal, doMaximum, doFast, doSuperFast };

// One member: its central directory record, with the presented name kept.
class TArcZipItem : public TArcArchiveItem {
public:
    TArcZipItem() = default;
    explicit TArcZipItem(const TArcZipDirectoryFileHeader& header);

    uint64_t CompressedSize() const override { return FHeader.CompressedSize; }
    uint32_t CRC32() const override { return FHeader.CRC32; }
    uint32_t ExternalFileAttributes() const override { return FHeader.ExternalFileAttributes; }
    std::string FileName() const override { return FPresentedName; }
    bool IsEncrypted() const override { return FHeader.GeneralPurposeBitFlag & ZipFlagEncrypted; }
    uint16_t LastModFileDate() const override { return FHeader.LastModFileDate; }
    uint16_t LastModFileTime() const override { return FHeader.LastModFileTime; }
    uint64_t UncompressedSize() const override { return FHeader.UncompressedSize; }
    void SetCompressedSize(uint64_t value) override { FHeader.CompressedSize = value; }
    void SetCRC32(uint32_t value) override { FHeader.CRC32 = value; }
    void SetExternalFileAttributes(uint32_t value) override { FHeader.ExternalFileAttributes = value; }
    // Stores the name through the code page rules and records whether the
    // stored bytes are UTF-8.
    void SetFileName(const std::string& value) override;
    void SetIsEncrypted(bool value) override;
    void SetLastModFileDate(uint16_t value) override { FHeader.LastModFileDate = value; }
    void SetLastModFileTime(uint16_t value) override { FHeader.LastModFileTime = value; }
    void SetUncompressedSize(uint64_t value) override { FHeader.UncompressedSize = value; }

    const TArcZipDirectoryFileHeader& Header() const { return FHeader; }
    TArcZipDirectoryFileHeader& Header() { return FHeader; }
    // The stored name bytes, as in the central directory record.
    const std::string& StoredName() const { return FHeader.FileName; }

    // Where a staged member's compressed data lies in its archive's store of
    // pending data; -1 when it has none.
    int64_t StagedOffset = -1;

private:
    TArcZipDirectoryFileHeader FHeader;
    std::string FPresentedName;
};

class TArcZipDataStream;

using TArcNeedPasswordEvent = std::function<void(TArcArchive&, std::string& newPassword)>;
using TArcRequestDiskEvent = std::function<void(TArcArchive&, bool& abort)>;
using TArcRequestNthDiskEvent = std::function<void(TArcArchive&, int disk, bool& abort)>;

// The MS-DOS date and time stamped on a member compressed now.
using TArcDosClock = uint32_t (*)();

class TArcZipArchive : public TArcArchive {
public:
    TArcZipArchive(const std::string& fileName, TFileMode mode);

    std::unique_ptr<TArcArchiveItem> CreateMember(const std::string& name) override;
    void ExtractItemAt(int index, const std::string& fileName) override;
    void ExtractItemToStreamAt(int index, TStream* stream) override;
    void ReadDirectory() override;
    void RebuildArchive() override;
    void TestItemAt(int index) override;
    std::string NormalizeStoredName(const std::string& name) override;
    void StageStream(TArcArchiveItem& item, TStream& stream) override;

    TArcZipItem* ZipItems(int index) const { return static_cast<TArcZipItem*>(Items(index)); }
    const TArcZipDirectoryFileFooter& EndRecord() const { return FFooter; }

    // Settings the component copies in.
    TArcZipSupportedMethod CompressionMethodToUse = TArcZipSupportedMethod::smBestMethod;
    TArcZipDeflationOption DeflationOption = TArcZipDeflationOption::doNormal;
    std::string Password;
    uint8_t PasswordRetries = 3;
    int SpanningThreshold = 0;
    TArcDosClock Clock = DosDateTimeNow;

    TArcNeedPasswordEvent OnNeedPassword;
    // Never raised: split archives are refused, so no disk is asked for.
    TArcRequestDiskEvent OnRequestLastDisk;
    TArcRequestNthDiskEvent OnRequestNthDisk;
    TArcRequestDiskEvent OnRequestBlankDisk;

private:
    // Decodes member m into stream; returns the CRC-32 of what was written.
    uint32_t DecodeMember(TArcZipItem& m, TStream& stream);
    // Reads the encryption header and finds the password that opens it,
    // asking for one when needed; raises EArcZipInvalidPassword.
    void FindPassword(TArcZipDataStream& data, uint8_t checkByte);
    // Fills the member's record and appends its compressed data from source
    // to scratch.
    void CompressStream(TArcZipItem& item, TStream& source, TStream& scratch);
    // Forgets the staged data once the members holding it are written.
    void ClearStaged();
    // Writes the new content next to the archive and renames it over it;
    // returns the path of the file replaced.
    std::string ReplaceArchiveFile(TStream& image);
    std::string SwapFolder() const;

    TArcZipDirectoryFileFooter FFooter;
    // Compressed data of the staged members, in the order staged.
    std::unique_ptr<TArcVirtualMemoryStream> FStaged;
    bool FSpanned = false;
    int FCurrentDisk = 0;
};

}  // namespace corvale
