/*
 * Asks for the hardware thread count once; an unknown count, 0, becomes 1.
 */
#include "imaging/Parallel.h"

#include <algorithm>
#include <thread>

namespace corvale {

unsigned ConversionThreads() {
    static const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    return threads;
}

}  // namespace corvale
