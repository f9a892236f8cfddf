#include "archive/ArcZipRecords.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "archive/ArcErrors.h"

namespace corvale {
namespace {

// Little-endian field reader over a fixed-size record.
class TFieldReader {
public:
    explicit TFieldReader(const uint8_t* p) : FP(p) {}
    uint16_t U16() {
        uint16_t v = uint16_t(FP[0] | (FP[1] << 8));
        FP += 2;
        return v;
    }
    uint32_t U32() {
        uint32_t v = uint32_t(FP[0]) | (uint32_t(FP[1]) << 8) | (uint32_t(FP[2]) << 16) | (uint32_t(FP[3]) << 24);
        FP += 4;
        return v;
    }
    uint64_t U64() {
        uint64_t low = U32();
        return low | (uint64_t(U32()) << 32);
    }

private:
    const uint8_t* FP;
};

class TFieldWriter {
public:
    void U16(uint16_t v) {
        FBytes.push_back(uint8_t(v));
        FBytes.push_back(uint8_t(v >> 8));
    }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) FBytes.push_back(uint8_t(v >> (8 * i)));
    }
    void U64(uint64_t v) {
        for (int i = 0; i < 8; ++i) FBytes.push_back(uint8_t(v >> (8 * i)));
    }
    void Bytes(const std::string& s) { FBytes.insert(FBytes.end(), s.begin(), s.end()); }
    void WriteTo(TStream& s) const { s.WriteBuffer(FBytes.data(), int64_t(FBytes.size())); }
    std::string Text() const { return std::string(FBytes.begin(), FBytes.end()); }

private:
    std::vector<uint8_t> FBytes;
};

std::string ReadPart(TStream& s, uint16_t length) {
    std::string part(length, '\0');
    s.ReadBuffer(part.data(), length);
    return part;
}

uint16_t Length16(const std::string& part) { return static_cast<uint16_t>(part.size()); }

// Calls visit(tag, at, length) for the blocks of an extra field in order (at:
// the block's first byte, its 4-byte header) until visit answers true.
// Answers whether the blocks walked are laid out as blocks: each header whole
// and its data inside the field, and, when no visit stopped the walk, nothing
// left over.
template <class F>
bool WalkExtraBlocks(const std::string& extra, F&& visit) {
    size_t p = 0;
    while (extra.size() - p >= 4) {
        const auto* b = reinterpret_cast<const uint8_t*>(extra.data() + p);
        const uint16_t id = uint16_t(b[0] | (b[1] << 8));
        const size_t length = size_t(b[2] | (b[3] << 8));
        if (length > extra.size() - p - 4) return false;
        if (visit(id, p, length)) return true;
        p += 4 + length;
    }
    return p == extra.size();
}

// The data of the first block of that tag in an extra field; false when the
// field holds none (a field not laid out as blocks holds none either).
bool FindExtraBlock(const std::string& extra, uint16_t tag, std::string& data) {
    bool found = false;
    WalkExtraBlocks(extra, [&](uint16_t id, size_t at, size_t length) {
        if (id != tag) return false;
        data = extra.substr(at + 4, length);
        return found = true;
    });
    return found;
}

// Reads the 64-bit values of a record's marked fields, in the order of the
// block: uncompressed size, compressed size, local header offset, disk.
class TZip64Block {
public:
    // required: a marker without its block is damage rather than a value.
    TZip64Block(const std::string& extra, bool needed, bool required) {
        if (!needed) return;
        FPresent = FindExtraBlock(extra, Zip64ExtraFieldTag, FData);
        if (!FPresent && required) throw EArcZipInvalid();
    }
    bool Present() const { return FPresent; }
    uint64_t Take(uint64_t classic, int width) {
        if (!FPresent) return classic;
        if (FData.size() - FAt < size_t(width)) throw EArcZipInvalid();
        uint64_t v = 0;
        for (int i = 0; i < width; ++i) v |= uint64_t(uint8_t(FData[FAt + size_t(i)])) << (8 * i);
        FAt += size_t(width);
        return v;
    }

private:
    std::string FData;
    size_t FAt = 0;
    bool FPresent = false;
};

uint16_t Zip64Version(uint16_t version) {
    return (version & 0xFF) >= Zip64VersionNeeded ? version : uint16_t((version & 0xFF00) | Zip64VersionNeeded);
}

uint32_t Fit32(uint64_t v) { return v >= Zip64Marker32 ? Zip64Marker32 : uint32_t(v); }
uint16_t Fit16(uint64_t v) { return v >= Zip64Marker16 ? Zip64Marker16 : uint16_t(v); }

std::string Zip64Block(const std::string& values) {
    // Tag and size, then the values. Written out by hand: GCC 12 at -O3
    // takes a growing byte vector here for an overflow.
    const uint16_t size = uint16_t(values.size());
    const char head[4] = {char(Zip64ExtraFieldTag & 0xFF), char(Zip64ExtraFieldTag >> 8), char(size & 0xFF),
                          char(size >> 8)};
    return std::string(head, 4) + values;
}

void ReadSharedFields(TFieldReader& r, TArcZipSharedFields& h) {
    h.VersionNeededToExtract = r.U16();
    h.GeneralPurposeBitFlag = r.U16();
    h.CompressionMethod = r.U16();
    h.LastModFileTime = r.U16();
    h.LastModFileDate = r.U16();
    h.CRC32 = r.U32();
    h.CompressedSize = r.U32();
    h.UncompressedSize = r.U32();
}

// The classic size fields are given: a record decides which hold markers.
void WriteSharedFields(TFieldWriter& w, const TArcZipSharedFields& h, bool zip64, uint32_t compressedSize,
                       uint32_t uncompressedSize) {
    w.U16(zip64 ? Zip64Version(h.VersionNeededToExtract) : h.VersionNeededToExtract);
    w.U16(h.GeneralPurposeBitFlag);
    w.U16(h.CompressionMethod);
    w.U16(h.LastModFileTime);
    w.U16(h.LastModFileDate);
    w.U32(h.CRC32);
    w.U32(compressedSize);
    w.U32(uncompressedSize);
}

}  // namespace

std::string WithoutExtraBlock(const std::string& extra, uint16_t tag) {
    std::string kept;
    const bool blocks = WalkExtraBlocks(extra, [&](uint16_t id, size_t at, size_t length) {
        if (id != tag) kept += extra.substr(at, 4 + length);
        return false;
    });
    return blocks ? kept : extra;
}

void TArcZipLocalFileHeader::LoadFromStream(TStream& s) {
    uint8_t raw[ZipLocalFileHeaderSize];
    s.ReadBuffer(raw, sizeof raw);
    TFieldReader r(raw);
    Signature = r.U32();
    if (Signature != ZipLocalFileHeaderSignature) throw EArcZipInvalid();
    ReadSharedFields(r, *this);
    uint16_t nameLength = r.U16(), extraLength = r.U16();
    FileName = ReadPart(s, nameLength);
    ExtraField = ReadPart(s, extraLength);
    // Nothing relies on the sizes of a local header, so a marker without a
    // block is left as it is; a block too short for its markers is damage.
    const bool uncompressed = UncompressedSize == Zip64Marker32, compressed = CompressedSize == Zip64Marker32;
    TZip64Block block(ExtraField, uncompressed || compressed, false);
    if (uncompressed) UncompressedSize = block.Take(UncompressedSize, 8);
    if (compressed) CompressedSize = block.Take(CompressedSize, 8);
    if (block.Present()) ExtraField = WithoutExtraBlock(ExtraField, Zip64ExtraFieldTag);
}

void TArcZipLocalFileHeader::SaveToStream(TStream& s) const {
    const bool zip64 = HasZip64Sizes();
    std::string extra = ExtraField;
    if (zip64) {
        // A local header carries both sizes once it carries one.
        TFieldWriter values;
        values.U64(UncompressedSize);
        values.U64(CompressedSize);
        extra = Zip64Block(values.Text()) + WithoutExtraBlock(ExtraField, Zip64ExtraFieldTag);
    }
    TFieldWriter w;
    w.U32(Signature);
    // Both classic size fields hold the marker, so that a reader taking the
    // block's values in the order of the markers finds them where they are.
    if (zip64)
        WriteSharedFields(w, *this, true, Zip64Marker32, Zip64Marker32);
    else
        WriteSharedFields(w, *this, false, uint32_t(CompressedSize), uint32_t(UncompressedSize));
    w.U16(Length16(FileName));
    w.U16(Length16(extra));
    w.Bytes(FileName);
    w.Bytes(extra);
    w.WriteTo(s);
}

void TArcZipDirectoryFileHeader::LoadFromStream(TStream& s) {
    uint8_t raw[ZipCentralFileHeaderSize];
    s.ReadBuffer(raw, sizeof raw);
    TFieldReader r(raw);
    Signature = r.U32();
    VersionMadeBy = r.U16();
    ReadSharedFields(r, *this);
    uint16_t nameLength = r.U16(), extraLength = r.U16(), commentLength = r.U16();
    DiskNumberStart = r.U16();
    InternalFileAttributes = r.U16();
    ExternalFileAttributes = r.U32();
    RelativeOffset = r.U32();
    FileName = ReadPart(s, nameLength);
    ExtraField = ReadPart(s, extraLength);
    FileComment = ReadPart(s, commentLength);
    if (Signature != ZipCentralFileHeaderSignature) throw EArcZipInvalid();

    const bool uncompressed = UncompressedSize == Zip64Marker32, compressed = CompressedSize == Zip64Marker32,
               offset = RelativeOffset == Zip64Marker32, disk = DiskNumberStart == Zip64Marker16;
    TZip64Block block(ExtraField, uncompressed || compressed || offset || disk, true);
    if (uncompressed) UncompressedSize = block.Take(UncompressedSize, 8);
    if (compressed) CompressedSize = block.Take(CompressedSize, 8);
    if (offset) RelativeOffset = block.Take(RelativeOffset, 8);
    if (disk) DiskNumberStart = uint32_t(block.Take(DiskNumberStart, 4));
    if (block.Present()) ExtraField = WithoutExtraBlock(ExtraField, Zip64ExtraFieldTag);
}

bool TArcZipDirectoryFileHeader::UsesZip64() const {
    return HasZip64Sizes() || RelativeOffset >= Zip64Marker32 || DiskNumberStart >= Zip64Marker16;
}

void TArcZipDirectoryFileHeader::SaveToStream(TStream& s) const {
    const bool zip64 = UsesZip64();
    std::string extra = ExtraField;
    if (zip64) {
        // Only the values that do not fit, in the block's order.
        TFieldWriter values;
        if (UncompressedSize >= Zip64Marker32) values.U64(UncompressedSize);
        if (CompressedSize >= Zip64Marker32) values.U64(CompressedSize);
        if (RelativeOffset >= Zip64Marker32) values.U64(RelativeOffset);
        if (DiskNumberStart >= Zip64Marker16) values.U32(DiskNumberStart);
        extra = Zip64Block(values.Text()) + WithoutExtraBlock(ExtraField, Zip64ExtraFieldTag);
    }
    TFieldWriter w;
    w.U32(Signature);
    w.U16(VersionMadeBy);
    WriteSharedFields(w, *this, zip64, Fit32(CompressedSize), Fit32(UncompressedSize));
    w.U16(Length16(FileName));
    w.U16(Length16(extra));
    w.U16(Length16(FileComment));
    w.U16(Fit16(DiskNumberStart));
    w.U16(InternalFileAttributes);
    w.U32(ExternalFileAttributes);
    w.U32(Fit32(RelativeOffset));
    w.Bytes(FileName);
    w.Bytes(extra);
    w.Bytes(FileComment);
    w.WriteTo(s);
}

void TArcZipDirectoryFileFooter::LoadFromStream(TStream& s) {
    uint8_t raw[ZipEndCentralDirectorySize];
    s.ReadBuffer(raw, sizeof raw);
    TFieldReader r(raw);
    Signature = r.U32();
    DiskNumber = r.U16();
    StartDiskNumber = r.U16();
    EntriesOnDisk = r.U16();
    TotalEntries = r.U16();
    DirectorySize = r.U32();
    DirectoryOffset = r.U32();
    ZipfileComment = ReadPart(s, r.U16());
    if (Signature != ZipEndCentralDirectorySignature) throw EArcZipInvalid();
}

int64_t TArcZipDirectoryFileFooter::LoadZip64FromStream(TStream& s, int64_t endPosition) {
    const int64_t locatorAt = endPosition - Zip64EndLocatorSize;
    uint8_t locator[Zip64EndLocatorSize] = {};
    if (locatorAt >= 0) {
        s.SetPosition(locatorAt);
        s.ReadBuffer(locator, sizeof locator);
    }
    TFieldReader l(locator);
    if (l.U32() != Zip64EndLocatorSignature) {
        // The directory's place is lost with the records that held it.
        if (DirectoryOffset == Zip64Marker32 || DirectorySize == Zip64Marker32) throw EArcZipInvalid();
        return endPosition;
    }
    l.U32();  // disk of the 64-bit record: only this file is read
    const uint64_t recordAt = l.U64();
    // The record lies whole before its locator.
    if (uint64_t(locatorAt) < Zip64EndCentralDirectorySize ||
        recordAt > uint64_t(locatorAt) - Zip64EndCentralDirectorySize)
        throw EArcZipInvalid();

    uint8_t raw[Zip64EndCentralDirectorySize];
    s.SetPosition(int64_t(recordAt));
    s.ReadBuffer(raw, sizeof raw);
    TFieldReader r(raw);
    if (r.U32() != Zip64EndCentralDirectorySignature) throw EArcZipInvalid();
    const uint64_t recordSize = r.U64();  // from the field after this one
    if (recordSize < Zip64EndCentralDirectorySize - 12 || recordSize > uint64_t(locatorAt) - recordAt - 12)
        throw EArcZipInvalid();
    r.U16();  // version made by
    r.U16();  // version needed
    const uint32_t disk = r.U32(), startDisk = r.U32();
    const uint64_t onDisk = r.U64(), total = r.U64(), size = r.U64(), offset = r.U64();
    // The directory lies before the record; a classic field that holds a
    // value rather than the marker agrees with it.
    if (offset > recordAt || size > recordAt - offset) throw EArcZipInvalid();
    if ((DirectorySize != Zip64Marker32 && DirectorySize != size) ||
        (DirectoryOffset != Zip64Marker32 && DirectoryOffset != offset) ||
        (DiskNumber != Zip64Marker16 && DiskNumber != disk) ||
        (StartDiskNumber != Zip64Marker16 && StartDiskNumber != startDisk))
        throw EArcZipInvalid();
    DiskNumber = disk;
    StartDiskNumber = startDisk;
    EntriesOnDisk = onDisk;
    TotalEntries = total;
    DirectorySize = size;
    DirectoryOffset = offset;
    return int64_t(recordAt);
}

bool TArcZipDirectoryFileFooter::UsesZip64() const {
    return DiskNumber >= Zip64Marker16 || StartDiskNumber >= Zip64Marker16 || EntriesOnDisk > Zip64Marker16 ||
           TotalEntries > Zip64Marker16 || DirectorySize >= Zip64Marker32 || DirectoryOffset >= Zip64Marker32;
}

void TArcZipDirectoryFileFooter::SaveToStream(TStream& s) const {
    TFieldWriter w;
    if (UsesZip64()) {
        const uint64_t recordAt = uint64_t(s.Position());
        w.U32(Zip64EndCentralDirectorySignature);
        w.U64(Zip64EndCentralDirectorySize - 12);
        w.U16(Zip64VersionNeeded);  // made by: MS-DOS host, format 4.5
        w.U16(Zip64VersionNeeded);
        w.U32(DiskNumber);
        w.U32(StartDiskNumber);
        w.U64(EntriesOnDisk);
        w.U64(TotalEntries);
        w.U64(DirectorySize);
        w.U64(DirectoryOffset);
        w.U32(Zip64EndLocatorSignature);
        w.U32(StartDiskNumber);
        w.U64(recordAt);
        w.U32(DiskNumber + 1);  // number of disks
    }
    // A count of exactly 0xFFFF is written as it is: without a locator
    // readers take the marker for the count.
    w.U32(Signature);
    w.U16(Fit16(DiskNumber));
    w.U16(Fit16(StartDiskNumber));
    w.U16(EntriesOnDisk > Zip64Marker16 ? Zip64Marker16 : uint16_t(EntriesOnDisk));
    w.U16(TotalEntries > Zip64Marker16 ? Zip64Marker16 : uint16_t(TotalEntries));
    w.U32(Fit32(DirectorySize));
    w.U32(Fit32(DirectoryOffset));
    w.U16(Length16(ZipfileComment));
    w.Bytes(ZipfileComment);
    w.WriteTo(s);
}

void TArcZipDataDescriptor::SaveToStream(TStream& s, bool zip64) const {
    TFieldWriter w;
    w.U32(CRC32);
    if (zip64) {
        w.U64(CompressedSize);
        w.U64(UncompressedSize);
    } else {
        w.U32(uint32_t(CompressedSize));
        w.U32(uint32_t(UncompressedSize));
    }
    w.WriteTo(s);
}

int64_t FindEndRecord(TStream& s) {
    const int64_t saved = s.Position();
    const int64_t size = s.Size();
    auto u16 = [](const uint8_t* p) { return uint32_t(p[0] | (p[1] << 8)); };
    auto u32 = [](const uint8_t* p) {
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    };

    if (size >= ZipEndCentralDirectorySize) {
        // An archive without comment ends with its end record.
        uint8_t tail[ZipEndCentralDirectorySize];
        s.SetPosition(size - ZipEndCentralDirectorySize);
        s.ReadBuffer(tail, sizeof tail);
        if (u32(tail) == ZipEndCentralDirectorySignature && u16(tail + 20) == 0) {
            s.SetPosition(size - ZipEndCentralDirectorySize);
            return size - ZipEndCentralDirectorySize;
        }

        // Backward search in windows that double up to 64 KiB; each window
        // overlaps the next by one record minus a byte so every position
        // where a whole record fits is examined once.
        std::vector<uint8_t> window;
        int64_t length = 512, end = size;
        for (;;) {
            int64_t start = std::max<int64_t>(0, end - length);
            window.resize(size_t(end - start));
            s.SetPosition(start);
            s.ReadBuffer(window.data(), end - start);
            for (int64_t p = end - ZipEndCentralDirectorySize; p >= start; --p) {
                const uint8_t* rec = window.data() + (p - start);
                if (u32(rec) == ZipEndCentralDirectorySignature &&
                    int64_t(u16(rec + 20)) <= size - (p + ZipEndCentralDirectorySize)) {
                    s.SetPosition(p);
                    return p;
                }
            }
            if (start == 0) break;
            end = start + ZipEndCentralDirectorySize - 1;
            length = std::min<int64_t>(length * 2, 65536);
        }
    }
    s.SetPosition(saved);
    return -1;
}

uint32_t DosDateTimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    int year = local.tm_year + 1900;
    if (year < 1980 || year > 2107) return 0;
    uint32_t date = uint32_t(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    uint32_t time = uint32_t((local.tm_hour << 11) | (local.tm_min << 5) | (std::min(local.tm_sec, 59) / 2));
    return (date << 16) | time;
}

}  // namespace corvale
