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
constexpr uint32_t Zip64EndCentralDirectorySignature = 0x06064B50;
constexpr uint32_t Zip64EndLocatorSignature = 0x07064B50;
constexpr uint32_t ZipDataDescriptorSignature = 0x08074B50;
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
constexpr int Zip64EndCentralDirectorySize = 56;
constexpr int Zip64EndLocatorSize = 20;

// The extra field block that carries the 64-bit values of a record whose
// classic field holds its all-ones marker.
constexpr uint16_t Zip64ExtraFieldTag = 0x0001;
constexpr uint32_t Zip64Marker32 = 0xFFFFFFFF;
constexpr uint16_t Zip64Marker16 = 0xFFFF;
// Version needed to extract by a record that uses those 64-bit fields.
constexpr uint16_t Zip64VersionNeeded = 45;

// True for the first four bytes of a split or spanned archive.
inline bool IsSpanSignature(uint32_t sig) {
    return sig == ZipSpannedSetSignature || sig == ZipPossiblySpannedSignature;
}

// The fields a local and a central record share, from the version needed
// to extract to the uncompressed size.
//
// Records hold their true 64-bit sizes and offsets. Reading takes a value
// whose classic field holds the all-ones marker from the 64-bit extra field
// block (0x0001) and leaves that block out of ExtraField; writing puts the
// marker and such a block back exactly when a value does not fit, so records
// that fit are written as classic records.
struct TArcZipSharedFields {
    uint16_t VersionNeededToExtract = 0;
    uint16_t GeneralPurposeBitFlag = 0;
    uint16_t CompressionMethod = 0;
    uint16_t LastModFileTime = 0;
    uint16_t LastModFileDate = 0;
    uint32_t CRC32 = 0;
    uint64_t CompressedSize = 0;
    uint64_t UncompressedSize = 0;

    // True when a size does not fit its classic field: the local header
    // then carries both sizes in a 64-bit block, and a data descriptor
    // holds 8-byte sizes.
    bool HasZip64Sizes() const { return CompressedSize >= Zip64Marker32 || UncompressedSize >= Zip64Marker32; }
};

// Variable parts are byte strings of exactly their length; empty means none.
// A 64-bit block that is missing where a marker needs it, too short, or not
// laid out as blocks raises EArcZipInvalid.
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
    uint32_t DiskNumberStart = 0;
    uint16_t InternalFileAttributes = 0;
    uint32_t ExternalFileAttributes = 0;
    uint64_t RelativeOffset = 0;
    std::string FileName;
    std::string ExtraField;
    std::string FileComment;

    // The signature is checked after every part has been read.
    void LoadFromStream(TStream& s);
    void SaveToStream(TStream& s) const;
    bool UsesZip64() const;
};

// The end of central directory record, with the values of the 64-bit end
// record when the archive has one.
struct TArcZipDirectoryFileFooter {
    uint32_t Signature = ZipEndCentralDirectorySignature;
    uint32_t DiskNumber = 0;
    uint32_t StartDiskNumber = 0;
    uint64_t EntriesOnDisk = 0;
    uint64_t TotalEntries = 0;
    uint64_t DirectorySize = 0;
    uint64_t DirectoryOffset = 0;
    std::string ZipfileComment;

    // Reads the classic record only. The signature is checked after the
    // comment has been read.
    void LoadFromStream(TStream& s);
    // Takes the values of the 64-bit end record that the locator right
    // before the classic record at endPosition points to, when there is
    // one; returns where the central directory must end (the 64-bit record,
    // or endPosition without one). A locator or record that is short, lies
    // outside the file or disagrees with the classic record raises
    // EArcZipInvalid.
    int64_t LoadZip64FromStream(TStream& s, int64_t endPosition);
    // Writes the 64-bit end record and its locator first when a value does
    // not fit the classic record, whose field then holds the marker.
    void SaveToStream(TStream& s) const;
    bool UsesZip64() const;
};

struct TArcZipDataDescriptor {
    uint32_t CRC32 = 0;
    uint64_t CompressedSize = 0;
    uint64_t UncompressedSize = 0;

    // 8-byte sizes when zip64 (the member's local header has the 64-bit
    // block), 4-byte sizes otherwise; no signature.
    void SaveToStream(TStream& s, bool zip64) const;
};

// The extra field without its blocks of that tag; a field that is not laid
// out as blocks is returned unchanged.
std::string WithoutExtraBlock(const std::string& extra, uint16_t tag);

// Position of the end of central directory record, the stream positioned
// there; -1 (position restored) when the stream holds none.
int64_t FindEndRecord(TStream& s);

// The MS-DOS date (high 16 bits) and time (low 16 bits, seconds halved) of
// the current local time; 0 for a year outside 1980 to 2107.
uint32_t DosDateTimeNow();

}  // namespace corvale
