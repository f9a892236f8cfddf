// Loading whole A4 300 dpi pages (2480 x 3508) with the TIFF reader, from a
// file in the page cache. bench/readers.sh times other tools on the same files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "formats/ImageReaders.h"

namespace corvale {
namespace {

// Times the TIFF reader on pages that a Python script generates on first use. Each benchmark names
// a file and the pixel format it must decode to, and LoadPage does the timing, the check and the
// throughput figure. The directory is a function-local static, so the script runs once per
// process, before the first timed loop; if it throws, the static stays unset and a later call
// would run it again.
const std::string& PageDir() {
    static const std::string dir = [] {
        std::string d = std::string(CORVALE_BUILD_DIR) + "/reader-pages";
        std::string command = "/usr/bin/python3 " CORVALE_SOURCE_DIR "/bench/make_reader_pages.py '" + d + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("making the pages failed");
        return d;
    }();
    return dir;
}

void LoadPage(benchmark::State& state, const char* name, TPixelFormat expected, bool readAllTiff = false) {
    const std::string path = PageDir() + "/" + name;
    for (auto _ : state) {
        // A new reader per iteration keeps decoded state from carrying over, and its options are
        // set before the load that uses them.
        TTIFFGraphic page;
        page.SetLoadOptions(TLoadOptions{readAllTiff});
        page.LoadFromFile(path);
        if (page.Format() != expected || page.Width() != 2480) state.SkipWithError("wrong result");
        benchmark::DoNotOptimize(page.Bits());
    }
    // Throughput counts decoded pixels, not file bytes, so compressed and plain files of one
    // format compare directly. A row is 7440 bytes in colour, 310 in bilevel and 2480 in grey.
    const int64_t bytes = expected == TPixelFormat::Rgb24 ? 3 * 2480 : expected == TPixelFormat::Indexed1 ? 2480 / 8 : 2480;
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes * 3508);
}

void BM_LoadRgbPage(benchmark::State& state) { LoadPage(state, "page-rgb.tif", TPixelFormat::Rgb24); }
void BM_LoadGreyPage(benchmark::State& state) { LoadPage(state, "page-grey.tif", TPixelFormat::Indexed8); }
void BM_LoadPackBitsGreyPage(benchmark::State& state) {
    LoadPage(state, "page-grey-packbits.tif", TPixelFormat::Indexed8);
}

// Separate colour planes must still come out as Rgb24, the same result as the interleaved page.
void BM_LoadPlanarRgbPage(benchmark::State& state) { LoadPage(state, "page-rgb-planar.tif", TPixelFormat::Rgb24); }
void BM_LoadPlanarDeflateRgbPage(benchmark::State& state) {
    LoadPage(state, "page-rgb-planar-deflate.tif", TPixelFormat::Rgb24);
}

// Decoded only with ReadAllTiff.
void BM_LoadLzwGreyPage(benchmark::State& state) { LoadPage(state, "page-grey-lzw.tif", TPixelFormat::Indexed8, true); }
void BM_LoadGroup4Page(benchmark::State& state) { LoadPage(state, "page-bilevel-g4.tif", TPixelFormat::Indexed1, true); }

// Whichever benchmark runs first, even under a filter, triggers the page generation.
BENCHMARK(BM_LoadRgbPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPlanarRgbPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPlanarDeflateRgbPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadGreyPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadPackBitsGreyPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLzwGreyPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadGroup4Page)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvale
