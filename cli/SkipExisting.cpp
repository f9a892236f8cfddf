#include "cli/SkipExisting.h"

#include <sys/stat.h>

#include "app/OutputTarget.h"
#include "app/UStrucZip.h"
#include "archive/ArcZipKit.h"

namespace corvale {

const char* const SOutputExists = "output exists";

namespace {

// The modification time of a file; false when there is no such file.
bool ModifiedAt(const std::string& path, struct timespec& time) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    time = st.st_mtim;
    return true;
}

bool NotOlder(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

}  // namespace

bool TOutputArchiveIndex::Holds(const std::string& archive, const std::string& member, struct timespec& written) {
    if (!ModifiedAt(archive, written)) return false;
    TListing& listing = FListings[archive];
    if (listing.Modified.tv_sec != written.tv_sec || listing.Modified.tv_nsec != written.tv_nsec ||
        listing.Names.empty()) {
        listing.Names.clear();
        // An archive that cannot be read holds nothing done: the run finds
        // out what is wrong with it when it writes there.
        try {
            TArcZipKit kit;
            kit.SetFileName(archive);
            for (int k = 0; k < kit.MemberCount(); ++k) listing.Names.insert(kit.MemberName(k));
            kit.CloseCurrentArchive();
        } catch (const std::exception&) {
            listing.Names.clear();
        }
        listing.Modified = written;
    }
    return listing.Names.count(member) != 0;
}

std::string OutputExists(const TConversionSettings& settings, const std::string& path,
                         TOutputArchiveIndex* archives, const TOutputRoot& root) {
    const TOutputTarget target = OutputTargetOf(path, settings.ArchiveOutput, root);
    if (!target.ArchivePath.empty() && !archives) return std::string();
    struct timespec source;
    if (!ModifiedAt(IsMemberPath(path) ? ArchivePart(path) : path, source)) return std::string();
    for (const char* extension : {".jpg", ".png"}) {
        const bool jpeg = extension[1] == 'j';
        if (!(jpeg ? settings.MayWriteJpeg() : settings.MayWritePng())) continue;  // no choice gives it
        struct timespec output;
        const bool found = target.ArchivePath.empty()
                               ? ModifiedAt(target.Base + extension, output)
                               : archives->Holds(target.ArchivePath, target.StoredName + extension, output);
        if (found && NotOlder(output, source)) return SOutputExists;
    }
    return std::string();
}

}  // namespace corvale
