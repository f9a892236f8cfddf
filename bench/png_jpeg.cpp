// The writers of the batch run on a page as it leaves the resampler: 778x1100,
// as an 8-bit grey palette page and as a colour page; PNG at level 7, JPEG at
// quality 85. `bench_png_jpeg --write-pages DIR` writes the same pages as
// page8.pgm and page24.ppm, so that png_jpeg_convert.sh can time ImageMagick
// on identical input.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Netpbm.h"
#include "formats/JpegImage.h"
#include "formats/PngCodec.h"
#include "imaging/Bitmap.h"
#include "platform/Classes.h"

namespace corvale {
namespace {

// Two synthetic pages, one palette grey and one colour, are drawn from arithmetic and a seeded
// generator, so each run encodes identical pixels. Every benchmark has its page filled once before
// the timed loop, then builds a fresh encoder per iteration and reports the encoded size as a
// counter beside the time. The same fill functions feed the file export, which main chooses before
// the benchmark library sees the arguments.
constexpr int kWidth = 778, kHeight = 1100;

// Advances the caller's seed in place. Callers keep just the top three bits (>> 29, giving 0 to
// 7), because the low bits of such a generator repeat with very short periods.
uint32_t NextRandom(uint32_t& seed) { return seed = seed * 1103515245u + 12345u; }

// Ink of a text page: lines of word-like blocks with soft edges.
int Ink(int x, int y) {
    const int line = y % 28, column = x % 90;
    if (y < 60 || y > kHeight - 60 || x < 50 || x > kWidth - 50) return 0;
    if (line < 6 || line > 20) return 0;
    if (column > 70 + (y / 28) % 15) return 0;
    const int stroke = (x / 3 + y / 2) % 5;
    return stroke == 0 ? 230 : stroke == 1 ? 120 : 0;
}

void GreyPage(TBitmap& b) {
    b.SetFormat(TPixelFormat::Indexed8);
    b.SetSize(kWidth, kHeight);
    // An identity palette makes each index equal its brightness, so the loop below can store grey
    // values directly.
    std::vector<TRGBQuad> grey(256);
    for (int i = 0; i < 256; ++i) grey[size_t(i)] = RGBQuad(uint8_t(i), uint8_t(i), uint8_t(i));
    b.SetColorTable(0, 256, grey.data());
    uint32_t seed = 1;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = b.Row(y);
        for (int x = 0; x < kWidth; ++x) {
            int v = 246 + int(NextRandom(seed) >> 29) - Ink(x, y);
            row[x] = uint8_t(std::clamp(v, 0, 255));
        }
    }
}

void ColourPage(TBitmap& b) {
    b.SetFormat(TPixelFormat::Rgb24);
    b.SetSize(kWidth, kHeight);
    uint32_t seed = 2;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = b.Row(y);
        for (int x = 0; x < kWidth; ++x) {
            int noise = int(NextRandom(seed) >> 29);
            int r = 244 + noise, g = 240 + noise, bl = 228 + noise;  // slightly yellow paper
            if (y > 120 && y < 420 && x > 80 && x < 700) {             // a photograph
                // Only blue can pass 255 here, and the modulo wraps it: x=699, y=121 with no noise
                // gives 128 + 144 = 272, stored as 16.
                r = (x * 255 / kWidth + noise * 3) % 256;
                g = (y * 200 / kHeight + (x ^ y) % 40) % 256;
                bl = (128 + (x - y) / 4 + noise * 5) % 256;
            } else {
                const int ink = Ink(x, y);
                r -= ink, g -= ink, bl -= ink / 2;
            }
            // Rows hold blue, green, red in that order.
            row[3 * x] = uint8_t(std::clamp(bl, 0, 255));
            row[3 * x + 1] = uint8_t(std::clamp(g, 0, 255));
            row[3 * x + 2] = uint8_t(std::clamp(r, 0, 255));
        }
    }
}

void WritePng(benchmark::State& state, void (*fill)(TBitmap&)) {
    TBitmap page;
    fill(page);
    int64_t bytes = 0;
    for (auto _ : state) {
        TPngFile png;
        // Copying the raster into the encoder is inside the loop, so it counts towards the time.
        png.AssignFromRaster(page);
        png.SetDeflateLevel(7);
        TMemoryStream out;
        png.WriteToStream(out);
        bytes = out.Size();
        benchmark::DoNotOptimize(out.Memory());
    }
    state.counters["bytes"] = double(bytes);
}

void EncodeJpeg(benchmark::State& state, void (*fill)(TBitmap&)) {
    TBitmap page;
    fill(page);
    int64_t bytes = 0;
    for (auto _ : state) {
        TJPEGImage jpeg;
        jpeg.AssignFromRaster(page);
        jpeg.SetQuality(85);
        jpeg.Encode();
        bytes = int64_t(jpeg.Data().size());
        benchmark::DoNotOptimize(jpeg.Data().data());
    }
    state.counters["bytes"] = double(bytes);
}

void BM_PngLevel7_Indexed8Page(benchmark::State& state) { WritePng(state, GreyPage); }
void BM_PngLevel7_Rgb24Page(benchmark::State& state) { WritePng(state, ColourPage); }
void BM_JpegQuality85_Rgb24Page(benchmark::State& state) { EncodeJpeg(state, ColourPage); }
void BM_JpegQuality85_Indexed8Page(benchmark::State& state) { EncodeJpeg(state, GreyPage); }
BENCHMARK(BM_PngLevel7_Indexed8Page)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLevel7_Rgb24Page)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegQuality85_Rgb24Page)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegQuality85_Indexed8Page)->Unit(benchmark::kMillisecond);

bool WritePages(const std::string& dir) {
    TBitmap grey, colour;
    GreyPage(grey);
    ColourPage(colour);
    // A failed first write skips the second, and main turns the false into exit code 1.
    return WriteNetpbm(grey, dir + "/page8.pgm") && WriteNetpbm(colour, dir + "/page24.ppm");
}

}  // namespace
}  // namespace corvale

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-pages") == 0) return corvale::WritePages(argv[2]) ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
