// Shared by the fuzz targets: input as a stream, and a check that stops the
// fuzzer with a report when a property does not hold.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/Classes.h"

namespace corvale::fuzz {

inline void StreamOf(TMemoryStream& stream, const uint8_t* data, size_t size) {
    if (size > 0) stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
}

#define CORVALE_FUZZ_CHECK(condition)                                                      \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

}  // namespace corvale::fuzz
