#include "app/EntrySource.h"

#include <new>

#include "app/UStrucZip.h"
#include "platform/FailureLine.h"
#include "platform/SysUtils.h"
#include "formats/ImageLimits.h"

namespace corvale {

const char* const SMemberTooLarge = "the member declares more data than an image may take";
const char* const SNoSuchMember = "the archive holds no such member";
const char* const SFolderLoop = "a link back to a folder this walk is already in";

std::string FailureText(const std::exception& e, const std::string& path) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return EOutOfMemory().Message();
    const auto* failure = dynamic_cast<const Exception*>(&e);
    if (!failure) return e.what();
    return FailureLine(failure->Message(), failure->FileName(), failure->SystemError(), path);
}

bool ExtractMemberData(TArcZipKit& kit, const std::string& member, TMemoryStream& stream, std::string* reason) {
    const int m = kit.IndexOfMember(member);
    if (m >= 0) {
        const TArcArchiveItem* item = kit.GetItem(m);
        if (item->UncompressedSize() > DecodedImageLimit(item->CompressedSize())) {
            if (reason) *reason = SMemberTooLarge;
            return false;
        }
    }
    kit.ExtractMember(member, &stream);
    return true;
}

std::vector<std::string> TEntrySource::ArchiveMembers(const std::string& archive) {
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

bool TEntrySource::Extract(const std::string& path, TMemoryStream& stream, std::string* reason) {
    FJournal.OpenSource(ArchivePart(path));
    return ExtractMemberData(FJournal.Source(), MemberPart(path), stream, reason);
}

bool TEntrySource::Load(const std::string& path, TBitmap& work, const TLoadOptions& options, std::string* reason,
                        TLoadInfo* info) {
    if (!IsMemberPath(path)) return LoadImageFromFile(path, work, options, reason, info);
    // A member is extracted into memory.
    TMemoryStream stream;
    if (!Extract(path, stream, reason)) return false;
    stream.SetPosition(0);
    return LoadImageFromStream(stream, work, options, reason, info);
}

}  // namespace corvale
