#include "app/OutputTarget.h"

#include <string_view>

#include "app/UStrucZip.h"

namespace corvale {

namespace {

const std::string ConvertedArchiveSuffix = ".converted.zip";
const std::string ConvertedBookSuffix = ".converted.cbz";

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

}  // namespace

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
    const std::string archive = IsMemberPath(path) ? ArchivePart(path) : std::string();
    const std::string stem = ArchiveStem(archive);
    if (IsMemberPath(path)) {
        // A name without an extension cannot be a folder beside itself.
        const std::string folder = stem == archive ? stem + ".pages" : stem;
        const std::string name = SafeMemberName(MemberPart(path));
        target.Base = folder + "/" + name;
        target.MemberFolder = folder;
        // The member's folders stay in its stored name, so members of
        // different folders do not collide.
        target.StoredName = name;
    } else {
        target.StoredName = NamePart(path);
    }
    if (archiveOutput) {
        if (IsMemberPath(path)) {
            // A book stays a book.
            target.ArchivePath = stem + (IsBookPath(archive) ? ConvertedBookSuffix : ConvertedArchiveSuffix);
        } else {
            // All files of a folder go into one archive in it, named after it.
            const std::string folder = FolderPart(path);
            target.ArchivePath = folder + "/" + NamePart(folder) + ConvertedArchiveSuffix;
        }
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

}  // namespace corvale
