// Where the images of queue entries come from: files, and members read from
// their archives through the source archive, which stays on the last archive
// it read so that consecutive members are read without reopening it.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "app/OutputJournal.h"
#include "formats/ImageLoading.h"
#include "imaging/Bitmap.h"
#include "platform/Classes.h"
#include "platform/Failure.h"

namespace corvale {

extern const char* const SMemberTooLarge;  // why a member was not extracted
extern const char* const SNoSuchMember;    // why a member path its archive lacks is skipped
extern const char* const SFolderLoop;      // why a folder met again in its own walk is skipped
extern const char* const SCarryFailed;     // why a member that is no image could not be carried
extern const char* const SJunkDropped;     // what became of a file the system makes, not the user

// What went wrong with a queued path or entry, as one line: the failure's
// text, the file it concerns when that is another one, and the system's
// reason when it gave one.
std::string FailureText(const std::exception& failure, const std::string& path);

class TEntrySource {
public:
    explicit TEntrySource(TOutputJournal& journal) : FJournal(journal) {}

    // The member paths of an archive, in archive order, as it reads now.
    std::vector<std::string> ArchiveMembers(const std::string& archive);
    // The size text of a member path; false when its archive lacks it.
    bool MemberSizeText(const std::string& path, std::string& sizeText);
    // A member's bytes. False, with the reason, when the member declares
    // more data than an image may take for its compressed size: it is
    // damaged or hostile, and is not extracted at all.
    bool Extract(const std::string& path, TMemoryStream& stream, TFailure* failure);
    // A member's bytes whole, checked against the size and CRC its archive
    // states, with its date and time (MS-DOS); false when they do not hold.
    bool ExtractWhole(const std::string& path, TMemoryStream& stream, uint32_t& dosTime);
    // Loads a file or member into work; false when no reader accepts it.
    bool Load(const std::string& path, TBitmap& work, const TLoadOptions& options, std::string* reason = nullptr,
              TLoadInfo* info = nullptr);

private:
    TOutputJournal& FJournal;
};

// Members no book is made of: Thumbs.db, .DS_Store and anything under
// __MACOSX/, which systems leave in the archives their users make.
bool IsJunkMember(const std::string& member);

// Extracts the member of kit's archive into stream; false with the reason
// when it is refused (see TEntrySource::Extract).
bool ExtractMemberData(TArcZipKit& kit, const std::string& member, TMemoryStream& stream, TFailure* failure);

}  // namespace corvale
