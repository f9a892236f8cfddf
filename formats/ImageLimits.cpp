/*
 * Derives a ceiling from the encoded size, clamps it to a memory figure computed once per process,
 * and throws when the decoded size exceeds it.
 */
#include "formats/ImageLimits.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/SysUtils.h"

namespace corvale {

uint64_t DecodedMemoryLimit() {
    static const uint64_t limit = [] {
        const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        // sysconf returns -1 on failure; the cap is then 4 GiB.
        return (pages > 0 && pageSize > 0) ? uint64_t(pages) * uint64_t(pageSize) / 2 : (uint64_t(4) << 30);
    }();
    return limit;
}

uint64_t DecodedImageLimit(uint64_t dataBytes) {
    // Saturates rather than wraps; 1000 bytes give 4096000, which the floor raises to 16777216.
    const uint64_t byData = dataBytes > UINT64_MAX / MaxExpansion ? UINT64_MAX : dataBytes * MaxExpansion;
    return std::min(DecodedMemoryLimit(), std::max(MinDecodedLimit, byData));
}

void CheckDecodedImage(uint64_t decodedBytes, uint64_t dataBytes) {
    if (decodedBytes > DecodedImageLimit(dataBytes)) throw EOutOfMemory();
}

}  // namespace corvale
