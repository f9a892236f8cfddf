#include "app/QueueLoading.h"

#include <climits>
#include <cstdlib>
#include <map>

#include "app/Names.h"
#include "formats/ImageLoading.h"
#include "app/UStrucZip.h"
#include "platform/Files.h"
#include "platform/ScopeExit.h"
#include "platform/SysUtils.h"

namespace corvale {

namespace {

// The folders expanded from one pending path, by the path they were listed
// under, with their real paths. A folder whose real path is that of one of
// the folders it was listed from (a symbolic link back up the tree) would be
// expanded without end; it is left out.
class TExpandedFolders {
public:
    // True when folder may be expanded; then it is recorded.
    bool Enter(const std::string& folder) {
        char buffer[PATH_MAX];
        const std::string real = ::realpath(folder.c_str(), buffer) ? buffer : folder;
        for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
            auto it = FReal.find(folder.substr(0, slash));
            if (it != FReal.end() && it->second == real) return false;
        }
        FReal[folder] = real;
        return true;
    }
    void Clear() { FReal.clear(); }

private:
    std::map<std::string, std::string> FReal;
};

// The pending list worked as a stack: its unexamined tail, reversed, with
// the entry being examined on top. A folder or archive replaces its entry by
// its contents, which is then a push instead of an insertion in the middle
// of the list, so loading costs linear time however many entries a folder
// holds.
class TPendingStack {
public:
    explicit TPendingStack(std::vector<std::string>& pending)
        : FPending(pending),
          FWaiting(std::make_move_iterator(pending.rbegin()), std::make_move_iterator(pending.rend())) {
        pending.clear();
    }
    // The list put back together: the examined paths in order, then the rest.
    ~TPendingStack() {
        FPending = std::move(FExamined);
        FPending.insert(FPending.end(), std::make_move_iterator(FWaiting.rbegin()),
                        std::make_move_iterator(FWaiting.rend()));
    }
    bool Empty() const { return FWaiting.empty(); }
    const std::string& Top() const { return FWaiting.back(); }
    // Whether the top came from a folder listing (then loop guards hold).
    bool TopListed() const { return FListed > 0; }
    // The top replaced by paths, the first of them on top; listed: they come
    // from a folder or from an archive met in one.
    void Replace(const std::vector<std::string>& paths, bool listed) {
        Drop();
        FWaiting.insert(FWaiting.end(), paths.rbegin(), paths.rend());
        if (listed) FListed += paths.size();
    }
    // The top examined.
    void Examined() {
        FExamined.push_back(std::move(FWaiting.back()));
        Drop();
    }

private:
    void Drop() {
        FWaiting.pop_back();
        if (FListed > 0) --FListed;
    }
    std::vector<std::string>& FPending;
    std::vector<std::string> FExamined;
    std::vector<std::string> FWaiting;
    size_t FListed = 0;  // how many entries on top came from folder listings
};

}  // namespace

void QueuePaths(std::vector<std::string>& pending, TQueue& queue, TEntrySource& entries,
                const TConversionSettings& settings, const TQueueFilter& filter, const TQueueSkip& skip) {
    TBitmap work;
    TExpandedFolders expanded;
    TPendingStack stack(pending);
    // The dimension text an entry is queued with: unknown while Check on
    // Load leaves measuring to the run, or when it does not load.
    // A file of several pages converted page by page says how many it holds.
    auto dimensionText = [&](const std::string& path, std::string& sizeText) -> std::string {
        TLoadInfo info;
        const bool measured = !settings.CheckOnLoad && entries.Load(path, work, settings.Load, nullptr, &info);
        // A PDF's pages are counted even when its first page does not load.
        const bool counted = measured || info.AllPages;
        if (settings.EveryPage || info.AllPages || !counted) {
            // Counting the pages of a file reads its directories only; a
            // member's are counted when it is read anyway.
            const int pages = counted ? info.Pages
                                      : IsMemberPath(path) ? 1 : PagesToConvertOfFile(path, settings.EveryPage);
            if (pages > 1) sizeText += PagesText(pages);
        }
        return measured ? DimensionText(work.Width(), work.Height()) : SUnknownDimension;
    };
    while (!stack.Empty()) {
        const std::string p = stack.Top();
        const bool fromListing = stack.TopListed();
        if (!fromListing) expanded.Clear();
        try {
            if (DirectoryExists(p)) {
                std::vector<std::string> names;
                int error = 0;
                if (expanded.Enter(p)) {
                    // An earlier run's outputs are not sources.
                    const std::vector<TFolderEntry> listing = ListFolder(p, error);
                    for (const TFolderEntry& entry : listing)
                        if (!IsOutputOfEarlierRun(p, entry.Name, entry.IsFolder, &listing))
                            names.push_back(p + "/" + entry.Name);
                } else if (skip) {
                    skip(p, FailureOf(TFailureKind::FolderLoop, SFolderLoop));
                    stack.Examined();
                    continue;
                }
                // An unreadable folder lists nothing and so leaves the list.
                if (error != 0 && skip) throw EInOutError(error, p);
                // Each name goes in front of the one listed before it: the
                // folder's names come in the reverse of the listing order.
                stack.Replace(std::vector<std::string>(names.rbegin(), names.rend()), true);
                continue;
            }
            if (filter && !filter(p)) {
                stack.Examined();
                continue;
            }
            if (IsArchiveToExpand(p)) {
                // The members take the archive's place, in archive order.
                stack.Replace(entries.ArchiveMembers(p), fromListing);
                continue;
            }
            if (IsMemberPath(p)) {
                // A member its archive lacks adds nothing; the command line says so.
                std::string sizeText;
                if (entries.MemberSizeText(p, sizeText)) {
                    std::string dimension = dimensionText(p, sizeText);
                    queue.Add({p, sizeText, dimension, TEntryKind::Member});
                } else if (skip) {
                    skip(p, FailureOf(TFailureKind::NoSuchMember, SNoSuchMember));
                }
            } else {
                std::string sizeText = std::to_string(FileSizeOf(p)) + " bytes";
                std::string dimension = dimensionText(p, sizeText);
                queue.Add({p, sizeText, dimension, TEntryKind::File, fromListing});
            }
        } catch (const std::exception& e) {
            if (!skip) throw;
            skip(p, FailureOf(e));
        }
        stack.Examined();
    }
}

}  // namespace corvale
