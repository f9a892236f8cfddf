// Loading whole A4 300 dpi pages (2480 x 3508) with the TIFF reader, from a
// file in the page cache. bench/readers.sh times other tools on the same files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "formats/ImageReaders.h"

namespace corvale {
namespace {

const std::string& PageDir() {
    static const std::string dir = [] {
        std::string d = std::string(CORVALE_BUILD_DIR) + "/reader-pages";
        std::string command = "/usr/bin/python3 " CORVALE_SOURCE_DIR "/bench/make_reader_pages.py '" + d + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("making the pages failed");
        return d;
    }();
    return dir;
}

void LoadPage(benchmark::State& state, const char* name, TPixelFormat expected) {
    const std::string path = PageDir() + "/" + name;
    for (auto _ : state) {
        TTIFFGraphic page;
        page.LoadFromFile(path);
        if (page.Format() != expected || page.Width() != 2480) state.SkipWithError("wrong result");
        benchmark::DoNotOptimize(page.Bits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 2480 * 3508 * (expected == TPixelFormat::Rgb24 ? 3 : 1));
}

void BM_LoadRgbPage(benchmark::State& state) { LoadPage(state, "page-rgb.tif", TPixelFormat::Rgb24); }
void BM_LoadGreyPage(benchmark::State& state) { LoadPage(state, "page-grey.tif", TPixelFormat::Indexed8); }
void BM_LoadPackBitsGreyPage(benchmark::State& state) {
    LoadPage(state, "page-grey-packbits.tif", TPixelFormat::Indexed8);
}

void BM_LoadPlanarRgbPage(benchmark::State& state) { LoadPage(state, "page-rgb-planar.tif", TPixelFormat::Rgb24); }
void BM_LoadPlanarDeflateRgbPage(benchmark::State& state) {
    LoadPage(state, "page-rgb-planar-deflate.tif", TPixelFormat::Rgb24);
}

BENCHMARK(BM_LoadRgbPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPlanarRgbPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPlanarDeflateRgbPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadGreyPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPackBitsGreyPage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvale
