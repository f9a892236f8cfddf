#include "cli/SkipExisting.h"

#include <sys/stat.h>

#include "app/OutputTarget.h"
#include "app/UStrucZip.h"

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

std::string OutputExists(const TConversionSettings& settings, const std::string& path) {
    const TOutputTarget target = OutputTargetOf(path, settings.ArchiveOutput);
    if (!target.ArchivePath.empty()) return std::string();
    struct timespec source;
    if (!ModifiedAt(IsMemberPath(path) ? ArchivePart(path) : path, source)) return std::string();
    for (const char* extension : {".jpg", ".png"}) {
        const bool jpeg = extension[1] == 'j';
        if (!(jpeg ? settings.MayWriteJpeg() : settings.MayWritePng())) continue;  // no choice gives it
        struct timespec output;
        if (ModifiedAt(target.Base + extension, output) && NotOlder(output, source)) return SOutputExists;
    }
    return std::string();
}

}  // namespace corvale
