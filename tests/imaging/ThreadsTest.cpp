// The parallel loop every threaded part runs on, and the thread budget: any
// budget gives the same bytes, and a failure is the same whatever the number
// of threads.
#include "imaging/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ScanPage.h"
#include "imaging/Resample.h"

namespace corvale {
namespace {

std::vector<uint8_t> AllBytes(const TBitmap& b) { return {b.Bits(), b.Bits() + b.BitsSize()}; }

TEST(ConversionThreads, ResultsDoNotDependOnTheBudget) {
    TBitmap page;
    MakeScanPage(page, 700, 990, 11);
    TBitmap exactSource, exact;
    exactSource.CopyFrom(page);
    Resample(exactSource, exact, 467, 660, MitchellFilter, 3.0f, TResampleMode::Exact);

    // A page large enough to be converted to Rgb24 in bands.
    TBitmap indexed;
    indexed.SetFormat(TPixelFormat::Indexed8);
    indexed.SetSize(1100, 1000);
    std::vector<TRGBQuad> table(256);
    for (int i = 0; i < 256; ++i) table[size_t(i)] = TRGBQuad{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0};
    indexed.SetColorTable(0, 256, table.data());
    for (int y = 0; y < indexed.Height(); ++y)
        for (int x = 0; x < indexed.Width(); ++x) indexed.Row(y)[x] = uint8_t(x * 3 + y * 5);
    TBitmap oneThread;
    oneThread.CopyFrom(indexed);
    oneThread.SetFormat(TPixelFormat::Rgb24, 1);
    // Every pixel from the table, not merely the same bytes each time.
    ASSERT_EQ(oneThread.Row(999)[3 * 1099], table[uint8_t(1099 * 3 + 999 * 5)].rgbBlue);

    for (unsigned budget : {1u, 2u, 3u, 8u, kEveryProcessor}) {
        SCOPED_TRACE(budget);
        TBitmap source, target;
        source.CopyFrom(page);
        Resample(source, target, 467, 660, MitchellFilter, 3.0f, TResampleMode::Threaded, nullptr,
                 TResampleSource::ConvertToRgb24, budget);
        EXPECT_TRUE(AllBytes(target) == AllBytes(exact));

        TBitmap rgb;
        rgb.CopyFrom(indexed);
        rgb.SetFormat(TPixelFormat::Rgb24, budget);
        EXPECT_TRUE(AllBytes(rgb) == AllBytes(oneThread));
    }
    // Left to the budget, work may use every processor; jobs divide them.
    EXPECT_EQ(BudgetThreads(kEveryProcessor), ProcessorCount());
    EXPECT_EQ(BudgetThreads(3), 3u);
    EXPECT_EQ(ThreadsPerJob(1), ProcessorCount());
    EXPECT_EQ(ThreadsPerJob(ProcessorCount() + 1), 1u);
}

// What a ParallelRun did, index by index.
struct TTrace {
    std::mutex Lock;
    std::vector<int> Runs;                // times each index ran
    std::vector<unsigned> Workers;        // the worker of each index
    explicit TTrace(size_t count) : Runs(count, 0), Workers(count, ~0u) {}
    void Ran(size_t index, unsigned worker) {
        std::lock_guard<std::mutex> lock(Lock);
        ++Runs[index];
        Workers[index] = worker;
    }
};

// Indices in failing raise "index N"; the lowest of them waits first, so that
// with several threads a higher index has failed before it does.
void FailSome(size_t index, const std::set<size_t>& failing) {
    if (!failing.count(index)) return;
    if (index == *failing.begin()) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    throw std::runtime_error("index " + std::to_string(index));
}

TEST(ParallelFor, RaisesTheLowestFailingIndexWhateverTheThreads) {
    struct TCase {
        size_t count;
        std::set<size_t> failing;
    };
    const TCase cases[] = {
        {40, {7, 23}},
        {40, {0, 1, 39}},
        {5, {4}},
        {12, {3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const TCase& c : cases) {
        const size_t lowest = *c.failing.begin();
        for (unsigned threads : {1u, 2u, 3u}) {
            SCOPED_TRACE("count " + std::to_string(c.count) + ", lowest " + std::to_string(lowest) + ", threads " +
                         std::to_string(threads));
            TTrace trace(c.count);
            const TParallelOutcome outcome = ParallelRun(c.count, threads, [&](size_t index, unsigned worker) {
                trace.Ran(index, worker);
                FailSome(index, c.failing);
            });
            EXPECT_EQ(outcome.FirstFailure, lowest);
            ASSERT_TRUE(outcome.Failure);
            try {
                std::rethrow_exception(outcome.Failure);
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "index " + std::to_string(lowest));
            }
            EXPECT_LE(outcome.ThreadsUsed, threads);
            // Every index up to the failure ran once; none ran twice.
            for (size_t i = 0; i < c.count; ++i) {
                // On one thread nothing starts after the failure.
                const int expected = i <= lowest ? 1 : threads == 1 ? 0 : trace.Runs[i];
                EXPECT_EQ(trace.Runs[i], expected) << i;
                EXPECT_LE(trace.Runs[i], 1) << i;
                EXPECT_LT(trace.Runs[i] ? trace.Workers[i] : 0u, outcome.ThreadsUsed) << i;
            }

            // ParallelFor raises that same exception.
            try {
                ParallelFor(c.count, threads, [&](size_t index, unsigned) { FailSome(index, c.failing); });
                ADD_FAILURE() << "nothing raised";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "index " + std::to_string(lowest));
            }
        }
    }
}

TEST(ParallelFor, RunsEveryIndexOnceWithoutAFailure) {
    for (size_t count : {0u, 1u, 2u, 97u}) {
        for (unsigned threads : {1u, 2u, 3u, 16u, kEveryProcessor}) {
            SCOPED_TRACE(std::to_string(count) + " indices, budget " + std::to_string(threads));
            TTrace trace(count);
            const TParallelOutcome outcome =
                ParallelRun(count, threads, [&](size_t index, unsigned worker) { trace.Ran(index, worker); });
            EXPECT_FALSE(outcome.Failure);
            EXPECT_EQ(outcome.FirstFailure, count);
            EXPECT_GE(outcome.ThreadsUsed, 1u);
            // No more threads than the budget, nor than there are indices.
            EXPECT_LE(outcome.ThreadsUsed, std::max<size_t>(1, std::min<size_t>(count, BudgetThreads(threads))));
            for (size_t i = 0; i < count; ++i) {
                EXPECT_EQ(trace.Runs[i], 1) << i;
                EXPECT_LT(trace.Workers[i], outcome.ThreadsUsed) << i;
            }
        }
    }
}

// The threads of a budget run at once: each index waits until all of them
// have started, which only that many threads can bring about.
TEST(ParallelFor, RunsTheIndicesOnTheThreadsAtOnce) {
    for (unsigned threads : {2u, 3u}) {
        SCOPED_TRACE(threads);
        std::atomic<unsigned> arrived{0};
        std::atomic<bool> allMet{true};
        TTrace trace(threads);
        const TParallelOutcome outcome = ParallelRun(threads, threads, [&](size_t index, unsigned worker) {
            trace.Ran(index, worker);
            ++arrived;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (arrived < threads && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            if (arrived < threads) allMet = false;
        });
        EXPECT_TRUE(allMet);
        EXPECT_EQ(outcome.ThreadsUsed, threads);
        std::set<unsigned> workers(trace.Workers.begin(), trace.Workers.end());
        EXPECT_EQ(workers.size(), size_t(threads));
    }
}

}  // namespace
}  // namespace corvale
