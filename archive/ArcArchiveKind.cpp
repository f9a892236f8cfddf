/*
 * Decides what kind of archive a file is from its extension and a few signature bytes.
 * DetectArchiveKind lets the extension pick one probe and then has the content confirm it, so a
 * misnamed file comes out as Unrecognized rather than as what its name claims. ZIP needs more than
 * its first bytes, as its end record must also be found and load whole. The two public stream
 * probes put the position back, while the internal ones leave it moved.
 */
#include "archive/ArcArchiveKind.h"

#include <algorithm>
#include <cstring>

#include "archive/ArcZipRecords.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"

namespace corvale {
namespace {

// The dot stays in the result, so callers compare with ".ZIP" and not "ZIP".
std::string UpperExtension(const std::string& path) {
    std::string ext = ExtensionOfFile(path);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; });
    return ext;
}

// Reads up to count bytes from the start; returns how many there were.
int64_t Head(TStream& s, uint8_t* buffer, int64_t count) {
    s.SetPosition(0);
    int64_t got = 0;
    while (got < count) {
        // Read may return fewer bytes than asked for, so it is repeated until the buffer is full
        // or nothing more comes. Callers compare the total to reject files that are too short.
        int64_t n = s.Read(buffer + got, count - got);
        if (n <= 0) break;
        got += n;
    }
    return got;
}

ArchiveKind ProbeSelfExtracting(TStream& s) {
    uint8_t head[2];
    // Any program starts with "MZ"; the end record is what shows that a ZIP is attached to it.
    if (Head(s, head, 2) == 2 && head[0] == 'M' && head[1] == 'Z' && FindEndRecord(s) >= 0)
        return ArchiveKind::SelfExtractingZip;
    return ArchiveKind::Unrecognized;
}

ArchiveKind ProbeTar(TStream& s) {
    uint8_t block[512];
    // The "ustar" mark lies at offset 257 of the first 512-byte header block, so a tar without
    // that mark is not recognized.
    if (Head(s, block, 512) == 512 && std::memcmp(block + 257, "ustar", 5) == 0) return ArchiveKind::Tar;
    return ArchiveKind::Unrecognized;
}

ArchiveKind ProbeGzip(TStream& s) {
    uint8_t head[3];
    // The third byte is the compression method, and 8 is deflate.
    if (Head(s, head, 3) == 3 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 8) return ArchiveKind::Gzip;
    return ArchiveKind::Unrecognized;
}

ArchiveKind ProbeCabinet(TStream& s) {
    uint8_t head[4];
    if (Head(s, head, 4) == 4 && std::memcmp(head, "MSCF", 4) == 0) return ArchiveKind::Cabinet;
    return ArchiveKind::Unrecognized;
}

}  // namespace

bool LooksLikeZip(TStream& s) {
    const int64_t saved = s.Position();
    uint8_t head[4];
    const bool zip = Head(s, head, 4) == 4 && head[0] == 'P' && head[1] == 'K' &&
                     ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
    s.SetPosition(saved);
    return zip;
}

bool IsZipByContent(const std::string& path) {
    try {
        if (!FileExists(path) || FileSizeOf(path) == 0) return false;
        TFileStream file(path, TFileMode::fmOpenRead);
        // The four-byte test goes first so that most other files are turned away without a search
        // for the end record. Spanned archives give false too.
        return LooksLikeZip(file) && ProbeZipStream(file) == ArchiveKind::Zip;
    } catch (const Exception&) {
        return false;
    }
}

ArchiveKind ProbeZipStream(TStream& s) {
    const int64_t saved = s.Position();
    ArchiveKind kind = ArchiveKind::Unrecognized;
    uint8_t head[4];
    if (Head(s, head, 4) == 4 &&
        IsSpanSignature(uint32_t(head[0]) | (uint32_t(head[1]) << 8) | (uint32_t(head[2]) << 16) |
                        (uint32_t(head[3]) << 24))) {
        kind = ArchiveKind::SpannedZip;
    } else if (int64_t at = FindEndRecord(s); at >= 0) {
        TArcZipDirectoryFileFooter footer;
        s.SetPosition(at);
        try {
            footer.LoadFromStream(s);
            kind = ArchiveKind::Zip;
        } catch (const Exception&) {
            // a record whose comment runs past the end is no record
        }
    }
    s.SetPosition(saved);
    return kind;
}

ArchiveKind DetectArchiveKind(const std::string& path) {
    const std::string ext = UpperExtension(path);
    if (FileExists(path) && FileSizeOf(path) > 0) {
        TFileStream file(path, TFileMode::fmOpenRead);
        if (ext == ".EXE") return ProbeSelfExtracting(file);
        // A comic book is a ZIP by another name.
        if (ext == ".ZIP" || ext == ".CBZ") return ProbeZipStream(file);
        if (ext == ".TAR") return ProbeTar(file);
        if (ext == ".GZ" || ext == ".TGZ") {
            ArchiveKind kind = ProbeGzip(file);
            // Only the gzip layer is checked; that a tar lies inside is taken from the .tgz name.
            return (kind == ArchiveKind::Gzip && ext == ".TGZ") ? ArchiveKind::GzippedTar : kind;
        }
        if (ext == ".CAB") return ProbeCabinet(file);
        // A name that says nothing: a ZIP is known by its content.
        return LooksLikeZip(file) ? ProbeZipStream(file) : ArchiveKind::Unrecognized;
    }
    // With no content to look at, the name alone decides, which gives an archive about to be
    // created its kind.
    if (ext == ".ZIP" || ext == ".CBZ") return ArchiveKind::Zip;
    if (ext == ".TAR") return ArchiveKind::Tar;
    if (ext == ".GZ") return ArchiveKind::Gzip;
    if (ext == ".TGZ") return ArchiveKind::GzippedTar;
    if (ext == ".CAB") return ArchiveKind::Cabinet;
    return ArchiveKind::Unrecognized;
}

}  // namespace corvale
