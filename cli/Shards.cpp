#include "cli/Shards.h"

#include "app/FCorvale.h"
#include "app/Names.h"

namespace corvale {

uint64_t StableHash(const std::string& text) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string ShardKey(const TConversionSettings& settings, const std::string& path) {
    return WorkGroupOf(path, settings.ArchiveOutput);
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
