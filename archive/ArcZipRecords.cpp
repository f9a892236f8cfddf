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
    void Bytes(const std::string& s) { FBytes.insert(FBytes.end(), s.begin(), s.end()); }
    void WriteTo(TStream& s) const { s.WriteBuffer(FBytes.data(), int64_t(FBytes.size())); }

private:
    std::vector<uint8_t> FBytes;
};

std::string ReadPart(TStream& s, uint16_t length) {
    std::string part(length, '\0');
    s.ReadBuffer(part.data(), length);
    return part;
}

uint16_t Length16(const std::string& part) { return static_cast<uint16_t>(part.size()); }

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

void WriteSharedFields(TFieldWriter& w, const TArcZipSharedFields& h) {
    w.U16(h.VersionNeededToExtract);
    w.U16(h.GeneralPurposeBitFlag);
    w.U16(h.CompressionMethod);
    w.U16(h.LastModFileTime);
    w.U16(h.LastModFileDate);
    w.U32(h.CRC32);
    w.U32(h.CompressedSize);
    w.U32(h.UncompressedSize);
}

}  // namespace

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
}

void TArcZipLocalFileHeader::SaveToStream(TStream& s) const {
    TFieldWriter w;
    w.U32(Signature);
    WriteSharedFields(w, *this);
    w.U16(Length16(FileName));
    w.U16(Length16(ExtraField));
    w.Bytes(FileName);
    w.Bytes(ExtraField);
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
}

void TArcZipDirectoryFileHeader::SaveToStream(TStream& s) const {
    TFieldWriter w;
    w.U32(Signature);
    w.U16(VersionMadeBy);
    WriteSharedFields(w, *this);
    w.U16(Length16(FileName));
    w.U16(Length16(ExtraField));
    w.U16(Length16(FileComment));
    w.U16(DiskNumberStart);
    w.U16(InternalFileAttributes);
    w.U32(ExternalFileAttributes);
    w.U32(RelativeOffset);
    w.Bytes(FileName);
    w.Bytes(ExtraField);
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

void TArcZipDirectoryFileFooter::SaveToStream(TStream& s) const {
    TFieldWriter w;
    w.U32(Signature);
    w.U16(DiskNumber);
    w.U16(StartDiskNumber);
    w.U16(EntriesOnDisk);
    w.U16(TotalEntries);
    w.U32(DirectorySize);
    w.U32(DirectoryOffset);
    w.U16(Length16(ZipfileComment));
    w.Bytes(ZipfileComment);
    w.WriteTo(s);
}

void TArcZipDataDescriptor::SaveToStream(TStream& s) const {
    TFieldWriter w;
    w.U32(CRC32);
    w.U32(CompressedSize);
    w.U32(UncompressedSize);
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
