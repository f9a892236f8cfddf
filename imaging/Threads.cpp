#include "imaging/Threads.h"

#include <algorithm>
#include <atomic>

#include "platform/CpuBudget.h"

namespace corvale {

namespace {

std::atomic<unsigned> gConversionThreads{0};

}  // namespace

unsigned ProcessorCount() { return CpuBudget(); }

void SetConversionThreads(unsigned count) { gConversionThreads = count; }

unsigned ConversionThreads() {
    const unsigned set = gConversionThreads;
    return set ? set : ProcessorCount();
}

unsigned ThreadsPerJob(unsigned jobs) { return std::max(1u, ProcessorCount() / std::max(1u, jobs)); }

TConversionThreadsScope::TConversionThreadsScope(unsigned count) : FSaved(gConversionThreads.exchange(count)) {}

TConversionThreadsScope::~TConversionThreadsScope() { gConversionThreads = FSaved; }

}  // namespace corvale
