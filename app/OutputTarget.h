// Where the output of a queue entry goes: next to its source, into the folder
// named after its archive, or into a ".converted.zip" archive (".converted.cbz"
// for the members of a book).
#pragma once

#include <string>

namespace corvale {

struct TOutputTarget {
    std::string Base;          // output file name before its extension
    std::string MemberFolder;  // a member's target folder; empty for a file
    std::string StoredName;    // name in the output archive before its extension
    std::string ArchivePath;   // output archive; empty in directory output
};

// Outputs put below another folder than their sources': a path below From
// has its output at the same place below To. Inactive when To is empty.
struct TOutputRoot {
    std::string From;  // a folder without its final '/' ("" for the root folder)
    std::string To;
    bool Active() const { return !To.empty(); }
};

// The output place of an entry path in archive output or directory output;
// touches nothing on disk. Member names that would reach outside the target
// folder lose their leading '/', "." and ".." components.
TOutputTarget OutputTargetOf(const std::string& path, bool archiveOutput);
// The same, moved below root.To when root is active and path lies below
// root.From.
TOutputTarget OutputTargetOf(const std::string& path, bool archiveOutput, const TOutputRoot& root);

// The output place of page of pages when every page is converted:
// NAME.EXT-NN, the number zero-padded to the width of pages.
TOutputTarget PageTarget(const TOutputTarget& target, int page, int pages);

}  // namespace corvale
