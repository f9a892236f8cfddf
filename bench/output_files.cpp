// What writing an output image through a temporary file costs per page, by
// how far it is synced: not at all (the rename alone), the file (every
// output), the file and its folder (an output whose source is deleted next).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"

namespace corvale {
namespace {

void BM_WriteOutputPage(benchmark::State& state) {
    const auto sync = static_cast<TSyncMode>(state.range(0));
    const size_t pageBytes = size_t(state.range(1));
    std::string folder = IncludeTrailingSlash(TempFolder()) + "corvale-bench-XXXXXX";
    if (!mkdtemp(folder.data())) {
        state.SkipWithError("no scratch folder");
        return;
    }
    std::vector<uint8_t> page(pageBytes);
    uint32_t seed = 1;
    for (uint8_t& b : page) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    int n = 0;
    for (auto _ : state) {
        // 200 names, replaced over and over as reruns of a run replace them.
        TReplacingFile file(folder + Format("/p%03d.tif.png", n++ % 200));
        file.Stream().WriteBuffer(page.data(), int64_t(page.size()));
        file.Commit(sync);
    }
    state.SetLabel(sync == TSyncMode::Nothing ? "rename only" : sync == TSyncMode::File ? "file synced" : "file and folder synced");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_WriteOutputPage)
    ->ArgsProduct({{int(TSyncMode::Nothing), int(TSyncMode::File), int(TSyncMode::FileAndFolder)}, {7000, 100000}})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace corvale
