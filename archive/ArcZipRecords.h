// The records of a ZIP file, read and written field by field (little-endian),
// and the search for the end of central directory record.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Classes.h"

namespace corvale {

constexpr uint32_t ZipLocalFileHeaderSignature = 0x04034B50;
constexpr uint32_t ZipCentralFileHeaderSignature = 0x02014B50;
constexpr uint32_t ZipEndCentralDirectorySignature = 0x06054B50;
constexpr uint32_t ZipSpannedSetSignature = 0x08074B50;
constexpr uint32_t ZipPossiblySpannedSignature = 0x30304B50;

// General purpose flag bits.
constexpr uint16_t ZipFlagEncrypted = 0x0001;
constexpr uint16_t ZipFlagOption1 = 0x0002;  // implode: 8 KiB dictionary; deflate: maximum
constexpr uint16_t ZipFlagOption2 = 0x0004;  // implode: three trees; deflate: fast
constexpr uint16_t ZipFlagDataDescriptor = 0x0008;

constexpr int ZipLocalFileHeaderSize = 30;
constexpr int ZipCentralFileHeaderSize = 46;
constexpr int ZipEndCentralDirectorySize = 22;
constexpr int ZipDataDescriptorSize = 12;

// True for the first four bytes of a split or spanned archive.
inline bool IsSpanSignature(uint32_t sig) {
    return sig == ZipSpannedSetSignature || sig == ZipPossiblySpannedSignature;
}

// The fields a local and a central record share, from the version needed
// to extract to the uncompressed size.
struct TArcZipSharedFields {
    uint16_t VersionNeededToExtract = 0;
    uint16_t GeneralPurposeBitFlag = 0;
    uint16_t CompressionMethod = 0;
    uint16_t LastModFileTime = 0;
    uint16_t LastModFileDate = 0;
    uint32_t CRC32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;
};

// Variable parts are byte strings of exactly their length; empty means none.
struct TArcZipLocalFileHeader : TArcZipSharedFields {
    uint32_t Signature = ZipLocalFileHeaderSignature;
    std::string FileName;
    std::string ExtraField;

    // Raises EReadError on a short read, EArcZipInvalid on a wrong signature.
    void LoadFromStream(TStream& s);
    void SaveToStream(TStream& s) const;
};

struct TArcZipDirectoryFileHeader : TArcZipSharedFields {
    uint32_t Signature = ZipCentralFileHeaderSignature;
    uint16_t VersionMadeBy = 0;
    uint16_t DiskNumberStart = 0;
    uint16_t InternalFileAttributes = 0;
    uint32_t ExternalFileAttributes = 0;
    uint32_t RelativeOffset = 0;
    std::string FileName;
    std::string ExtraField;
    std::string FileComment;

    // The signature is checked after every part has been read.
    void LoadFromStream(TStream& s);
    void SaveToStream(TStream& s) const;
};

struct TArcZipDirectoryFileFooter {
    uint32_t Signature = ZipEndCentralDirectorySignature;
    uint16_t DiskNumber = 0;
    uint16_t StartDiskNumber = 0;
    uint16_t EntriesOnDisk = 0;
    uint16_t TotalEntries = 0;
    uint32_t DirectorySize = 0;
    uint32_t DirectoryOffset = 0;
    std::string ZipfileComment;

    // The signature is checked after the comment has been read.
    void LoadFromStream(TStream& s);
    void SaveToStream(TStream& s) const;
};

struct TArcZipDataDescriptor {
    uint32_t CRC32 = 0;
    uint32_t CompressedSize = 0;
    uint32_t UncompressedSize = 0;

    void SaveToStream(TStream& s) const;
};

// Position of the end of central directory record, the stream positioned
// there; -1 (position restored) when the stream holds none.
int64_t FindEndRecord(TStream& s);

// The MS-DOS date (high 16 bits) and time (low 16 bits, seconds halved) of
// the current local time; 0 for a year outside 1980 to 2107.
uint32_t DosDateTimeNow();

}  // namespace corvale
