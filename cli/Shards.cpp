#include "cli/Shards.h"

#include "app/FCorvale.h"
#include "app/OutputTarget.h"
#include "app/UStrucZip.h"

namespace corvale {

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

uint64_t StableHash(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string ShardKey(const TConversionSettings& settings, const std::string& path) {
    // An archive not yet expanded goes where its members go.
    const bool archive = !IsMemberPath(path) && IsArchivePath(path);
    if (archive || IsMemberPath(path)) {
        const std::string source = archive ? path : ArchivePart(path);
        if (!settings.ArchiveOutput) return "S" + source;
        // Its output archive, which a folder's plain files may share; any
        // member's target names it.
        const TOutputTarget member = OutputTargetOf(source + "|x", true);
        return "A" + member.ArchivePath;
    }
    const TOutputTarget target = OutputTargetOf(path, settings.ArchiveOutput);
    if (!target.ArchivePath.empty()) return "A" + target.ArchivePath;
    std::string base = path;
    while (EndsWith(base, ".png") || EndsWith(base, ".jpg")) base.resize(base.size() - 4);
    return "F" + base;
}

int ShardOf(const TConversionSettings& settings, const std::string& path, int count) {
    return static_cast<int>(StableHash(ShardKey(settings, path)) % static_cast<uint64_t>(count));
}

void KeepShard(TForm1& form, int index, int count) {
    form.QueueFilter = [&form, index, count](const std::string& path) {
        return ShardOf(form.Settings(), path, count) == index;
    };
}

}  // namespace corvale
