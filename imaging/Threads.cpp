/*
 * Spreads a loop body over the calling thread and helper threads, which draw indices from one
 * shared atomic counter, so a slow index delays only the thread that took it. A failing body
 * records its exception and stops higher indices from starting. ParallelFor adds only a rethrow on
 * the calling thread once all helpers have been joined.
 */
#include "imaging/Threads.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/CpuBudget.h"

namespace corvale {

unsigned ProcessorCount() { return CpuBudget(); }

// With 8 processors, 3 jobs get 2 threads each; 16 jobs would get 0, which the outer max raises to
// 1. Zero jobs count as one.
unsigned ThreadsPerJob(unsigned jobs) { return std::max(1u, ProcessorCount() / std::max(1u, jobs)); }

unsigned BudgetThreads(unsigned budget) { return budget == kEveryProcessor ? ProcessorCount() : budget; }

TParallelOutcome ParallelRun(size_t count, unsigned threads, const std::function<void(size_t, unsigned)>& body) {
    TParallelOutcome outcome;
    outcome.FirstFailure = count;
    // No more threads than indices. The inner max keeps this at 1 for an empty range, where
    // work(0) finds nothing to do.
    const unsigned wanted = unsigned(std::min<size_t>(BudgetThreads(threads), std::max<size_t>(count, 1)));
    std::atomic<size_t> next{0}, firstFailure{count};
    // One slot per index, written only by the thread that ran it.
    std::vector<std::exception_ptr> failures(wanted > 1 ? count : 0);
    auto work = [&](unsigned worker) {
        for (;;) {
            const size_t index = next.fetch_add(1);
            // An index is checked after it is taken: those below a failed one were all taken
            // earlier, and they still run.
            if (index >= count || index > firstFailure.load()) return;
            try {
                body(index, worker);
            } catch (...) {
                if (wanted > 1)
                    failures[index] = std::current_exception();
                else
                    outcome.Failure = std::current_exception();
                size_t seen = firstFailure.load();
                // Keeps the minimum: with 7 recorded, a failure at 4 replaces it and a later one
                // at 5 does not. A failed exchange reloads seen, so the test is repeated against
                // the newest value.
                while (index < seen && !firstFailure.compare_exchange_weak(seen, index)) {
                }
            }
        }
    };
    std::vector<std::thread> pool;
    if (wanted > 1) {
        try {
            pool.reserve(wanted - 1);
            for (unsigned t = 1; t < wanted; ++t) pool.emplace_back(work, t);
        } catch (const std::system_error&) {
            // the threads there are share the indices
        } catch (const std::bad_alloc&) {
        }
    }
    outcome.ThreadsUsed = unsigned(pool.size() + 1);
    work(0);
    // The failure slots are plain memory; joining first makes the helpers' writes visible here.
    for (std::thread& th : pool) th.join();
    outcome.FirstFailure = firstFailure.load();
    if (wanted > 1 && outcome.FirstFailure < count) outcome.Failure = failures[outcome.FirstFailure];
    return outcome;
}

void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t, unsigned)>& body) {
    const TParallelOutcome outcome = ParallelRun(count, threads, body);
    if (outcome.Failure) std::rethrow_exception(outcome.Failure);
}

}  // namespace corvale
