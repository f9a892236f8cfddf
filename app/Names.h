// The one place that says what a path is, what is our own output and where
// an entry's output goes. Queue loading, skip-existing, shards and the
// command line's --output-dir all ask here, so that they agree for every
// spelling of an archive's name (book.zip, BOOK.ZIP, book.cbz, a ZIP named
// book.dat or book).
//
// A new kind of source (another archive format, a multi-page document) joins
// in SourceKindOf: by its name where the name says it, by its content
// otherwise; everything below follows from the kind.
#pragma once

#include <string>
#include <vector>

#include "platform/Files.h"

namespace corvale {

// What queue loading does with a path that is not a folder.
enum class TSourceKind {
    File,     // read as an image (or not read at all: then skipped)
    Archive,  // expanded into its members
    Member,   // "archive|member": read from its archive
};

// By name where it says (a member path; .zip or .cbz in any case), else by
// content (a file that is a ZIP whatever its name). Reads the file only for
// a name that does not say.
TSourceKind SourceKindOf(const std::string& path);
// SourceKindOf(path) == TSourceKind::Archive.
bool IsArchiveToExpand(const std::string& path);
// The archive a member path reads from, or an archive path itself; empty for
// a plain file.
std::string SourceArchiveOf(const std::string& path);

// ---- Our own outputs, so that a folder walk never takes an earlier run's
// outputs for new sources: running the same command twice must not convert
// page.tif.jpg into page.tif.jpg.jpg. A path named explicitly is queued
// whatever its name.

// NAME.EXT.jpg or NAME.EXT.png, or a page's NAME.EXT-NN.jpg / .png, where EXT
// is an image extension the readers are known by (tif, tiff, tga, png, jpg,
// jpeg, in any case) or pdf (a scanned PDF's pages).
bool IsOutputFileName(const std::string& name);
// A name ending in .pdf, in any case.
bool HasPdfExtension(const std::string& name);
// A name with an image extension the readers are known by (tif, tiff, tga,
// png, jpg, jpeg, in any case): what does not load under such a name is a
// broken page, not a file of another kind.
bool HasImageExtension(const std::string& name);
// NAME.converted.zip or NAME.converted.cbz (any case of the extension).
bool IsOutputArchiveName(const std::string& name);
// Whether the entry name of folder, met in a folder walk, is an output of an
// earlier run: an output file or archive by its name, or the folder that
// folder output writes for an archive beside it (of any spelling) holding
// nothing but output files. A user's own folder of pages beside a ZIP of it
// is not taken for one. listing, when given, is folder's listing, which
// spares listing it again.
bool IsOutputOfEarlierRun(const std::string& folder, const std::string& name, bool isFolder,
                          const std::vector<TFolderEntry>* listing = nullptr);

// ---- Where outputs go: next to the source, into the folder named after its
// archive, or into a ".converted.zip" archive (".converted.cbz" for the
// members of a book).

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

// What a pending path (a file, an archive not yet expanded, or a member)
// must be done together with: entries that write the same output archive,
// or read and trim the same source archive, share it; a plain file in
// directory output shares it with the files its outputs would be named like
// (p.tif, p.tif.jpg), so that one process never reads what another writes.
// An archive gives the same as each of its members. Depends on the path's
// text, and for a name that does not say its kind, on its content.
std::string WorkGroupOf(const std::string& path, bool archiveOutput);

}  // namespace corvale
