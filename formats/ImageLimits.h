// Limits on what decoding image data may allocate.
#pragma once

#include <cstdint>

namespace corvale {

// Raises EOutOfMemory for a decoded image of more than half the machine's
// memory: filling it would end in the system killing the program rather
// than in a failed allocation the loader can report.
void CheckImageMemory(uint64_t bytes);

}  // namespace corvale
