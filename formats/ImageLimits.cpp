#include "formats/ImageLimits.h"

#include <unistd.h>

#include "platform/SysUtils.h"

namespace corvale {

void CheckImageMemory(uint64_t bytes) {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    const uint64_t limit = (pages > 0 && pageSize > 0) ? uint64_t(pages) * uint64_t(pageSize) / 2 : (uint64_t(4) << 30);
    if (bytes > limit) throw EOutOfMemory();
}

}  // namespace corvale
