// Resizing an A4 colour page at 300 dpi to the default 1100 pixels height,
// and the colour count and palette reduction that follow on the result.
// `bench_resample --write-page DIR` writes the page as page.ppm, so that
// resample_convert.sh can time ImageMagick on identical input.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "../tests/ScanPage.h"
#include "Netpbm.h"
#include "imaging/ColorReduction.h"
#include "imaging/Resample.h"

namespace corvale {
namespace {

constexpr int kWidth = 2480, kHeight = 3508, kNewWidth = 778, kNewHeight = 1100;

void ResamplePage(benchmark::State& state, TResampleMode mode) {
    TBitmap page;
    MakeScanPage(page, kWidth, kHeight, 7);
    for (auto _ : state) {
        TBitmap target;
        Resample(page, target, kNewWidth, kNewHeight, MitchellFilter, 3.0f, mode);
        benchmark::DoNotOptimize(target.Bits());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK_CAPTURE(ResamplePage, Exact, TResampleMode::Exact)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ResamplePage, Simd, TResampleMode::Simd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ResamplePage, Threaded, TResampleMode::Threaded)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reduced page: a colour result, and a grey one as an 8-bit scan gives.
void ReducedPage(TBitmap& result, bool grey) {
    TBitmap page;
    MakeScanPage(page, kWidth, kHeight, 7);
    if (grey) {
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* p = page.Row(y);
            for (int x = 0; x < kWidth; ++x, p += 3) p[0] = p[1] = p[2] = uint8_t((p[0] + p[1] + p[2]) / 3);
        }
    }
    Resample(page, result, kNewWidth, kNewHeight, MitchellFilter, 3.0f);
}

void CountColorsOfResult(benchmark::State& state) {
    TBitmap result;
    ReducedPage(result, state.range(0) != 0);
    int colors = 0;
    for (auto _ : state) benchmark::DoNotOptimize(colors = CountColors(result));
    state.counters["colors"] = colors;
}
BENCHMARK(CountColorsOfResult)->Arg(0)->Arg(1)->ArgName("grey")->Unit(benchmark::kMillisecond);

void ReduceResultToPalette(benchmark::State& state) {
    TBitmap result;
    ReducedPage(result, state.range(0) != 0);
    for (auto _ : state) {
        auto reduced = ReduceToPalette(result, 8);
        benchmark::DoNotOptimize(reduced->Bits());
    }
}
BENCHMARK(ReduceResultToPalette)->Arg(0)->Arg(1)->ArgName("grey")->Unit(benchmark::kMillisecond);

bool WritePage(const std::string& dir) {
    TBitmap page;
    MakeScanPage(page, kWidth, kHeight, 7);
    return WriteNetpbm(page, dir + "/page.ppm");
}

}  // namespace
}  // namespace corvale

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-page") == 0) return corvale::WritePage(argv[2]) ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
