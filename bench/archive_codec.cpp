// The archive's deflate codec against zlib on a 10 MB mixed corpus (text,
// scanned pages as TIFF and PNG bytes): compression with our normal setting
// and zlib level 6, decompression of each one's own stream.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include "archive/ArcDeflate.h"
#include "archive/ArcInflate.h"
#include "tests/archive/ArcCorpus.h"

namespace corvale {
namespace {

using test::TBytes;
using test::ZlibDeflate;

const TBytes& Corpus() {
    static const TBytes corpus = test::MixedCorpus(10 * 1000 * 1000);
    return corpus;
}

TArcDeflateHelper NormalHelper() {
    TArcDeflateHelper h;
    h.SetPresetLetter('0');
    h.SetPresetLetter('n');
    return h;
}

TBytes OurDeflate(const TBytes& data) {
    TMemoryStream in, out;
    in.WriteBuffer(data.data(), int64_t(data.size()));
    in.SetPosition(0);
    TArcDeflateHelper h = NormalHelper();
    Deflate(in, out, &h);
    return out.Bytes();
}

void Report(benchmark::State& state, size_t compressed) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Corpus().size()));
    state.counters["input_bytes"] = double(Corpus().size());
    state.counters["compressed_bytes"] = double(compressed);
    state.counters["ratio_pct"] = 100.0 * double(compressed) / double(Corpus().size());
}

void BM_DeflateOurs(benchmark::State& state) {
    const TBytes& data = Corpus();
    size_t size = 0;
    for (auto _ : state) {
        TMemoryStream in, out;
        state.PauseTiming();
        in.WriteBuffer(data.data(), int64_t(data.size()));
        in.SetPosition(0);
        state.ResumeTiming();
        TArcDeflateHelper h = NormalHelper();
        benchmark::DoNotOptimize(Deflate(in, out, &h));
        size = size_t(out.Size());
    }
    Report(state, size);
}
BENCHMARK(BM_DeflateOurs)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_DeflateZlib6(benchmark::State& state) {
    const TBytes& data = Corpus();
    size_t size = 0;
    for (auto _ : state) {
        // The CRC-32 that an archive member needs comes with our Deflate; add
        // it here so both do the same work.
        benchmark::DoNotOptimize(crc32(0, data.data(), uInt(data.size())));
        size = ZlibDeflate(data, 6).size();
    }
    Report(state, size);
}
BENCHMARK(BM_DeflateZlib6)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_InflateOurs(benchmark::State& state) {
    static const TBytes stream = OurDeflate(Corpus());
    for (auto _ : state) {
        TMemoryStream in, out;
        state.PauseTiming();
        in.WriteBuffer(stream.data(), int64_t(stream.size()));
        in.SetPosition(0);
        out.SetSize(int64_t(Corpus().size()));
        out.SetPosition(0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(Inflate(in, out));
    }
    Report(state, stream.size());
}
BENCHMARK(BM_InflateOurs)->Unit(benchmark::kMillisecond)->MinTime(2);

// zlib inflating its own level-6 stream, with and without the CRC-32 that
// our Inflate always computes.
void InflateZlib(benchmark::State& state, bool withCrc) {
    static const TBytes stream = ZlibDeflate(Corpus(), 6);
    TBytes out(Corpus().size());
    for (auto _ : state) {
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = const_cast<Bytef*>(stream.data());
        z.avail_in = uInt(stream.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        inflate(&z, Z_FINISH);
        inflateEnd(&z);
        if (withCrc) benchmark::DoNotOptimize(crc32(0, out.data(), uInt(out.size())));
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, stream.size());
}
void BM_InflateZlib(benchmark::State& state) { InflateZlib(state, false); }
void BM_InflateZlibWithCrc(benchmark::State& state) { InflateZlib(state, true); }
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_InflateZlibWithCrc)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace corvale
