// How many threads one conversion may use for the work it splits itself
// (resampling passes, pixel format conversion of large rasters). A process
// that converts several pages at once gives each page its share of the
// processors, so that page-level jobs and the threads inside one conversion
// do not oversubscribe the cores. Results never depend on the number.
#pragma once

namespace corvale {

// The processors this process may use (its affinity mask, its control
// group's CPU quota; see CpuBudget), at least 1.
unsigned ProcessorCount();
// 0, the default, stands for ProcessorCount().
void SetConversionThreads(unsigned count);
// The threads one conversion may use now, at least 1.
unsigned ConversionThreads();
// One conversion's share when jobs conversions run at once: the processors
// divided among them, at least 1.
unsigned ThreadsPerJob(unsigned jobs);

// Sets the conversion threads for its lifetime.
class TConversionThreadsScope {
public:
    explicit TConversionThreadsScope(unsigned count);
    ~TConversionThreadsScope();
    TConversionThreadsScope(const TConversionThreadsScope&) = delete;
    TConversionThreadsScope& operator=(const TConversionThreadsScope&) = delete;

private:
    unsigned FSaved;
};

}  // namespace corvale
