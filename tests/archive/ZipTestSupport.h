// Helpers of the ZIP component tests: an independent parser of the records of
// a ZIP file, archives made by the real tools, and small stream helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "archive/ArcZipKit.h"
#include "platform/Classes.h"

namespace corvale::test {

inline uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b.at(at) | (b.at(at + 1) << 8)); }
inline uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b.at(at)) | (uint32_t(b.at(at + 1)) << 8) | (uint32_t(b.at(at + 2)) << 16) |
           (uint32_t(b.at(at + 3)) << 24);
}

inline uint64_t Le64(const std::vector<uint8_t>& b, size_t at) {
    return uint64_t(Le32(b, at)) | (uint64_t(Le32(b, at + 4)) << 32);
}
inline void PutLe(std::vector<uint8_t>& b, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b.at(at + size_t(i)) = uint8_t(v >> (8 * i));
}
// Position of the last occurrence of a 4-byte signature; npos when absent.
inline size_t FindLast(const std::vector<uint8_t>& b, uint32_t signature) {
    for (size_t p = b.size() < 4 ? 0 : b.size() - 3; p-- > 0;)
        if (Le32(b, p) == signature) return p;
    return std::string::npos;
}

struct ParsedEntry {
    // central directory record
    uint16_t MadeBy, Needed, Flags, Method, Time, Date;
    uint32_t Crc, CompressedSize, Size;
    uint16_t CommentLength, DiskStart, Internal;
    uint32_t External, Offset;
    std::string Name, Extra;
    // its local header
    uint32_t LocalSignature;
    uint16_t LocalNeeded, LocalFlags, LocalMethod, LocalTime, LocalDate;
    uint32_t LocalCrc, LocalCompressedSize, LocalSize;
    std::string LocalName, LocalExtra;
    size_t DataOffset;
};

struct ParsedZip {
    uint16_t Disk, DirectoryDisk, EntriesOnDisk, TotalEntries;
    uint32_t DirectorySize, DirectoryOffset;
    std::string Comment;
    size_t EndOffset;
    std::vector<ParsedEntry> Entries;
};

// Parses an archive without comment or trailing bytes (the end record is
// the last 22 bytes), checking every signature.
inline ParsedZip ParseZip(const std::vector<uint8_t>& b) {
    ParsedZip z{};
    if (b.size() < 22) throw std::runtime_error("too short");
    size_t e = b.size() - 22;
    while (Le32(b, e) != 0x06054B50) {
        if (e == 0) throw std::runtime_error("no end record");
        --e;
    }
    z.EndOffset = e;
    z.Disk = Le16(b, e + 4);
    z.DirectoryDisk = Le16(b, e + 6);
    z.EntriesOnDisk = Le16(b, e + 8);
    z.TotalEntries = Le16(b, e + 10);
    z.DirectorySize = Le32(b, e + 12);
    z.DirectoryOffset = Le32(b, e + 16);
    z.Comment.assign(b.begin() + long(e + 22), b.begin() + long(e + 22 + Le16(b, e + 20)));
    size_t p = z.DirectoryOffset;
    while (p < e) {
        ParsedEntry x{};
        if (Le32(b, p) != 0x02014B50) throw std::runtime_error("bad central signature");
        x.MadeBy = Le16(b, p + 4);
        x.Needed = Le16(b, p + 6);
        x.Flags = Le16(b, p + 8);
        x.Method = Le16(b, p + 10);
        x.Time = Le16(b, p + 12);
        x.Date = Le16(b, p + 14);
        x.Crc = Le32(b, p + 16);
        x.CompressedSize = Le32(b, p + 20);
        x.Size = Le32(b, p + 24);
        uint16_t n = Le16(b, p + 28), m = Le16(b, p + 30);
        x.CommentLength = Le16(b, p + 32);
        x.DiskStart = Le16(b, p + 34);
        x.Internal = Le16(b, p + 36);
        x.External = Le32(b, p + 38);
        x.Offset = Le32(b, p + 42);
        x.Name.assign(b.begin() + long(p + 46), b.begin() + long(p + 46 + n));
        x.Extra.assign(b.begin() + long(p + 46 + n), b.begin() + long(p + 46 + n + m));
        p += 46 + n + m + x.CommentLength;
        size_t l = x.Offset;
        x.LocalSignature = Le32(b, l);
        x.LocalNeeded = Le16(b, l + 4);
        x.LocalFlags = Le16(b, l + 6);
        x.LocalMethod = Le16(b, l + 8);
        x.LocalTime = Le16(b, l + 10);
        x.LocalDate = Le16(b, l + 12);
        x.LocalCrc = Le32(b, l + 14);
        x.LocalCompressedSize = Le32(b, l + 18);
        x.LocalSize = Le32(b, l + 22);
        uint16_t ln = Le16(b, l + 26), lm = Le16(b, l + 28);
        x.LocalName.assign(b.begin() + long(l + 30), b.begin() + long(l + 30 + ln));
        x.LocalExtra.assign(b.begin() + long(l + 30 + ln), b.begin() + long(l + 30 + ln + lm));
        x.DataOffset = l + 30 + ln + lm;
        z.Entries.push_back(x);
    }
    return z;
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t at, size_t n) {
    return {b.begin() + long(at), b.begin() + long(at + n)};
}

inline std::string Python() { return "/usr/bin/python3"; }

// Runs a Python script with the given arguments; returns its exit status.
inline int RunPython(const TempDir& dir, const std::string& script, const std::string& args = "") {
    const std::string file = dir / "script.py";
    WriteFileText(file, script);
    return Run(Python() + " " + file + " " + args + " >/dev/null 2>&1");
}

// Archives with 64-bit records, as Python's zipfile writes them. With
// force_zip64 each member's local header carries a 64-bit block. With its
// limits lowered, every central record whose size or offset passes 10 holds
// markers and a 64-bit block, and the archive ends with 64-bit end records,
// as archives past 4 GiB and 65,535 members do. args: archive, then the
// files to store (deflated; names ending in .bin stored).
inline int MakePythonZip64(const TempDir& dir, const std::string& archive, const std::string& files, bool lowLimits) {
    return RunPython(dir,
                     "import sys, zipfile\n"
                     "low = sys.argv[1] == 'low'\n"
                     "if low:\n"
                     "    zipfile.ZIP64_LIMIT = 10\n"
                     "    zipfile.ZIP_FILECOUNT_LIMIT = 1\n"
                     "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                     "    for f in sys.argv[3:]:\n"
                     "        data = open(f, 'rb').read()\n"
                     "        method = zipfile.ZIP_STORED if f.endswith('.bin') else zipfile.ZIP_DEFLATED\n"
                     "        info = zipfile.ZipInfo(f.rsplit('/', 1)[-1], (2024, 5, 6, 7, 8, 10))\n"
                     "        info.compress_type = method\n"
                     "        if low:\n"
                     "            z.writestr(info, data)\n"
                     "        else:\n"
                     "            with z.open(info, 'w', force_zip64=True) as out:\n"
                     "                out.write(data)\n",
                     std::string(lowLimits ? "low " : "force ") + archive + " " + files);
}

// The bytes ExtractMember gives for a member.
inline std::vector<uint8_t> Extract(TArcZipKit& kit, const std::string& name) {
    TMemoryStream s;
    kit.ExtractMember(name, &s);
    return s.Bytes();
}

// The message of the exception f raises; "" when it raises none.
inline std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return "";
}

inline std::vector<uint8_t> TextBytes(const std::string& s) { return {s.begin(), s.end()}; }

// Deterministic bytes: scanned-page-like text (compressible) or noise.
inline std::vector<uint8_t> PageBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = (i / 40) % 3 == 0 ? uint8_t('a' + (seed >> 27)) : uint8_t(' ');
    }
    return out;
}
inline std::vector<uint8_t> NoiseBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = uint8_t(seed >> 23);
    }
    return out;
}

inline void FillStream(TMemoryStream& s, const std::vector<uint8_t>& bytes) {
    s.Clear();
    if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

}  // namespace corvale::test
