// Resuming a run: entries whose output is already there are left alone.
#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/ConversionSettings.h"
#include "app/Names.h"
#include "archive/ArcZipKit.h"

namespace corvale {

// The members of output archives, listed once per archive (again when the
// archive file changes), so that a finished archive-output run is checked in
// about the time it takes to list its archives.
class TOutputArchiveIndex {
public:
    TOutputArchiveIndex() = default;
    ~TOutputArchiveIndex();
    TOutputArchiveIndex(const TOutputArchiveIndex&) = delete;
    TOutputArchiveIndex& operator=(const TOutputArchiveIndex&) = delete;
    // Whether archive exists and holds a member of that name; then written
    // is the archive file's modification time.
    bool Holds(const std::string& archive, const std::string& member, struct timespec& written);
    // The outputs a member (archive path "|" member name) makes: its pages
    // when it is a PDF, or a TIFF under everyPage (PagesToConvert); 0 when it
    // cannot be read. The source archive stays open for the next member.
    int MemberPages(const std::string& path, bool everyPage);

private:
    struct TListing {
        struct timespec Modified {};
        std::set<std::string> Names;
    };
    std::map<std::string, TListing> FListings;
    std::unique_ptr<TArcZipKit> FSource;
    std::string FSourcePath;
    struct timespec FSourceModified {};
};

// "output exists" when the entry path's output file under settings exists and is not older than its source (the file itself, or the
// archive holding the member); otherwise empty. Either extension counts
// unless both format choices name the same one, since which of them an entry
// gets is known only once it is converted. In archive output the output
// archive must hold the entry's member and be not older than its source;
// without archives to look in, nothing is reported there. The outputs are
// looked for below root when it is active, as the run writes them.
std::string OutputExists(const TConversionSettings& settings, const std::string& path,
                         TOutputArchiveIndex* archives = nullptr, const TOutputRoot& root = {});

extern const char* const SOutputExists;  // "output exists"

}  // namespace corvale
