#include "app/SkipExisting.h"

#include <sys/stat.h>

#include "app/EntrySource.h"
#include "app/Names.h"
#include "app/UStrucZip.h"
#include "archive/ArcZipKit.h"
#include "formats/ImageLoading.h"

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

int TOutputArchiveIndex::MemberPages(const std::string& path, bool everyPage) {
    try {
        const std::string archive = ArchivePart(path);
        struct timespec modified;
        if (!ModifiedAt(archive, modified)) return 0;
        // A run that removes converted members rewrites the archive: read it again then.
        if (!FSource || FSourcePath != archive || FSourceModified.tv_sec != modified.tv_sec ||
            FSourceModified.tv_nsec != modified.tv_nsec) {
            FSource.reset();
            auto kit = std::make_unique<TArcZipKit>();
            kit->SetFileName(archive);
            FSource = std::move(kit);
            FSourcePath = archive;
            FSourceModified = modified;
        }
        TMemoryStream data;
        if (!ExtractMemberData(*FSource, MemberPart(path), data, nullptr)) return 0;
        data.SetPosition(0);
        return PagesToConvert(data, everyPage);
    } catch (const std::exception&) {
        // The run says what is wrong with the member when it gets there.
        FSource.reset();
        return 0;
    }
}

TOutputArchiveIndex::~TOutputArchiveIndex() {
    if (!FSource) return;
    try {
        FSource->CloseCurrentArchive();
    } catch (const std::exception&) {
    }
}

std::string OutputExists(const TConversionSettings& settings, const std::string& path,
                         TOutputArchiveIndex* archives, const TOutputRoot& root) {
    const TOutputTarget target = OutputTargetOf(path, settings.ArchiveOutput, root);
    if (!target.ArchivePath.empty() && !archives) return std::string();
    struct timespec source;
    if (!ModifiedAt(IsMemberPath(path) ? ArchivePart(path) : path, source)) return std::string();
    // A file of several pages converted page by page is done when every page is.
    int pages = 1;
    if (!IsMemberPath(path))
        pages = PagesToConvertOfFile(path, settings.EveryPage);
    else if (archives && (settings.EveryPage || HasPdfExtension(path)))
        pages = archives->MemberPages(path, settings.EveryPage);
    auto written = [&](const TOutputTarget& output) {
        for (const char* extension : {".jpg", ".png"}) {
            const bool jpeg = extension[1] == 'j';
            if (!(jpeg ? settings.MayWriteJpeg() : settings.MayWritePng())) continue;  // no choice gives it
            struct timespec time;
            const bool found = output.ArchivePath.empty()
                                   ? ModifiedAt(output.Base + extension, time)
                                   : archives->Holds(output.ArchivePath, output.StoredName + extension, time);
            if (found && NotOlder(time, source)) return true;
        }
        return false;
    };
    if (pages <= 1) return written(target) ? SOutputExists : std::string();
    for (int page = 1; page <= pages; ++page)
        if (!written(PageTarget(target, page, pages))) return std::string();
    return SOutputExists;
}

}  // namespace corvale
