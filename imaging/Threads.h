// Threads for work that one page splits itself (resampling passes, pixel
// format conversion of large rasters, TIFF strips), and the budget that says
// how many it may use. The budget is a value handed down with the work: a
// run that converts several pages at once gives each page its share of the
// processors, so that page-level jobs and the threads inside one page do not
// oversubscribe the cores. Results never depend on the number.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>

namespace corvale {

// The processors this process may use (its affinity mask, its control
// group's CPU quota; see CpuBudget), at least 1.
unsigned ProcessorCount();
// One page's share when jobs pages are converted at once: the processors
// divided among them, at least 1.
unsigned ThreadsPerJob(unsigned jobs);

// A thread budget as handed down: a count, or kEveryProcessor.
constexpr unsigned kEveryProcessor = 0;
// The threads a budget allows, at least 1.
unsigned BudgetThreads(unsigned budget);

// What ParallelRun did.
struct TParallelOutcome {
    unsigned ThreadsUsed = 1;  // the calling thread and those started for it
    // The lowest index whose body raised, and what it raised; count and
    // null when none did.
    size_t FirstFailure = 0;
    std::exception_ptr Failure;
};

// Calls body(index, worker) for every index of 0 .. count-1 on up to threads
// threads (a budget: kEveryProcessor allows them all); the calling thread is
// worker 0, and the workers are numbered below ThreadsUsed, so that a body
// may keep state per worker. Indices are taken in increasing order; once an
// index has failed, no higher index is started. So every index below the
// lowest failing one ran, and the failure reported is that index's, whatever
// the number of threads. A thread that cannot be started leaves its share to
// the others. Returns when every body started has ended.
TParallelOutcome ParallelRun(size_t count, unsigned threads, const std::function<void(size_t, unsigned)>& body);

// ParallelRun, then raises the lowest failing index's exception.
void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t, unsigned)>& body);

}  // namespace corvale
