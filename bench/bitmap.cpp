// Raster conversions and nearest-colour drawing on an A4 page at 300 dpi.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "imaging/Bitmap.h"

namespace corvale {
namespace {

// Times three in-memory raster operations on one synthetic grey page: indexed to 24-bit, 24-bit to
// indexed, and drawing a 24-bit page onto an indexed target. Each benchmark builds its page before
// the timed loop and reports pixels as items, 2480 * 3508 = 8,699,840 per iteration.
constexpr int kWidth = 2480, kHeight = 3508;

// A grey scan: white paper with darker strokes, every grey level present.
void FillGreyPage(TBitmap& b) {
    b.SetFormat(TPixelFormat::Indexed8);
    b.SetSize(kWidth, kHeight);
    std::vector<TRGBQuad> grey(256);
    for (int i = 0; i < 256; ++i) grey[size_t(i)] = RGBQuad(uint8_t(i), uint8_t(i), uint8_t(i));
    b.SetColorTable(0, 256, grey.data());
    // A fixed seed gives the same pixels on each run, so timings compare like with like.
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = b.Row(y);
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1103515245u + 12345u;
            // Strokes are 12 pixels wide every 60, in bands of 40 rows with 40 blank rows between:
            // x = 65, y = 10 is ink, x = 65, y = 50 is paper.
            bool ink = ((x / 12) % 5 == 0) && ((y / 40) % 2 == 0);
            // The top 6 bits give ink 0 to 63, the top 4 give paper 235 to 250.
            row[x] = ink ? uint8_t(seed >> 26) : uint8_t(235 + (seed >> 28));
        }
    }
}

void BM_Indexed8ToRgb24(benchmark::State& state) {
    TBitmap page;
    FillGreyPage(page);
    for (auto _ : state) {
        TBitmap b;
        // SetFormat works on the bitmap itself, so each pass needs a fresh copy, whose cost is
        // part of the time.
        b.CopyFrom(page);
        b.SetFormat(TPixelFormat::Rgb24);
        benchmark::DoNotOptimize(b.Bits());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_Indexed8ToRgb24)->Unit(benchmark::kMillisecond);

void BM_Rgb24ToIndexed8Default(benchmark::State& state) {
    TBitmap page;
    FillGreyPage(page);
    page.SetFormat(TPixelFormat::Rgb24);
    for (auto _ : state) {
        TBitmap b;
        b.CopyFrom(page);
        b.SetFormat(TPixelFormat::Indexed8);
        benchmark::DoNotOptimize(b.Bits());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_Rgb24ToIndexed8Default)->Unit(benchmark::kMillisecond);

void BM_DrawOntoIndexed8(benchmark::State& state) {
    TBitmap page;
    FillGreyPage(page);
    // Reversed, so grey 235 sits at index 20 and a level is not its own index.
    std::vector<TRGBQuad> table(page.ColorTable().rbegin(), page.ColorTable().rend());
    page.SetFormat(TPixelFormat::Rgb24);
    TBitmap target;
    target.SetFormat(TPixelFormat::Indexed8);
    target.SetSize(kWidth, kHeight);
    target.SetColorTable(0, 256, table.data());
    for (auto _ : state) {
        page.DrawOnto(target);
        benchmark::DoNotOptimize(target.Bits());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_DrawOntoIndexed8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvale
