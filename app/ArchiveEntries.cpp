// The places where archives and archive members join queue loading, entry
// loading and the batch run. Until archives are handled, an archive path is
// queued as a plain file, a member path as a file of that name, and archive
// output is refused.
#include "app/FCorvale.h"
#include "platform/SysUtils.h"

namespace corvale {

bool TForm1::ExpandArchive(size_t) { return false; }

bool TForm1::QueueMember(const std::string&, TBitmap&) { return false; }

bool TForm1::LoadMemberImage(const std::string&, TBitmap&) { return false; }

bool TForm1::PrepareTarget(const std::string&, std::string&) { return true; }

void TForm1::StoreOutput(const std::string&, const std::string&, TStream&) {
    throw Exception("Archive output is not available in this version");
}

void TForm1::RemoveSourceMember(const std::string&) {}

void TForm1::CloseArchives() {}

}  // namespace corvale
