// Loading an A4 page at 300 dpi (2480 x 3508) as a one- and two-dimensional
// Group 3 fax, as JPEG-in-TIFF and as a deflate colour page (strips on one
// and on two threads), and decoding it as Group 4, as an LZW grey page and as
// deflate strips (zlib against libdeflate; decoders alone), next to
// `tiffcp -c none` decoding the same files.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/CcittDecoders.h"
#include "formats/ImageCodecs.h"
#include "formats/ImageReaders.h"
#include "formats/LzwDecoder.h"
#include "platform/Classes.h"

namespace corvale {
namespace {

const std::string kDir = std::string(CORVALE_BUILD_DIR) + "/bench-pages";

void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Makes the pages once per build folder: a text page with skew and speckles,
// and a colour page (picture, text, paper tone, noise) also in grey.
const std::string& Pages() {
    static const std::string dir = [] {
        if (std::filesystem::exists(kDir + "/lzw.tif")) return kDir;
        std::filesystem::create_directories(kDir);
        std::string text;
        for (int i = 1; i <= 70; ++i)
            text += "Line " + std::to_string(i) +
                    ": The quick brown fox jumps over the lazy dog, 0123456789; a page of ordinary text, ref. A-" +
                    std::to_string(i) + "\n";
        Shell("convert -size 2480x3508 xc:white -font Times-Roman -pointsize 40 -fill black -annotate +160+220 '" + text +
              "' -rotate 0.4 -attenuate 0.15 +noise Impulse -threshold 55% -gravity center -extent 2480x3508 "
              "-type bilevel -depth 1 -define quantum:polarity=min-is-white -compress none " +
              kDir + "/bilevel.tif");
        Shell("tiffcp -c g3:1d " + kDir + "/bilevel.tif " + kDir + "/g3.tif");
        Shell("tiffcp -c g3:2d " + kDir + "/bilevel.tif " + kDir + "/g3-2d.tif");
        Shell("tiffcp -c g4 -r 100000 " + kDir + "/bilevel.tif " + kDir + "/g4.tif");
        Shell("convert -size 2480x3508 gradient:'#fbf8f0'-'#e8dfcc' \\( wizard: -resize 1700x \\) -gravity north "
              "-geometry +0+300 -composite -font Times-Roman -pointsize 40 -fill '#202020' -gravity northwest "
              "-annotate +160+2650 '" +
              text.substr(0, text.size() / 3) +
              "' -attenuate 0.4 +noise Gaussian -depth 8 -type truecolor -compress none " + kDir + "/colour.tif");
        Shell("tiffcp -c jpeg -r 16 " + kDir + "/colour.tif " + kDir + "/jpeg.tif");
        Shell("convert " + kDir + "/colour.tif -colorspace gray -depth 8 -compress none " + kDir + "/grey.tif");
        Shell("tiffcp -c lzw " + kDir + "/grey.tif " + kDir + "/lzw.tif");
        return kDir;
    }();
    return dir;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void LoadPage(benchmark::State& state, const char* name) {
    TMemoryStream stream;
    stream.LoadFromFile(Pages() + "/" + name);
    for (auto _ : state) {
        stream.SetPosition(0);
        TTIFFGraphic reader;
        reader.ReadImage(stream);
        benchmark::DoNotOptimize(reader.Bits());
    }
    state.SetItemsProcessed(state.iterations() * 2480 * 3508);
}

void BM_LoadGroup3Page(benchmark::State& state) { LoadPage(state, "g3.tif"); }
BENCHMARK(BM_LoadGroup3Page)->Unit(benchmark::kMillisecond);

void BM_LoadGroup3TwoDimensionalPage(benchmark::State& state) { LoadPage(state, "g3-2d.tif"); }
BENCHMARK(BM_LoadGroup3TwoDimensionalPage)->Unit(benchmark::kMillisecond);

void BM_LoadJpegPage(benchmark::State& state) { LoadPage(state, "jpeg.tif"); }
BENCHMARK(BM_LoadJpegPage)->Unit(benchmark::kMillisecond);

// A decoder alone over a page's strips, strips read beforehand, each into
// the same strip buffer.
void DecodeStrips(benchmark::State& state, const char* name, TDecoder& decoder, uint32_t rowBytes) {
    std::vector<uint8_t> file = ReadAll(Pages() + "/" + name);
    TTIFFGraphic probe;
    TMemoryStream stream;
    stream.LoadFromFile(Pages() + "/" + name);
    probe.ReadProperties(stream);
    std::vector<uint32_t> offsets = probe.TagNumbers(273), counts = probe.TagNumbers(279);
    uint32_t rows = std::min<uint32_t>(probe.TagNumber(278, 3508), 3508);
    std::vector<uint8_t> out(size_t(rows) * rowBytes);
    for (auto _ : state) {
        for (size_t s = 0; s < offsets.size(); ++s) {
            const uint8_t* source = file.data() + offsets[s];
            uint8_t* target = out.data();
            decoder.DecodeBlock(source, target, counts[s], int64_t(out.size()));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 2480 * 3508);
}

void BM_DecodeGroup3Strips(benchmark::State& state) {
    TCCITTFax3Decoder decoder(0, false, false, 2480);
    DecodeStrips(state, "g3.tif", decoder, (2480 + 7) / 8);
}
BENCHMARK(BM_DecodeGroup3Strips)->Unit(benchmark::kMillisecond);

void BM_DecodeGroup3TwoDimensionalStrips(benchmark::State& state) {
    TCCITTFax3Decoder decoder(1, false, false, 2480);
    DecodeStrips(state, "g3-2d.tif", decoder, (2480 + 7) / 8);
}
BENCHMARK(BM_DecodeGroup3TwoDimensionalStrips)->Unit(benchmark::kMillisecond);

void BM_DecodeGroup4Page(benchmark::State& state) {
    TCCITTFax4Decoder decoder(0, false, 2480);
    DecodeStrips(state, "g4.tif", decoder, (2480 + 7) / 8);
}
BENCHMARK(BM_DecodeGroup4Page)->Unit(benchmark::kMillisecond);

void BM_DecodeLzwGreyPage(benchmark::State& state) {
    TLZWDecoder decoder;
    DecodeStrips(state, "lzw.tif", decoder, 2480);
}
BENCHMARK(BM_DecodeLzwGreyPage)->Unit(benchmark::kMillisecond);

// The colour page deflated with horizontal differencing in strips of 128
// rows, as scanners and ImageMagick write it.
const char* DeflatePage() {
    static const char* name = [] {
        Shell("tiffcp -c zip:2 -r 128 " + Pages() + "/colour.tif " + Pages() + "/deflate.tif");
        return "deflate.tif";
    }();
    return name;
}

// Loading it with its strips decoded on 1 and on 2 threads (wall time).
void BM_LoadDeflatePage(benchmark::State& state) {
    TMemoryStream stream;
    stream.LoadFromFile(Pages() + "/" + DeflatePage());
    for (auto _ : state) {
        stream.SetPosition(0);
        TTIFFGraphic reader;
        reader.SetDecodeThreads(unsigned(state.range(0)));
        reader.ReadImage(stream);
        benchmark::DoNotOptimize(reader.Bits());
    }
    state.SetItemsProcessed(state.iterations() * 2480 * 3508);
}
BENCHMARK(BM_LoadDeflatePage)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Inflating its strips: zlib alone (0) against libdeflate for whole streams (1).
void BM_InflateDeflateStrips(benchmark::State& state) {
    TLZ77Decoder decoder(1, true, state.range(0) == 1);
    decoder.StartDecoding();
    DecodeStrips(state, DeflatePage(), decoder, 2480 * 3);
    decoder.FinishDecoding();
}
BENCHMARK(BM_InflateDeflateStrips)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// libtiff decoding the same file to an uncompressed copy, process start,
// reading and writing included. The time is the processor time of the
// child processes (comparable with the CPU column above on a busy machine);
// wall_ms is the elapsed time.
double ChildProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void TiffcpToNone(benchmark::State& state, const char* name) {
    const std::string command = "tiffcp -c none " + Pages() + "/" + name + " " + Pages() + "/out-none.tif";
    double wall = 0;
    for (auto _ : state) {
        double before = ChildProcessorSeconds();
        auto start = std::chrono::steady_clock::now();
        Shell(command);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(ChildProcessorSeconds() - before);
    }
    state.counters["wall_ms"] = 1000 * wall / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * 2480 * 3508);
}
void BM_TiffcpGroup3PageToNone(benchmark::State& state) { TiffcpToNone(state, "g3.tif"); }
BENCHMARK(BM_TiffcpGroup3PageToNone)->Unit(benchmark::kMillisecond)->UseManualTime();
void BM_TiffcpGroup3TwoDimensionalPageToNone(benchmark::State& state) { TiffcpToNone(state, "g3-2d.tif"); }
BENCHMARK(BM_TiffcpGroup3TwoDimensionalPageToNone)->Unit(benchmark::kMillisecond)->UseManualTime();
void BM_TiffcpGroup4PageToNone(benchmark::State& state) { TiffcpToNone(state, "g4.tif"); }
BENCHMARK(BM_TiffcpGroup4PageToNone)->Unit(benchmark::kMillisecond)->UseManualTime();
void BM_TiffcpLzwGreyPageToNone(benchmark::State& state) { TiffcpToNone(state, "lzw.tif"); }
BENCHMARK(BM_TiffcpLzwGreyPageToNone)->Unit(benchmark::kMillisecond)->UseManualTime();
void BM_TiffcpJpegPageToNone(benchmark::State& state) { TiffcpToNone(state, "jpeg.tif"); }
BENCHMARK(BM_TiffcpJpegPageToNone)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace corvale
