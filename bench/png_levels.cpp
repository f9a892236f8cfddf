// PNG image data compression, zlib against libdeflate, level by level, on the
// pages the batch run writes as PNG: the five sample pages converted with the
// settings as created (height 1100, Mitchell 3, palette reduction where the
// run does it), and the fax page as loaded (a bilevel PNG, as written when no
// resize is due). CORVALE_PNG_PAGES names another folder of pages with the
// same names (bench/png_levels.sh makes them at 300 dpi).
//
//   bench_png_levels --table   sizes of every zlib level and every libdeflate
//                              level on every page, and the writer's sizes with
//                              the level mapping it uses (with a check that
//                              none is larger than zlib's)
//   bench_png_levels           times: zlib and libdeflate on the filtered rows,
//                              level by level, and the whole writer
//
// Both also try zlib in pieces compressed side by side, as parallel gzip
// tools do (libdeflate takes no dictionary, so only zlib can): the rows cut
// every 256 KiB (a fixed number of rows), each piece primed with the 32 KiB
// before it and ended by a sync flush, one zlib stream in all. The writer
// does not use it: see png-levels.md.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ConvertImage.h"
#include "formats/ImageLoading.h"
#include "formats/PngCodec.h"
#include "imaging/Bitmap.h"
#include "imaging/ColorReduction.h"
#include "platform/Classes.h"

namespace corvale {
namespace {

using TBytes = std::vector<uint8_t>;

struct TPage {
    const char* Name;
    const char* File;
    bool Convert;
    TBitmap Raster;
    TBytes Rows;  // the writer's filtered rows, filter bytes included
    size_t RowSize = 0;
};

TPage gPages[] = {
    {"colour", "page1-colour.tif", true, {}, {}}, {"grey", "page2-grey.tif", true, {}, {}},
    {"palette", "page4-palette.png", true, {}, {}}, {"bilevel", "page3-fax.tif", false, {}, {}},
    {"photo", "page5-photo.jpg", true, {}, {}},
};

TBytes WritePng(const TBitmap& raster, int level) {
    TPngFile png;
    png.AssignFromRaster(raster);
    png.SetDeflateLevel(uint8_t(level));
    TMemoryStream out;
    png.WriteToStream(out);
    const uint8_t* p = static_cast<const uint8_t*>(out.Memory());
    return TBytes(p, p + out.Size());
}

// The concatenated IDAT data of a PNG.
TBytes ImageData(const TBytes& png) {
    TBytes data;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 |
                                png[at + 3];
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            data.insert(data.end(), png.begin() + long(at) + 8, png.begin() + long(at) + 8 + length);
        at += 12 + length;
    }
    return data;
}

TBytes Inflate(const TBytes& packed, size_t size) {
    TBytes out(size);
    uLongf n = uLongf(size);
    if (uncompress(out.data(), &n, packed.data(), uLong(packed.size())) != Z_OK || n != size) {
        std::fprintf(stderr, "image data does not inflate\n");
        std::exit(1);
    }
    return out;
}

// Streams the rows through zlib as the writer's zlib road does: window 15,
// memory level 8, a row at a time into an output buffer of 65,535 bytes.
size_t ZlibSize(const TBytes& rows, size_t rowSize, int level, TBytes& out) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    out.resize(65535);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    for (size_t at = 0; at <= rows.size(); at += rowSize) {
        const bool last = at + rowSize >= rows.size();
        z.next_in = const_cast<uint8_t*>(rows.data() + std::min(at, rows.size()));
        z.avail_in = uInt(std::min(rowSize, rows.size() - std::min(at, rows.size())));
        int rc;
        do {
            rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            if (z.avail_out == 0) z.next_out = out.data(), z.avail_out = uInt(out.size());
        } while (last ? rc != Z_STREAM_END : z.avail_in > 0);
        if (last) break;
    }
    const size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

size_t LibdeflateSize(libdeflate_compressor* c, const TBytes& rows, TBytes& out) {
    out.resize(libdeflate_zlib_compress_bound(c, rows.size()));
    return libdeflate_zlib_compress(c, rows.data(), rows.size(), out.data(), out.size());
}

// The rows compressed by zlib in pieces of about 256 KiB of whole rows on
// threads threads: raw deflate, each piece with the 32 KiB before it as its
// dictionary and a sync flush at its end (the last one finished), between
// zlib's header and the Adler-32 of all rows. The bytes do not depend on the
// threads.
size_t ZlibPiecesSize(const TBytes& rows, size_t rowSize, int level, unsigned threads, TBytes& out) {
    const size_t pieceBytes = std::max<size_t>(1, (size_t(256) << 10) / rowSize) * rowSize;
    const size_t pieces = std::max<size_t>(1, (rows.size() + pieceBytes - 1) / pieceBytes);
    std::vector<TBytes> packed(pieces);
    std::vector<uLong> adler(pieces);
    auto work = [&](unsigned first) {
        z_stream z{};
        deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        for (size_t k = first; k < pieces; k += threads) {
            deflateReset(&z);
            const size_t from = k * pieceBytes, size = std::min(rows.size(), from + pieceBytes) - from;
            const size_t dictionary = std::min<size_t>(from, 32768);
            if (dictionary) deflateSetDictionary(&z, rows.data() + from - dictionary, uInt(dictionary));
            packed[k].resize(deflateBound(&z, uLong(size)) + 8);
            z.next_in = const_cast<uint8_t*>(rows.data() + from);
            z.avail_in = uInt(size);
            z.next_out = packed[k].data();
            z.avail_out = uInt(packed[k].size());
            deflate(&z, k + 1 == pieces ? Z_FINISH : Z_SYNC_FLUSH);
            packed[k].resize(packed[k].size() - z.avail_out);
            adler[k] = adler32(adler32(0, nullptr, 0), rows.data() + from, uInt(size));
        }
        deflateEnd(&z);
    };
    std::vector<std::thread> others;
    for (unsigned t = 1; t < threads; ++t) others.emplace_back(work, t);
    work(0);
    for (std::thread& t : others) t.join();
    unsigned header = 0x7800 | unsigned(level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3) << 6;
    header += 31 - header % 31;
    out.assign({uint8_t(header >> 8), uint8_t(header)});
    uLong check = adler32(0, nullptr, 0);
    for (size_t k = 0; k < pieces; ++k) {
        out.insert(out.end(), packed[k].begin(), packed[k].end());
        check = adler32_combine(check, adler[k], z_off_t(std::min(rows.size(), (k + 1) * pieceBytes) - k * pieceBytes));
    }
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(check >> shift));
    return out.size();
}

// The bytes of a piece: a fixed number of whole rows, about pieceTarget
// bytes, whatever the threads.
size_t PieceBytes(size_t rowSize, size_t pieceTarget) { return std::max<size_t>(1, pieceTarget / rowSize) * rowSize; }

// zlib's two header bytes for a level, as deflate writes them.
void ZlibHeader(int level, TBytes& out) {
    unsigned header = 0x7800 | unsigned(level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3) << 6;
    header += 31 - header % 31;
    out.assign({uint8_t(header >> 8), uint8_t(header)});
}

// Independent pieces (no dictionary: each starts with an empty window),
// compressed side by side and joined into one zlib stream with the Adler-32
// combined from the pieces'. lib: 0 zlib at level (each piece ended by a
// sync flush), else libdeflate at level: libdeflate always ends its data
// with a final block, so the piece's last block is found by inflating it
// block by block (zlib's Z_BLOCK), its final bit cleared, and an empty stored
// block put after it to reach a byte boundary, as a sync flush would.
// scanMs, when given, gets the time spent finding the last blocks.
size_t IndependentPiecesSize(const TBytes& rows, size_t rowSize, bool lib, int level, size_t pieceTarget,
                             unsigned threads, TBytes& out, double* scanMs = nullptr) {
    const size_t pieceBytes = PieceBytes(rowSize, pieceTarget);
    const size_t pieces = std::max<size_t>(1, (rows.size() + pieceBytes - 1) / pieceBytes);
    std::vector<TBytes> packed(pieces);
    std::vector<uLong> adler(pieces);
    std::vector<double> scan(threads, 0.0);
    auto work = [&](unsigned first) {
        z_stream z{};
        libdeflate_compressor* c = lib ? libdeflate_alloc_compressor(level) : nullptr;
        if (!lib) deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        TBytes scratch;
        for (size_t k = first; k < pieces; k += threads) {
            const size_t from = k * pieceBytes, size = std::min(rows.size(), from + pieceBytes) - from;
            const bool last = k + 1 == pieces;
            TBytes& p = packed[k];
            if (!lib) {
                deflateReset(&z);
                p.resize(deflateBound(&z, uLong(size)) + 8);
                z.next_in = const_cast<uint8_t*>(rows.data() + from);
                z.avail_in = uInt(size);
                z.next_out = p.data();
                z.avail_out = uInt(p.size());
                deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
                p.resize(p.size() - z.avail_out);
            } else {
                p.resize(libdeflate_deflate_compress_bound(c, size) + 6);
                p.resize(libdeflate_deflate_compress(c, rows.data() + from, size, p.data(), p.size()));
                if (!last) {
                    const auto t0 = std::chrono::steady_clock::now();
                    z_stream in{};
                    inflateInit2(&in, -15);
                    scratch.resize(size);
                    in.next_in = p.data();
                    in.avail_in = uInt(p.size());
                    in.next_out = scratch.data();
                    in.avail_out = uInt(scratch.size());
                    size_t blockStart = 0;  // bit where the block being decoded began
                    int unused = 0;
                    // Z_BLOCK stops at every block boundary with the bits
                    // left over in data_type (bit 128: at a boundary; bit 64:
                    // the block just ended was the last).
                    for (;;) {
                        const int rc = inflate(&in, Z_BLOCK);
                        if (rc == Z_STREAM_END) break;
                        if (rc != Z_OK) std::abort();
                        if (!(in.data_type & 128)) continue;
                        if (in.data_type & 64)
                            unused = in.data_type & 63;  // the padding after the last block
                        else
                            blockStart = (p.size() - in.avail_in) * 8 - size_t(in.data_type & 63);
                    }
                    inflateEnd(&in);
                    p[blockStart >> 3] &= uint8_t(~(1u << (blockStart & 7)));
                    if (unused < 3) p.push_back(0);
                    p.insert(p.end(), {0x00, 0x00, 0xFF, 0xFF});
                    scan[first] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                }
            }
            adler[k] = adler32(adler32(0, nullptr, 0), rows.data() + from, uInt(size));
        }
        if (c) libdeflate_free_compressor(c);
        if (!lib) deflateEnd(&z);
    };
    std::vector<std::thread> others;
    for (unsigned t = 1; t < threads; ++t) others.emplace_back(work, t);
    work(0);
    for (std::thread& t : others) t.join();
    ZlibHeader(lib ? std::min(level, 9) : level, out);
    uLong check = adler32(0, nullptr, 0);
    for (size_t k = 0; k < pieces; ++k) {
        out.insert(out.end(), packed[k].begin(), packed[k].end());
        check = adler32_combine(check, adler[k], z_off_t(std::min(rows.size(), (k + 1) * pieceBytes) - k * pieceBytes));
    }
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(check >> shift));
    if (scanMs) {
        *scanMs = 0;
        for (double t : scan) *scanMs += t;
    }
    return out.size();
}

void LoadPages() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    const TConversionSettings settings;  // as created
    for (TPage& page : gPages) {
        TBitmap source;
        const char* folder = std::getenv("CORVALE_PNG_PAGES");
        const std::string path = (folder ? std::string(folder) : std::string(CORVALE_SOURCE_DIR) + "/samples") + "/" + page.File;
        if (!LoadImageFromFile(path, source)) {
            std::fprintf(stderr, "cannot load %s\n", path.c_str());
            std::exit(1);
        }
        if (page.Convert) {
            const TPixelFormat format = source.Format();
            std::unique_ptr<TBitmap> result = ConvertImage(settings, source);
            if (format == TPixelFormat::Indexed8 || (format == TPixelFormat::Rgb24 && HasAtMostColors(*result, 256)))
                result = ReduceToPalette(*result, 8);
            page.Raster.TakeFrom(*result);
        } else {
            page.Raster.TakeFrom(source);
        }
        const TBytes png = WritePng(page.Raster, 9);
        const size_t rowBytes = (size_t(page.Raster.Width()) * size_t(std::min(page.Raster.BitsPerPixel(), 24)) + 7) / 8;
        page.RowSize = rowBytes + 1;
        page.Rows = Inflate(ImageData(png), size_t(page.Raster.Height()) * page.RowSize);
    }
}

int Table() {
    LoadPages();
    std::printf("image data bytes; zlib level L, libdeflate level k, and the writer at L (lib k = libdeflate k)\n\n");
    bool larger = false;
    for (TPage& page : gPages) {
        std::printf("%s: %dx%d %s, %zu bytes of filtered rows\n", page.Name, page.Raster.Width(), page.Raster.Height(),
                    page.Raster.Format() == TPixelFormat::Rgb24 ? "Rgb24" : "indexed", page.Rows.size());
        TBytes out;
        std::printf("  zlib      ");
        std::vector<size_t> zlib(10);
        for (int level = 0; level <= 9; ++level) std::printf(" %8zu", zlib[size_t(level)] = ZlibSize(page.Rows, page.RowSize, level, out));
        std::printf("\n  libdeflate");
        for (int level = 0; level <= 12; ++level) {
            libdeflate_compressor* c = libdeflate_alloc_compressor(level);
            std::printf(" %8zu", LibdeflateSize(c, page.Rows, out));
            libdeflate_free_compressor(c);
        }
        std::printf("\n  zlib/piece");
        for (int level = 0; level <= 9; ++level) {
            const size_t size = ZlibPiecesSize(page.Rows, page.RowSize, level, 2, out);
            TBytes same;
            if (Inflate(out, page.Rows.size()) != page.Rows || ZlibPiecesSize(page.Rows, page.RowSize, level, 1, same) != size ||
                same != out) {
                std::fprintf(stderr, "pieces differ from the rows or between threads\n");
                return 1;
            }
            std::printf(" %8zu", size);
        }
        // Independent pieces: zlib at L, and libdeflate at the writer's
        // level for L, in pieces of 128, 256 and 512 KiB.
        for (const size_t target : {size_t(128) << 10, size_t(256) << 10, size_t(512) << 10}) {
            for (const bool lib : {false, true}) {
                std::printf("\n  %s/%3zuK", lib ? "lib " : "zlib", target >> 10);
                for (int level = 0; level <= 9; ++level) {
                    const int k = lib ? TPngFile::LibdeflateLevel(uint8_t(level)) : level;
                    if (lib && k == 0) {
                        std::printf(" %8s", "-");
                        continue;
                    }
                    const size_t size = IndependentPiecesSize(page.Rows, page.RowSize, lib, k, target, 2, out);
                    TBytes same;
                    if (Inflate(out, page.Rows.size()) != page.Rows ||
                        IndependentPiecesSize(page.Rows, page.RowSize, lib, k, target, 1, same) != size || same != out) {
                        std::fprintf(stderr, "independent pieces differ from the rows or between threads\n");
                        return 1;
                    }
                    std::printf(" %8zu", size);
                }
            }
        }
        std::printf("\n  writer    ");
        for (int level = 0; level <= 9; ++level) {
            const size_t size = ImageData(WritePng(page.Raster, level)).size();
            larger |= size > zlib[size_t(level)];
            std::printf(" %8zu", size);
        }
        std::printf("\n  writer/zlib");
        for (int level = 1; level <= 9; ++level)
            std::printf("  L%d:%5.3f", level, double(ImageData(WritePng(page.Raster, level)).size()) / double(zlib[size_t(level)]));
        std::printf("\n\n");
    }
    std::printf("mapping:");
    for (int level = 0; level <= 9; ++level) {
        const int k = TPngFile::LibdeflateLevel(uint8_t(level));
        std::printf(" %d->%s%d", level, k ? "lib " : "zlib ", k ? k : level);
    }
    std::printf("\n%s\n", larger ? "SOME LEVEL IS LARGER THAN ZLIB'S" : "no level larger than zlib's on any page");
    return larger ? 1 : 0;
}

TPage& PageOf(benchmark::State& state) {
    LoadPages();
    return gPages[state.range(0)];
}

void Label(benchmark::State& state, const TPage& page, size_t bytes) {
    state.SetLabel(page.Name);
    state.counters["bytes"] = double(bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.Rows.size()));
}

void BM_Zlib(benchmark::State& state) {
    TPage& page = PageOf(state);
    TBytes out;
    size_t size = 0;
    for (auto _ : state) benchmark::DoNotOptimize(size = ZlibSize(page.Rows, page.RowSize, int(state.range(1)), out));
    Label(state, page, size);
}

void BM_Libdeflate(benchmark::State& state) {
    TPage& page = PageOf(state);
    TBytes out;
    size_t size = 0;
    for (auto _ : state) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(int(state.range(1)));
        benchmark::DoNotOptimize(size = LibdeflateSize(c, page.Rows, out));
        libdeflate_free_compressor(c);
    }
    Label(state, page, size);
}

// zlib in pieces, on one thread and on two.
void BM_ZlibPieces(benchmark::State& state) {
    TPage& page = PageOf(state);
    TBytes out;
    size_t size = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(size = ZlibPiecesSize(page.Rows, page.RowSize, int(state.range(1)),
                                                       unsigned(state.range(2)), out));
    Label(state, page, size);
}

// Independent pieces of 256 KiB: zlib (lib 0) or libdeflate at the writer's
// level for the PNG level, on one thread and on two; the time spent finding
// libdeflate's last blocks is reported apart (scan-ms).
void BM_IndependentPieces(benchmark::State& state) {
    TPage& page = PageOf(state);
    const bool lib = state.range(2) != 0;
    const int level = lib ? TPngFile::LibdeflateLevel(uint8_t(state.range(1))) : int(state.range(1));
    TBytes out;
    size_t size = 0;
    double scan = 0, scans = 0;
    for (auto _ : state) {
        double ms = 0;
        benchmark::DoNotOptimize(size = IndependentPiecesSize(page.Rows, page.RowSize, lib, level, size_t(256) << 10,
                                                              unsigned(state.range(3)), out, &ms));
        scan += ms;
        ++scans;
    }
    Label(state, page, size);
    state.counters["scan-ms"] = scans ? scan / scans : 0;
}

// The whole writer at a PNG level: filtering, compression with the level's
// compressor, chunks.
void BM_Writer(benchmark::State& state) {
    TPage& page = PageOf(state);
    size_t size = 0;
    for (auto _ : state) benchmark::DoNotOptimize(size = WritePng(page.Raster, int(state.range(1))).size());
    Label(state, page, size);
}

void PagesAndLevels(benchmark::internal::Benchmark* b, int maxLevel) {
    for (int page = 0; page < int(std::size(gPages)); ++page)
        for (int level = 1; level <= maxLevel; ++level) b->Args({page, level});
    b->ArgNames({"page", "level"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Zlib)->Apply([](auto* b) { PagesAndLevels(b, 9); });
BENCHMARK(BM_Libdeflate)->Apply([](auto* b) { PagesAndLevels(b, 12); });
BENCHMARK(BM_Writer)->Apply([](auto* b) { PagesAndLevels(b, 9); });
BENCHMARK(BM_IndependentPieces)->Apply([](auto* b) {
    for (int page = 0; page < int(std::size(gPages)); ++page)
        for (int level : {6, 7})
            for (int lib : {0, 1})
                for (int threads : {1, 2}) b->Args({page, level, lib, threads});
    b->ArgNames({"page", "level", "lib", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
});
BENCHMARK(BM_ZlibPieces)->Apply([](auto* b) {
    for (int page = 0; page < int(std::size(gPages)); ++page)
        for (int level : {6, 7, 8, 9})
            for (int threads : {1, 2}) b->Args({page, level, threads});
    b->ArgNames({"page", "level", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
});

}  // namespace
}  // namespace corvale

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--table") == 0) return corvale::Table();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
