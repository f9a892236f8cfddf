// TBitmap: the one raster type every reader, the resampler, the quantizer and
// the writers hand around. Rows are 32-bit aligned and stored bottom-up, as
// device-independent bitmaps are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace corvale {

enum class TPixelFormat {
    DeviceFormat,  // the display's own format: 32 bits per pixel here
    Indexed1,
    Indexed4,
    Indexed8,
    Rgb15,
    Rgb16,
    Rgb24,
    Rgb32,
    CustomFormat,
};

// One colour table entry: blue, green, red, reserved (written as 0).
struct TRGBQuad {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
    friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};

inline TRGBQuad RGBQuad(uint8_t red, uint8_t green, uint8_t blue) { return TRGBQuad{blue, green, red, 0}; }

int BitsPerPixel(TPixelFormat format);
bool IsIndexed(TPixelFormat format);
// Number of colour table entries of an indexed format (2, 16, 256), else 0.
int ColorTableSize(TPixelFormat format);
// The fixed table a true-colour raster gets when set to an indexed format:
// black and white; the 16 VGA colours; a 256-entry table of a 40-step grey
// ramp (entries 0..39, black to white) and a 6x6x6 colour cube (entries 40..255,
// index 40 + 36r + 6g + b for levels 0, 51, ..., 255; entry 255 is white).
const std::vector<TRGBQuad>& DefaultColorTable(TPixelFormat format);

// Pixel storage. Blocks of a megabyte or more are mapped in whole 2 MB
// units, start on a 2 MB boundary and are marked for huge pages: a
// page-sized raster in 4 KB pages costs thousands of page faults on its
// first write, which took more time than decoding it. Up to 32 MB of freed
// large blocks are kept for reuse by any thread; the rest goes back to the
// system at once.
void* AllocatePixelBlock(size_t bytes);
void ReleasePixelBlock(void* p, size_t bytes);

template <class T>
struct TPixelAllocator {
    using value_type = T;
    TPixelAllocator() = default;
    template <class U>
    TPixelAllocator(const TPixelAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(AllocatePixelBlock(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { ReleasePixelBlock(p, n * sizeof(T)); }
    // Growing without a value leaves the bytes as allocated: rasters that are
    // written whole next skip a pass over their memory.
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const TPixelAllocator&, const TPixelAllocator&) { return true; }
};

class TBitmap {
public:
    TBitmap() = default;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;
    virtual ~TBitmap() = default;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // Size changes keep the overlapping top-left part and fill new pixels with
    // white (index 255 of Indexed8, the all-ones index of the other indexed formats).
    void SetWidth(int width) { SetSize(width, FHeight); }
    void SetHeight(int height) { SetSize(FWidth, height); }
    void SetSize(int width, int height);
    // Makes this raster one of the format and size given whose pixel bytes
    // are left as allocated (the padding of each row is white): for a caller
    // that writes every pixel before anything reads it. Table and key colour
    // are dropped.
    // With whitePadding false the padding is left as allocated too, and no
    // byte is touched: the pages are first written, and so cleared by the
    // system, by whichever threads write the rows. The caller then either
    // never reads the padding or calls WhitenPadding.
    void AllocateForOverwrite(TPixelFormat format, int width, int height, bool whitePadding = true);
    // SetSize for a raster that holds no pixels yet, keeping its format and
    // table, with the pixel bytes left as allocated (padding white unless
    // whitePadding is false, as above); a raster with pixels is sized as by SetSize.
    void SetSizeForOverwrite(int width, int height, bool whitePadding = true);
    // Makes the bytes of each row beyond its last whole pixel white.
    void WhitenPadding();

    TPixelFormat Format() const { return FFormat; }
    // Converts every pixel in place; CustomFormat raises "Format de pixel incorrect".
    // A large raster becomes Rgb24 on up to threads threads (a budget, see
    // imaging/Threads.h); the bytes do not depend on it.
    void SetFormat(TPixelFormat format, unsigned threads = 1);

    int BitsPerPixel() const { return corvale::BitsPerPixel(FFormat); }
    // Bytes per row, a multiple of 4.
    size_t Stride() const { return FStride; }
    // First byte of row y (0 is the top row); "Indice ligne hors limites" outside 0..Height-1.
    uint8_t* Row(int y);
    const uint8_t* Row(int y) const;
    // Row(1) - Row(0): minus the stride.
    ptrdiff_t RowStep() const { return -static_cast<ptrdiff_t>(FStride); }
    // The whole pixel block, bottom row first.
    uint8_t* Bits() { return FPixels.data(); }
    const uint8_t* Bits() const { return FPixels.data(); }
    size_t BitsSize() const { return FPixels.size(); }

    const std::vector<TRGBQuad>& ColorTable() const { return FColorTable; }
    // Replaces count entries from first of an indexed raster's table.
    void SetColorTable(int first, int count, const TRGBQuad* entries);

    bool HasKeyColor() const { return FHasKeyColor; }
    TRGBQuad KeyColor() const { return FKeyColor; }
    void SetKeyColor(TRGBQuad color) { FKeyColor = color, FHasKeyColor = true; }
    void ClearKeyColor() { FHasKeyColor = false; }

    // Makes this raster an independent copy of other.
    void CopyFrom(const TBitmap& other);
    // Makes this raster one without pixels of other's format and colour
    // table: the shape rows of other's take, for bands of them.
    void CopyShape(const TBitmap& other);
    // Makes this raster what other was, taking its pixels without copying;
    // other is left cleared (0 by 0, DeviceFormat).
    void TakeFrom(TBitmap& other);
    // Writes every pixel into target (same size) converting colours to the
    // target's format; indexed targets take the nearest table entry. Pixels of
    // the key colour are left out.
    void DrawOnto(TBitmap& target) const;
    // Fills buffer with Width blue-green-red triples of row y.
    void ReadRowAsRgb24(int y, uint8_t* buffer) const;

    // The colour of one pixel (reserved byte 0).
    TRGBQuad PixelColor(int x, int y) const;
    // Releases everything: 0 by 0, DeviceFormat, no table, no key colour.
    void Clear();

private:
    // White pixels unless clear is false (then only the row padding is white).
    void Reallocate(TPixelFormat format, int width, int height, bool clear = true, bool whitePadding = true);

    int FWidth = 0;
    int FHeight = 0;
    TPixelFormat FFormat = TPixelFormat::DeviceFormat;
    size_t FStride = 0;
    using TPixels = std::vector<uint8_t, TPixelAllocator<uint8_t>>;
    TPixels FPixels;
    std::vector<TRGBQuad> FColorTable;
    bool FHasKeyColor = false;
    TRGBQuad FKeyColor;
};

// Nearest-entry search over a colour table: smallest squared distance over
// blue, green and red, the lowest index on ties. Remembers the answers for
// colours already seen, since scanned pages repeat few colours.
class TNearestColorMap {
public:
    explicit TNearestColorMap(const std::vector<TRGBQuad>& table);
    uint8_t Find(uint8_t red, uint8_t green, uint8_t blue);

private:
    uint8_t Search(uint8_t red, uint8_t green, uint8_t blue) const;
    std::vector<TRGBQuad> FTable;
    std::vector<uint32_t> FCacheKeys;  // colour + 1 << 24 marks a filled slot
    std::vector<uint8_t> FCacheValues;
};

}  // namespace corvale
