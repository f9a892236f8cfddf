// Prints the processors this process may use and the most threads one page's
// resize ran at once. The threads are counted from outside the resizer: a
// watcher lists /proc/self/task while the resize runs.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "ScanPage.h"
#include "imaging/Resample.h"
#include "imaging/Threads.h"

namespace {

int TaskCount() {
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return 0;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

}  // namespace

int main() {
    using namespace corvale;
    TBitmap page, target;
    MakeScanPage(page, 2000, 2800, 5);
    std::atomic<bool> watching{false}, done{false};
    std::atomic<int> peak{0};
    std::thread watcher([&] {
        while (!done) {
            const int count = TaskCount();
            if (count > peak) peak = count;
            watching = true;
            std::this_thread::yield();
        }
    });
    while (!watching) std::this_thread::yield();
    Resample(page, target, 1000, 1400, MitchellFilter, 3.0f, TResampleMode::Threaded);
    done = true;
    watcher.join();
    // The watcher is no conversion thread; the resize's caller is one.
    std::printf("processors %u\nconversion threads %d\n", ProcessorCount(), peak - 1);
    return 0;
}
