#include "app/Names.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "app/UStrucZip.h"
#include "archive/ArcArchiveKind.h"

namespace corvale {

namespace {

const std::string ConvertedArchiveSuffix = ".converted.zip";
const std::string ConvertedBookSuffix = ".converted.cbz";

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsSourceExtension(const std::string& lowered) {
    for (const char* e : {"tif", "tiff", "tga", "png", "jpg", "jpeg"})
        if (lowered == e) return true;
    return false;
}

// The archive a member path names: by its name (.zip|, .cbz|), or, for an
// archive known by content, the text before the first '|'.
std::string ArchiveOfMember(const std::string& path) {
    const std::string archive = ArchivePart(path);
    return archive.empty() ? path.substr(0, path.find('|')) : archive;
}

// The folder a member's output lands in, named after its archive. A name
// without an extension cannot be a folder beside itself.
std::string MemberFolderOf(const std::string& archive) {
    const std::string stem = ArchiveStem(archive);
    return stem == archive ? stem + ".pages" : stem;
}

// The output archive of an archive's members: a book stays a book.
std::string OutputArchiveOf(const std::string& archive) {
    return ArchiveStem(archive) + (IsBookPath(archive) ? ConvertedBookSuffix : ConvertedArchiveSuffix);
}

// A member name as a relative path below its target folder: a leading '/',
// empty, "." and ".." components are dropped, as unzip tools do, so that no
// stored name can reach outside the folder.
std::string SafeMemberName(const std::string& name) {
    std::string safe;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string_view part(name.data() + start, end - start);
        if (!part.empty() && part != "." && part != "..") {
            if (!safe.empty()) safe += '/';
            safe += part;
        }
        start = end + 1;
    }
    return safe;
}

// place with root.From in front moved below root.To.
void MoveBelow(std::string& place, const TOutputRoot& root) {
    const std::string from = root.From + "/";
    const std::string to = root.To == "/" ? std::string() : root.To;
    if (place.compare(0, from.size(), from) == 0) place = to + "/" + place.substr(from.size());
}

// Everything the walk below may still have to look at, so that a folder
// tree of any size is judged without recursion.
bool HoldsOutputFilesOnly(const std::string& root) {
    std::vector<std::string> folders{root};
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        for (const TFolderEntry& entry : ListFolder(folder)) {
            if (entry.IsFolder)
                folders.push_back(folder + "/" + entry.Name);
            else if (!IsOutputFileName(entry.Name))
                return false;
        }
    }
    return true;
}

}  // namespace

TSourceKind SourceKindOf(const std::string& path) {
    if (IsArchivePath(path)) return TSourceKind::Archive;
    if (IsMemberPath(path)) return TSourceKind::Member;
    // book.ZIP, book.Cbz, book.dat, a book without extension: known by content.
    return IsZipByContent(path) ? TSourceKind::Archive : TSourceKind::File;
}

bool IsArchiveToExpand(const std::string& path) { return SourceKindOf(path) == TSourceKind::Archive; }

std::string SourceArchiveOf(const std::string& path) {
    switch (SourceKindOf(path)) {
        case TSourceKind::Archive:
            return path;
        case TSourceKind::Member:
            return ArchiveOfMember(path);
        case TSourceKind::File:
            break;
    }
    return std::string();
}

bool IsOutputFileName(const std::string& name) {
    // The output extension is always written in lower case.
    if (!EndsWith(name, ".jpg") && !EndsWith(name, ".png")) return false;
    const std::string stem = Lower(name.substr(0, name.size() - 4));
    const size_t dot = stem.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string extension = stem.substr(dot + 1);
    // A page of a multi-page file: EXT-NN.
    const size_t dash = extension.find('-');
    if (dash != std::string::npos) {
        const std::string digits = extension.substr(dash + 1);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
            return false;
        extension.resize(dash);
    }
    // A scanned PDF's pages are outputs as well.
    return IsSourceExtension(extension) || extension == "pdf";
}

bool HasPdfExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return false;
    return Lower(name.substr(dot + 1)) == "pdf";
}

bool HasImageExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return false;
    return IsSourceExtension(Lower(name.substr(dot + 1)));
}

bool IsOutputArchiveName(const std::string& name) {
    const std::string lowered = Lower(name);
    return EndsWith(lowered, ConvertedArchiveSuffix) || EndsWith(lowered, ConvertedBookSuffix);
}

bool IsOutputOfEarlierRun(const std::string& folder, const std::string& name, bool isFolder,
                          const std::vector<TFolderEntry>* listing) {
    if (!isFolder) return IsOutputFileName(name) || IsOutputArchiveName(name);
    const std::string beside = folder + "/" + name;
    // An archive beside it whose members' folder it is: NAME.EXT, or NAME
    // itself for the folder NAME.pages.
    const auto writesHere = [&](const TFolderEntry& entry) {
        if (entry.IsFolder) return false;
        const std::string archive = folder + "/" + entry.Name;
        return MemberFolderOf(archive) == beside && IsArchiveToExpand(archive);
    };
    bool archiveBeside = false;
    if (listing) {
        archiveBeside = std::any_of(listing->begin(), listing->end(), writesHere);
    } else {
        const std::vector<TFolderEntry> entries = ListFolder(folder);
        archiveBeside = std::any_of(entries.begin(), entries.end(), writesHere);
    }
    return archiveBeside && HoldsOutputFilesOnly(beside);
}

TOutputTarget OutputTargetOf(const std::string& path, bool archiveOutput, const TOutputRoot& root) {
    TOutputTarget target = OutputTargetOf(path, archiveOutput);
    if (!root.Active()) return target;
    const std::string source = IsMemberPath(path) ? ArchivePart(path) : path;
    if (source.compare(0, root.From.size() + 1, root.From + "/") != 0) return target;
    MoveBelow(target.Base, root);
    MoveBelow(target.MemberFolder, root);
    MoveBelow(target.ArchivePath, root);
    return target;
}

TOutputTarget OutputTargetOf(const std::string& path, bool archiveOutput) {
    TOutputTarget target{path, "", "", ""};
    if (IsMemberPath(path)) {
        const std::string archive = ArchivePart(path);
        const std::string folder = MemberFolderOf(archive);
        const std::string name = SafeMemberName(MemberPart(path));
        target.Base = folder + "/" + name;
        target.MemberFolder = folder;
        // The member's folders stay in its stored name, so members of
        // different folders do not collide.
        target.StoredName = name;
        if (archiveOutput) target.ArchivePath = OutputArchiveOf(archive);
    } else {
        target.StoredName = NamePart(path);
        // All files of a folder go into one archive in it, named after it.
        const std::string folder = FolderPart(path);
        if (archiveOutput) target.ArchivePath = folder + "/" + NamePart(folder) + ConvertedArchiveSuffix;
    }
    return target;
}

TOutputTarget PageTarget(const TOutputTarget& target, int page, int pages) {
    const std::string number = std::to_string(page);
    const std::string suffix = "-" + std::string(std::to_string(pages).size() - number.size(), '0') + number;
    TOutputTarget paged = target;
    paged.Base += suffix;
    paged.StoredName += suffix;
    return paged;
}

std::string WorkGroupOf(const std::string& path, bool archiveOutput) {
    // An archive not yet expanded goes where its members go.
    const std::string archive = SourceArchiveOf(path);
    if (!archive.empty()) return archiveOutput ? "A" + OutputArchiveOf(archive) : "S" + archive;
    const TOutputTarget target = OutputTargetOf(path, archiveOutput);
    if (!target.ArchivePath.empty()) return "A" + target.ArchivePath;
    std::string base = path;
    while (EndsWith(base, ".png") || EndsWith(base, ".jpg")) base.resize(base.size() - 4);
    return "F" + base;
}

}  // namespace corvale
