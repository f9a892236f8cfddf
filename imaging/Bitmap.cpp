/*
 * Stores rasters of 1 to 32 bits per pixel and converts between their formats. Rows lie bottom-up
 * in one block, each padded to a multiple of 4 bytes, while callers count them from the top
 * through Row. Conversions go through blue-green-red triples: ReadRow unpacks a row, WritePixel
 * packs a pixel, and TNearestColorMap finds the palette entry for an indexed target. Reallocate
 * sets size, format and stride together with the pixel store, so that they agree. The block
 * functions at the top supply large buffers and keep some freed ones for reuse.
 */
#include "imaging/Bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

#include <sys/mman.h>

#include "imaging/PackedPixels.h"
#include "imaging/Threads.h"
#include "platform/Failure.h"
#include "platform/SysUtils.h"

namespace corvale {

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer every block comes from the C library, whose
// allocations it watches: a read or write past a raster's end is caught.
void* AllocatePixelBlock(size_t bytes) { return ::operator new(bytes); }
void ReleasePixelBlock(void* p, size_t) { ::operator delete(p); }
#else
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Blocks from 1 MB up are mapped, smaller ones come from operator new. Allocation and release must
// apply the same limit, or a mapped block would end up in operator delete.
constexpr size_t kLargeBlock = size_t{1} << 20;

// Large blocks are mapped from the system in whole 2 MB units and given
// back to it, except that the last ones freed are kept for the next page of
// a batch, which nearly always asks for the same sizes: a kept block is
// already faulted in, and one process-wide store (rather than the C
// library's per-thread heaps, each keeping what its thread freed) bounds
// what is kept.
class TLargeBlocks {
public:
    // Rounds up to whole units: 3 MB becomes 4 MB, and exactly 2 MB stays 2 MB.
    static size_t MappedSize(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

    // Hands out the block of exactly this mapped size that was kept last, or null. It leaves the
    // list under the lock, so two threads cannot receive the same block.
    void* Take(size_t mapped) {
        std::lock_guard<std::mutex> lock(FLock);
        // Runs from the newest block to the oldest. Testing before the decrement ends the loop at
        // 0 without wrapping the unsigned counter, also for an empty list.
        for (size_t k = FKept.size(); k-- > 0;) {
            if (FKept[k].Size != mapped) continue;
            void* p = FKept[k].Data;
            FKept.erase(FKept.begin() + std::ptrdiff_t(k));
            FKeptBytes -= mapped;
            return p;
        }
        return nullptr;
    }
    // The block freed last is the likeliest to be asked for next: it is
    // kept, and the blocks kept longest go back to the system to make room.
    // False when it is larger than all that is kept: the caller unmaps it.
    bool Keep(void* p, size_t mapped) {
        if (mapped > kKeptLimit) return false;
        // The blocks to drop are collected under the lock and unmapped after it, so other threads
        // do not wait for the system calls.
        std::vector<TBlock> oldest;
        {
            std::lock_guard<std::mutex> lock(FLock);
            size_t drop = 0;
            // Ends at the latest when everything is dropped, since mapped alone is within the
            // limit. With blocks of 20 and 10 MB kept and 8 MB arriving, the 20 MB block goes and
            // 18 MB are kept.
            while (FKeptBytes + mapped > kKeptLimit) {
                FKeptBytes -= FKept[drop].Size;
                oldest.push_back(FKept[drop++]);
            }
            FKept.erase(FKept.begin(), FKept.begin() + std::ptrdiff_t(drop));
            FKept.push_back({p, mapped});
            FKeptBytes += mapped;
        }
        for (const TBlock& block : oldest) ::munmap(block.Data, block.Size);
        return true;
    }

private:
    // About what two pages under way of an A4 colour scan at 300 dpi use.
    static constexpr size_t kKeptLimit = size_t{32} << 20;
    struct TBlock {
        void* Data;
        size_t Size;
    };
    // Guards the list and its total; FKeptBytes must equal the sum of the listed sizes, or the
    // loop in Keep would run past the list.
    std::mutex FLock;
    std::vector<TBlock> FKept;
    size_t FKeptBytes = 0;
};

// Never destroyed: a raster may be freed while the program ends.
TLargeBlocks& LargeBlocks() {
    // Initialised once, even when several threads make the first call together.
    static TLargeBlocks* const blocks = new TLargeBlocks;
    return *blocks;
}

// A mapping of mapped bytes starting on a 2 MB boundary.
void* MapAligned(size_t mapped, size_t bytes) {
    // One unit more than needed ensures that an aligned stretch of mapped bytes lies inside. If 4
    // MB are wanted and the 6 MB mapping starts 1 MB past a boundary, 1 MB is given back at each
    // end.
    const size_t span = mapped + kHugePage;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    if (aligned > start) ::munmap(raw, aligned - start);
    const uintptr_t end = start + span, used = aligned + mapped;
    if (end > used) ::munmap(reinterpret_cast<void*>(used), end - used);
    void* p = reinterpret_cast<void*>(aligned);
    // Only whole 2 MB pages of the block asked for become huge pages: a huge
    // page at the tail would be resident whole for its first bytes.
    ::madvise(p, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);  // a hint: without huge pages it still works
    return p;
}

}  // namespace

void* AllocatePixelBlock(size_t bytes) {
    if (bytes < kLargeBlock) return ::operator new(bytes);
    const size_t mapped = TLargeBlocks::MappedSize(bytes);
    // A reused block still holds the bytes of its last user, whereas a fresh mapping is zeroed, so
    // no caller may count on the contents.
    if (void* kept = LargeBlocks().Take(mapped)) return kept;
    return MapAligned(mapped, bytes);
}

// bytes must be the number passed at allocation: both the kind of block and its mapped length are
// worked out from it again.
void ReleasePixelBlock(void* p, size_t bytes) {
    if (bytes < kLargeBlock) {
        ::operator delete(p);
        return;
    }
    const size_t mapped = TLargeBlocks::MappedSize(bytes);
    if (!LargeBlocks().Keep(p, mapped)) ::munmap(p, mapped);
}
#endif

namespace {

std::vector<TRGBQuad> MakeTable1() { return {RGBQuad(0, 0, 0), RGBQuad(255, 255, 255)}; }

std::vector<TRGBQuad> MakeTable4() {
    // The classic VGA order: dark colours, silver, grey, then the bright ones.
    static const uint8_t rgb[16][3] = {
        {0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
        {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
        {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    std::vector<TRGBQuad> t;
    for (auto& c : rgb) t.push_back(RGBQuad(c[0], c[1], c[2]));
    return t;
}

// Forty greys come first, then a 6 x 6 x 6 colour cube in steps of 51, together 256 entries. Black
// and white occur in both parts, and a search finds the earlier, grey one.
std::vector<TRGBQuad> MakeTable8() {
    std::vector<TRGBQuad> t;
    for (int i = 0; i < 40; ++i) {
        // Adding 19, about half of 39, rounds to the nearest level: i = 1 gives 274 / 39 = 7, and
        // i = 39 gives 255.
        auto v = static_cast<uint8_t>((i * 255 + 19) / 39);
        t.push_back(RGBQuad(v, v, v));
    }
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                t.push_back(RGBQuad(static_cast<uint8_t>(r * 51), static_cast<uint8_t>(g * 51),
                                    static_cast<uint8_t>(b * 51)));
    return t;
}

// The top bits are repeated in the low ones so that the full range is reached: 31 gives 248 | 7 =
// 255, where a plain shift would stop at 248. Widen6 does the same for 63, with 252 | 3.
inline uint8_t Widen5(unsigned v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
inline uint8_t Widen6(unsigned v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

// Reads width pixels of a row as blue-green-red triples.
void ReadRow(TPixelFormat format, const uint8_t* row, int width, const std::vector<TRGBQuad>& table,
             uint8_t* out) {
    auto put = [&](int x, const TRGBQuad& q) {
        out[3 * x] = q.rgbBlue;
        out[3 * x + 1] = q.rgbGreen;
        out[3 * x + 2] = q.rgbRed;
    };
    auto entry = [&](unsigned index) -> TRGBQuad {
        // An index beyond a short or empty table reads as black.
        return index < table.size() ? table[index] : TRGBQuad{};
    };
    switch (format) {
        case TPixelFormat::Indexed1: {
            // Bilevel pages are the bulk of what reaches here: whole bytes of
            // eight pixels, each pixel one of two ready triples.
            uint8_t colors[2][3];
            for (unsigned i = 0; i < 2; ++i) {
                const TRGBQuad q = entry(i);
                colors[i][0] = q.rgbBlue, colors[i][1] = q.rgbGreen, colors[i][2] = q.rgbRed;
            }
            int x = 0;
            // A width of 12 takes one whole byte here and leaves four pixels to the loop below,
            // which does not touch bits past the width.
            for (; x + 8 <= width; x += 8) {
                const unsigned bits = row[x >> 3];
                uint8_t* o = out + 3 * x;
                // The leftmost pixel is the highest bit, so k = 0 looks at bit 7.
                for (int k = 0; k < 8; ++k) std::memcpy(o + 3 * k, colors[(bits >> (7 - k)) & 1], 3);
            }
            for (; x < width; ++x) put(x, entry(PackedPixel<1>(row, x)));
            break;
        }
        case TPixelFormat::Indexed4:
            for (int x = 0; x < width; ++x) put(x, entry(PackedPixel<4>(row, x)));
            break;
        case TPixelFormat::Indexed8: {
            // All 256 triples are prepared even for a shorter table, so the pixel loop needs no
            // range test.
            uint8_t colors[256][3];
            for (unsigned i = 0; i < 256; ++i) {
                const TRGBQuad q = entry(i);
                colors[i][0] = q.rgbBlue, colors[i][1] = q.rgbGreen, colors[i][2] = q.rgbRed;
            }
            for (int x = 0; x < width; ++x) std::memcpy(out + 3 * x, colors[row[x]], 3);
            break;
        }
        case TPixelFormat::Rgb15:
            for (int x = 0; x < width; ++x) {
                // The low byte comes first; blue has the low five bits, green the next five and
                // red the five above, with the top bit ignored.
                unsigned w = row[2 * x] | (row[2 * x + 1] << 8);
                out[3 * x] = Widen5(w & 31);
                out[3 * x + 1] = Widen5((w >> 5) & 31);
                out[3 * x + 2] = Widen5((w >> 10) & 31);
            }
            break;
        case TPixelFormat::Rgb16:
            for (int x = 0; x < width; ++x) {
                // As above, but green has six bits, which moves red up to bit 11.
                unsigned w = row[2 * x] | (row[2 * x + 1] << 8);
                out[3 * x] = Widen5(w & 31);
                out[3 * x + 1] = Widen6((w >> 5) & 63);
                out[3 * x + 2] = Widen5((w >> 11) & 31);
            }
            break;
        case TPixelFormat::Rgb24:
            std::memcpy(out, row, static_cast<size_t>(width) * 3);
            break;
        case TPixelFormat::Rgb32:
        case TPixelFormat::DeviceFormat:
            // The fourth byte of each pixel is skipped.
            for (int x = 0; x < width; ++x) {
                out[3 * x] = row[4 * x];
                out[3 * x + 1] = row[4 * x + 1];
                out[3 * x + 2] = row[4 * x + 2];
            }
            break;
        case TPixelFormat::CustomFormat:
            throw TWithFacts<EInvalidGraphic>(TFailureFacts(TFailureKind::PixelFormat), SInvalidPixelFormat);
    }
}

// Writes one pixel of colour (b, g, r); indexed formats go through map.
inline void WritePixel(TPixelFormat format, uint8_t* row, int x, uint8_t b, uint8_t g, uint8_t r,
                       TNearestColorMap* map) {
    // The three indexed formats need a map; the others never read it, and null will do for them.
    switch (format) {
        case TPixelFormat::Indexed1:
            SetPackedPixel<1>(row, size_t(x), map->Find(r, g, b));
            break;
        case TPixelFormat::Indexed4:
            SetPackedPixel<4>(row, size_t(x), map->Find(r, g, b));
            break;
        case TPixelFormat::Indexed8:
            row[x] = map->Find(r, g, b);
            break;
        case TPixelFormat::Rgb15: {
            // Each channel loses its low three bits: red 255, green 128, blue 0 gives 31 << 10 |
            // 16 << 5 = 0x7E00, stored low byte first.
            unsigned w = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
            row[2 * x] = static_cast<uint8_t>(w);
            row[2 * x + 1] = static_cast<uint8_t>(w >> 8);
            break;
        }
        case TPixelFormat::Rgb16: {
            // Green keeps six bits here and loses only two.
            unsigned w = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
            row[2 * x] = static_cast<uint8_t>(w);
            row[2 * x + 1] = static_cast<uint8_t>(w >> 8);
            break;
        }
        case TPixelFormat::Rgb24:
            row[3 * x] = b;
            row[3 * x + 1] = g;
            row[3 * x + 2] = r;
            break;
        case TPixelFormat::Rgb32:
        case TPixelFormat::DeviceFormat:
            row[4 * x] = b;
            row[4 * x + 1] = g;
            row[4 * x + 2] = r;
            row[4 * x + 3] = 0;
            break;
        case TPixelFormat::CustomFormat:
            throw TWithFacts<EInvalidGraphic>(TFailureFacts(TFailureKind::PixelFormat), SInvalidPixelFormat);
    }
}

}  // namespace

int BitsPerPixel(TPixelFormat format) {
    switch (format) {
        case TPixelFormat::Indexed1: return 1;
        case TPixelFormat::Indexed4: return 4;
        case TPixelFormat::Indexed8: return 8;
        case TPixelFormat::Rgb15:
        case TPixelFormat::Rgb16: return 16;
        case TPixelFormat::Rgb24: return 24;
        case TPixelFormat::Rgb32:
        case TPixelFormat::DeviceFormat: return 32;
        // No fixed pixel size. The 0 would make a stride of 0 bytes, so the methods that switch
        // formats reject this one first.
        case TPixelFormat::CustomFormat: return 0;
    }
    return 0;
}

bool IsIndexed(TPixelFormat format) {
    return format == TPixelFormat::Indexed1 || format == TPixelFormat::Indexed4 || format == TPixelFormat::Indexed8;
}

int ColorTableSize(TPixelFormat format) {
    switch (format) {
        case TPixelFormat::Indexed1: return 2;
        case TPixelFormat::Indexed4: return 16;
        case TPixelFormat::Indexed8: return 256;
        default: return 0;
    }
}

const std::vector<TRGBQuad>& DefaultColorTable(TPixelFormat format) {
    // Built once, on the first call, and returned by reference, so the result stays valid for
    // later use. Formats without a palette get the empty table.
    static const std::vector<TRGBQuad> t1 = MakeTable1(), t4 = MakeTable4(), t8 = MakeTable8(), none;
    switch (format) {
        case TPixelFormat::Indexed1: return t1;
        case TPixelFormat::Indexed4: return t4;
        case TPixelFormat::Indexed8: return t8;
        default: return none;
    }
}

// ---- TNearestColorMap ----------------------------------------------------------

namespace {
constexpr size_t kCacheSlots = 1 << 14;
// The product wraps at 32 bits, and the shift leaves its top 14, a slot from 0 to 16383. The shift
// and kCacheSlots belong together: changing one requires changing the other.
inline size_t CacheSlot(uint32_t c) { return (c * 2654435761u) >> 18; }
}  // namespace

TNearestColorMap::TNearestColorMap(const std::vector<TRGBQuad>& table)
    : FTable(table), FCacheKeys(kCacheSlots, 0), FCacheValues(kCacheSlots, 0) {}

// Compares unweighted squared distances. The strict comparison gives a tie to the lower index, an
// exact match ends the search, and an empty table yields 0.
uint8_t TNearestColorMap::Search(uint8_t red, uint8_t green, uint8_t blue) const {
    int best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (size_t i = 0; i < FTable.size(); ++i) {
        int db = FTable[i].rgbBlue - blue, dg = FTable[i].rgbGreen - green, dr = FTable[i].rgbRed - red;
        int d = db * db + dg * dg + dr * dr;
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
            if (d == 0) break;
        }
    }
    return static_cast<uint8_t>(best);
}

// Remembers the last colour looked up in each slot. Because a lookup writes to the cache, threads
// cannot share one map without a lock.
uint8_t TNearestColorMap::Find(uint8_t red, uint8_t green, uint8_t blue) {
    uint32_t c = (uint32_t(red) << 16) | (uint32_t(green) << 8) | blue;
    size_t slot = CacheSlot(c);
    // Bit 24 tells a filled slot from an empty one. Black would otherwise have key 0 and match the
    // zeroed slots.
    uint32_t key = c | (1u << 24);
    if (FCacheKeys[slot] == key) return FCacheValues[slot];
    uint8_t index = Search(red, green, blue);
    // A colour that falls on a taken slot replaces the old one. As the key holds the whole colour,
    // a collision costs another search but cannot give a wrong index.
    FCacheKeys[slot] = key;
    FCacheValues[slot] = index;
    return index;
}

// ---- TBitmap -----------------------------------------------------------------------

void TBitmap::Reallocate(TPixelFormat format, int width, int height, bool clear, bool whitePadding) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    // Rounds the bits of a row up to whole 32-bit units: 10 pixels of 24 bits are 240 bits, so 8
    // units or 32 bytes. The 64-bit arithmetic keeps a large width from overflowing.
    const uint64_t stride = ((uint64_t(width) * uint64_t(corvale::BitsPerPixel(format)) + 31) / 32) * 4;
    // Dividing the limit by the height avoids the multiplication that could itself overflow.
    if (height > 0 && stride > std::numeric_limits<size_t>::max() / 2 / uint64_t(height)) throw EOutOfMemory();
    // Filled as a local and swapped in only when the allocation has succeeded, so a failure here
    // leaves the fields as they were.
    TPixels pixels;
    try {
        if (clear) {
            // All bits set is white in the direct formats and the highest index in the indexed
            // ones.
            pixels.assign(static_cast<size_t>(stride * uint64_t(height)), 0xFF);
        } else {
            pixels.resize(static_cast<size_t>(stride * uint64_t(height)));
        }
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    } catch (const std::length_error&) {
        throw EOutOfMemory();
    }
    FPixels.swap(pixels);
    FWidth = width;
    FHeight = height;
    FFormat = format;
    FStride = static_cast<size_t>(stride);
    if (!clear && whitePadding) WhitenPadding();
}

void TBitmap::WhitenPadding() {
    // From the first byte that holds no whole pixel on: a partly used last
    // byte keeps white in the bits no pixel takes.
    const size_t used = static_cast<size_t>(uint64_t(FWidth) * uint64_t(corvale::BitsPerPixel(FFormat)) / 8);
    if (used < FStride)
        for (size_t y = 0; y < size_t(FHeight); ++y) std::memset(FPixels.data() + y * FStride + used, 0xFF, FStride - used);
}

void TBitmap::AllocateForOverwrite(TPixelFormat format, int width, int height, bool whitePadding) {
    if (format == TPixelFormat::CustomFormat) throw TWithFacts<EInvalidGraphic>(TFailureFacts(TFailureKind::PixelFormat), SInvalidPixelFormat);
    // Frees the old pixels before the new ones are allocated, so both are not held at the same
    // time.
    FPixels = TPixels();
    FColorTable.clear();
    FHasKeyColor = false;
    Reallocate(format, width, height, false, whitePadding);
}

void TBitmap::SetSizeForOverwrite(int width, int height, bool whitePadding) {
    // Existing pixels are kept by the ordinary resize; only an empty bitmap skips the fill.
    if (!FPixels.empty()) return SetSize(width, height);
    Reallocate(FFormat, width, height, false, whitePadding);
}

void TBitmap::SetSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == FWidth && height == FHeight) return;
    TPixels old;
    // The old pixels and their stride are put aside because Reallocate replaces both, and the copy
    // below needs them.
    old.swap(FPixels);
    const size_t oldStride = FStride;
    const int oldWidth = FWidth, oldHeight = FHeight;
    Reallocate(FFormat, width, height);
    if (old.empty()) return;
    const int keepW = std::min(oldWidth, width), keepH = std::min(oldHeight, height);
    const uint64_t keepBits = uint64_t(keepW) * uint64_t(BitsPerPixel());
    const size_t fullBytes = static_cast<size_t>(keepBits / 8);
    const unsigned restBits = static_cast<unsigned>(keepBits % 8);
    for (int y = 0; y < keepH; ++y) {
        // Rows are matched from the top, so the upper left part of the picture survives. Stored
        // bottom-up, the old row needs the old height for its place, while Row uses the new one.
        const uint8_t* src = old.data() + size_t(oldHeight - 1 - y) * oldStride;
        uint8_t* dst = Row(y);
        std::memcpy(dst, src, fullBytes);
        if (restBits) {
            // Takes only the kept pixels of a shared byte: with restBits 3 the mask is 0xE0, so
            // the top three bits come from the old row and the other five stay as Reallocate left
            // them.
            uint8_t mask = static_cast<uint8_t>(0xFF00 >> restBits);
            dst[fullBytes] = static_cast<uint8_t>((src[fullBytes] & mask) | (dst[fullBytes] & ~mask));
        }
    }
}

// Row 0 is the top of the picture and lies last in memory: with a height of 3 it starts at 2 *
// FStride. A row outside the picture throws.
uint8_t* TBitmap::Row(int y) {
    if (y < 0 || y >= FHeight) throw TWithFacts<EInvalidGraphicOperation>(TFailureFacts(TFailureKind::ScanLine), SScanLine);
    return FPixels.data() + size_t(FHeight - 1 - y) * FStride;
}

const uint8_t* TBitmap::Row(int y) const { return const_cast<TBitmap*>(this)->Row(y); }

void TBitmap::SetFormat(TPixelFormat format, unsigned threads) {
    if (format == TPixelFormat::CustomFormat) throw TWithFacts<EInvalidGraphic>(TFailureFacts(TFailureKind::PixelFormat), SInvalidPixelFormat);
    if (format == FFormat) return;

    // The new table: an indexed source keeps its own table when it fits;
    // anything else gets the fixed default table of the new format.
    std::vector<TRGBQuad> newTable;
    bool keepIndices = false;
    if (IsIndexed(format)) {
        // A table that fits keeps the pixels' index values, so entries of equal colour stay
        // distinct. Going from Indexed1 to Indexed8 always qualifies if the source table has at
        // most 256 entries.
        if (IsIndexed(FFormat) && FColorTable.size() <= size_t(ColorTableSize(format))) {
            newTable = FColorTable;
            // Filled up to the full size of the new format with black entries.
            newTable.resize(size_t(ColorTableSize(format)));
            keepIndices = true;
        } else {
            newTable = DefaultColorTable(format);
        }
    }

    TBitmap converted;
    const bool wholeRows = format == TPixelFormat::Rgb24 && !keepIndices;
    // Rows read into Rgb24 overwrite every pixel byte.
    converted.Reallocate(format, FWidth, FHeight, !wholeRows);
    converted.FColorTable = newTable;
    if (FWidth > 0 && FHeight > 0 && wholeRows) {
        // Rows are read straight into place, and they are independent: large
        // rasters convert bands of them on the threads of the budget.
        const unsigned parts = uint64_t(FWidth) * uint64_t(FHeight) >= (uint64_t{1} << 20)
                                   ? std::min<unsigned>(BudgetThreads(threads), unsigned(FHeight))
                                   : 1u;
        ParallelFor(parts, parts, [&](size_t part, unsigned) {
            // Consecutive bands share their limits, so no row is missed or done twice: 10 rows in
            // 3 parts are 0-3, 3-6 and 6-10, each end excluded. The 64-bit product cannot
            // overflow.
            const int first = int(int64_t(FHeight) * int64_t(part) / parts);
            const int last = int(int64_t(FHeight) * int64_t(part + 1) / parts);
            // Each part writes only its own rows and reads shared data that does not change, so no
            // lock is needed.
            for (int y = first; y < last; ++y) ReadRow(FFormat, Row(y), FWidth, FColorTable, converted.Row(y));
        });
    } else if (FWidth > 0 && FHeight > 0) {
        std::vector<uint8_t> rgb(size_t(FWidth) * 3);
        std::unique_ptr<TNearestColorMap> map;
        // One map serves all rows, so its cache carries over from row to row. This branch runs on
        // a single thread, as the map requires.
        if (IsIndexed(format)) map = std::make_unique<TNearestColorMap>(newTable);
        for (int y = 0; y < FHeight; ++y) {
            const uint8_t* src = Row(y);
            uint8_t* dst = converted.Row(y);
            if (keepIndices) {
                const unsigned fromBits = unsigned(corvale::BitsPerPixel(FFormat));
                const unsigned toBits = unsigned(corvale::BitsPerPixel(format));
                for (int x = 0; x < FWidth; ++x) SetPackedPixel(dst, size_t(x), toBits, PackedPixel(src, size_t(x), fromBits));
                continue;
            }
            ReadRow(FFormat, src, FWidth, FColorTable, rgb.data());
            if (format == TPixelFormat::Rgb24) {
                std::memcpy(dst, rgb.data(), rgb.size());
                continue;
            }
            for (int x = 0; x < FWidth; ++x)
                WritePixel(format, dst, x, rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2], map.get());
        }
    }
    // Everything before this works on the separate bitmap, so an exception leaves this one
    // unchanged. Width and height are the same in both and need no copy.
    FPixels.swap(converted.FPixels);
    FColorTable.swap(converted.FColorTable);
    FFormat = format;
    FStride = converted.FStride;
}

void TBitmap::SetColorTable(int first, int count, const TRGBQuad* entries) {
    const int size = ColorTableSize(FFormat);
    if (size == 0 || first < 0 || count <= 0) return;
    // Brought to full size first, so entries the caller does not give are black rather than
    // absent.
    if (FColorTable.size() < size_t(size)) FColorTable.resize(size_t(size));
    // Entries past the end are dropped: first 250 with count 10 sets only 250 to 255 in an
    // Indexed8 table.
    for (int i = 0; i < count && first + i < size; ++i) {
        FColorTable[size_t(first + i)] = entries[i];
        FColorTable[size_t(first + i)].rgbReserved = 0;
    }
}

void TBitmap::CopyShape(const TBitmap& other) {
    if (&other == this) return;
    Clear();
    // Must stand between the two calls: Clear resets the format, and SetColorTable takes the table
    // size from it.
    FFormat = other.FFormat;
    if (!other.FColorTable.empty())
        SetColorTable(0, static_cast<int>(other.FColorTable.size()), other.FColorTable.data());
}

void TBitmap::TakeFrom(TBitmap& other) {
    if (&other == this) return;
    FWidth = other.FWidth;
    FHeight = other.FHeight;
    FFormat = other.FFormat;
    FStride = other.FStride;
    // The swap moves the pixels without copying; this bitmap's former ones pass to other, where
    // Clear disposes of them.
    FPixels.swap(other.FPixels);
    FColorTable.swap(other.FColorTable);
    FHasKeyColor = other.FHasKeyColor;
    FKeyColor = other.FKeyColor;
    other.Clear();
}

void TBitmap::CopyFrom(const TBitmap& other) {
    if (&other == this) return;
    FWidth = other.FWidth;
    FHeight = other.FHeight;
    FFormat = other.FFormat;
    FStride = other.FStride;
    try {
        FPixels = other.FPixels;
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    FColorTable = other.FColorTable;
    FHasKeyColor = other.FHasKeyColor;
    FKeyColor = other.FKeyColor;
}

void TBitmap::Clear() {
    FWidth = FHeight = 0;
    FFormat = TPixelFormat::DeviceFormat;
    FStride = 0;
    FPixels.clear();
    // clear alone keeps the capacity, so the memory is asked back separately.
    FPixels.shrink_to_fit();
    FColorTable.clear();
    FHasKeyColor = false;
}

void TBitmap::ReadRowAsRgb24(int y, uint8_t* buffer) const { ReadRow(FFormat, Row(y), FWidth, FColorTable, buffer); }

TRGBQuad TBitmap::PixelColor(int x, int y) const {
    // Room for the largest group, the eight pixels of an Indexed1 byte.
    uint8_t rgb[3 * 8];
    const uint8_t* row = Row(y);
    // Read from the start of the byte that holds x so sub-byte formats line up.
    int group = IsIndexed(FFormat) && FFormat != TPixelFormat::Indexed8 ? (FFormat == TPixelFormat::Indexed1 ? 8 : 2) : 1;
    // For Indexed1 and x = 13 the group starts at pixel 8, in byte 1, and the wanted pixel is
    // number 5 of it. The caller must keep x within the width; Row checks y.
    int x0 = x - x % group;
    const uint8_t* start = row + size_t(x0) * size_t(BitsPerPixel()) / 8;
    // The last group is cut at the right edge: with a width of 10, the one starting at 8 has two
    // pixels.
    ReadRow(FFormat, start, std::min(group, FWidth - x0), FColorTable, rgb);
    int i = x - x0;
    return TRGBQuad{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 0};
}

// Copies the picture to the upper left corner of target, without scaling and clipped to the
// smaller of the two sizes. The target keeps its format and palette, and pixels of the key colour
// leave what was there.
void TBitmap::DrawOnto(TBitmap& target) const {
    if (target.FFormat == TPixelFormat::CustomFormat) throw TWithFacts<EInvalidGraphic>(TFailureFacts(TFailureKind::PixelFormat), SInvalidPixelFormat);
    const int w = std::min(FWidth, target.FWidth), h = std::min(FHeight, target.FHeight);
    if (w <= 0 || h <= 0) return;
    std::unique_ptr<TNearestColorMap> map;
    if (IsIndexed(target.FFormat)) {
        // A short palette is filled up with black, which then takes part in the search.
        if (target.FColorTable.size() < size_t(ColorTableSize(target.FFormat)))
            target.FColorTable.resize(size_t(ColorTableSize(target.FFormat)));
        map = std::make_unique<TNearestColorMap>(target.FColorTable);
    }
    const bool keyed = FHasKeyColor;
    const uint8_t kb = FKeyColor.rgbBlue, kg = FKeyColor.rgbGreen, kr = FKeyColor.rgbRed;

    // An indexed source maps each of its entries once.
    std::vector<uint8_t> entryIndex;
    // With a key colour this shortcut is not taken, since some pixels must then be left alone
    // instead of mapped.
    if (map && FFormat == TPixelFormat::Indexed8 && target.FFormat == TPixelFormat::Indexed8 && !keyed) {
        entryIndex.resize(256);
        for (size_t i = 0; i < 256; ++i) {
            TRGBQuad q = i < FColorTable.size() ? FColorTable[i] : TRGBQuad{};
            entryIndex[i] = map->Find(q.rgbRed, q.rgbGreen, q.rgbBlue);
        }
    }

    // Sized by the source, since ReadRow unpacks its full width even when the target is narrower.
    std::vector<uint8_t> rgb(size_t(FWidth) * 3);
    for (int y = 0; y < h; ++y) {
        uint8_t* dst = target.Row(y);
        if (!entryIndex.empty()) {
            const uint8_t* src = Row(y);
            for (int x = 0; x < w; ++x) dst[x] = entryIndex[src[x]];
            continue;
        }
        ReadRow(FFormat, Row(y), FWidth, FColorTable, rgb.data());
        if (target.FFormat == TPixelFormat::Indexed8) {
            // A pixel of the colour before it takes the same entry.
            uint32_t lastColor = UINT32_MAX;
            uint8_t lastIndex = 0;
            for (int x = 0; x < w; ++x) {
                uint8_t b = rgb[3 * x], g = rgb[3 * x + 1], r = rgb[3 * x + 2];
                if (keyed && b == kb && g == kg && r == kr) continue;
                const uint32_t color = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
                // The start value UINT32_MAX is above every 24-bit colour, so the first pixel
                // drawn is always looked up.
                if (color != lastColor) {
                    lastIndex = map->Find(r, g, b);
                    lastColor = color;
                }
                dst[x] = lastIndex;
            }
            continue;
        }
        for (int x = 0; x < w; ++x) {
            uint8_t b = rgb[3 * x], g = rgb[3 * x + 1], r = rgb[3 * x + 2];
            if (keyed && b == kb && g == kg && r == kr) continue;
            // map is null for a direct format, where WritePixel does not use it.
            WritePixel(target.FFormat, dst, x, b, g, r, map.get());
        }
    }
}

}  // namespace corvale
