/*
 * Turns a queued path into a bitmap, a member's bytes or its size text, whether the path names a
 * plain file or a member inside an archive. A member path is split into its archive part and
 * member part; the journal opens the archive and its source kit does the reading. That kit is
 * shared through the journal, so each method opens the archive it needs first and relies on
 * nothing an earlier call left open. Load joins the steps for a member: extract into memory,
 * rewind, decode.
 */
#include "app/EntrySource.h"

#include <cctype>
#include <new>

#include "app/UStrucZip.h"
#include "archive/ArcCrc.h"
#include "platform/Failure.h"
#include "platform/SysUtils.h"
#include "formats/ImageLimits.h"

namespace corvale {

const char* const SMemberTooLarge = "the member declares more data than an image may take";
const char* const SNoSuchMember = "the archive holds no such member";
const char* const SFolderLoop = "a link back to a folder this walk is already in";
const char* const SCarryFailed = "not an image, and its data could not be read whole to be carried";
const char* const SJunkDropped = "dropped: a file the system makes, not part of the book";

// Tests the path part by part. __MACOSX counts at any depth, the two file names on the last part
// alone: a/THUMBS.DB is junk, Thumbs.db/01.jpg is not.
bool IsJunkMember(const std::string& member) {
    size_t start = 0;
    for (;;) {
        const size_t end = member.find('/', start);
        const std::string part = member.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "__MACOSX") return true;
        if (end == std::string::npos) {
            std::string lowered = part;
            // The cast keeps bytes above 127 from reaching tolower as negative values, which it
            // does not accept.
            for (char& c : lowered) c = char(std::tolower(static_cast<unsigned char>(c)));
            return lowered == "thumbs.db" || part == ".DS_Store";
        }
        start = end + 1;
    }
}

std::string FailureText(const std::exception& e, const std::string& path) {
    return FailureLineOf(FailureOf(e), path);
}

bool ExtractMemberData(TArcZipKit& kit, const std::string& member, TMemoryStream& stream, TFailure* failure) {
    const int m = kit.IndexOfMember(member);
    if (m >= 0) {
        const TArcArchiveItem* item = kit.GetItem(m);
        // Both sizes come from the archive's directory, so the refusal happens before a byte is
        // unpacked.
        if (item->UncompressedSize() > DecodedImageLimit(item->CompressedSize())) {
            if (failure) *failure = FailureOf(TFailureKind::MemberTooLarge, SMemberTooLarge);
            return false;
        }
    }
    kit.ExtractMember(member, &stream);
    return true;
}

std::vector<std::string> TEntrySource::ArchiveMembers(const std::string& archive) {
    // Reopened rather than just opened, so that the list shows the archive as it is now and not as
    // an earlier read left it.
    FJournal.ReopenSource(archive);
    TArcZipKit& kit = FJournal.Source();
    const int count = kit.MemberCount();
    std::vector<std::string> members;
    members.reserve(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) members.push_back(kit.FileName() + "|" + kit.MemberName(k));
    return members;
}

bool TEntrySource::MemberSizeText(const std::string& path, std::string& sizeText) {
    FJournal.OpenSource(ArchivePart(path));
    TArcZipKit& kit = FJournal.Source();
    const int m = kit.IndexOfMember(MemberPart(path));
    if (m < 0) return false;
    sizeText = std::to_string(kit.MemberSize(m)) + " bytes";
    return true;
}

bool TEntrySource::Extract(const std::string& path, TMemoryStream& stream, TFailure* failure) {
    FJournal.OpenSource(ArchivePart(path));
    return ExtractMemberData(FJournal.Source(), MemberPart(path), stream, failure);
}

bool TEntrySource::ExtractWhole(const std::string& path, TMemoryStream& stream, uint32_t& dosTime) {
    FJournal.OpenSource(ArchivePart(path));
    TArcZipKit& kit = FJournal.Source();
    const int m = kit.IndexOfMember(MemberPart(path));
    if (m < 0) return false;
    const TArcArchiveItem* item = kit.GetItem(m);
    // The date fills the high 16 bits and the time the low 16: date 0x5865 and time 0x6000 give
    // 0x58656000.
    dosTime = uint32_t(item->LastModFileDate()) << 16 | item->LastModFileTime();
    // The size and CRC checks below cover the whole stream, so bytes left from an earlier use
    // would fail them.
    stream.Clear();
    kit.ExtractMember(MemberPart(path), &stream);
    // Extraction reports its failures to no one: a short or damaged copy
    // shows in its size and CRC.
    return uint64_t(stream.Size()) == item->UncompressedSize() &&
           Crc32Of(stream.Memory(), size_t(stream.Size())) == item->CRC32();
}

bool TEntrySource::Load(const std::string& path, TBitmap& work, const TLoadOptions& options, std::string* reason,
                        TLoadInfo* info) {
    if (!IsMemberPath(path)) return LoadImageFromFile(path, work, options, reason, info);
    // A member is extracted into memory.
    TMemoryStream stream;
    TFailure refused;
    if (!Extract(path, stream, &refused)) {
        if (reason) *reason = refused.Text;
        if (info) info->Failure = refused;
        return false;
    }
    // The reader must start at the first byte, wherever extraction left the position.
    stream.SetPosition(0);
    return LoadImageFromStream(stream, work, options, reason, info);
}

}  // namespace corvale
