// PNG reading and writing. TPngFile writes the batch run's PNG output from a
// raster and reads PNG input into one; TPngProbe only recognizes PNG data for
// the loading dispatch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/Resolution.h"
#include "imaging/Bitmap.h"
#include "imaging/RowSink.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace corvale {

struct TLoadOptions;

// ---- Failures ------------------------------------------------------------------------
// Every reading failure has its own class and fixed text; the loader only
// needs to know that the image did not load.

class EPngError : public EInvalidGraphic {
    using EInvalidGraphic::EInvalidGraphic;
};
class EPngInvalidFileHeader : public EPngError {
public:
    EPngInvalidFileHeader();
};
class EPngUnexpectedEnd : public EPngError {
public:
    EPngUnexpectedEnd();
};
class EPngIHDRNotFirst : public EPngError {
public:
    EPngIHDRNotFirst();
};
class EPngUnknownCriticalChunk : public EPngError {
public:
    EPngUnknownCriticalChunk();
};
class EPngNoImageData : public EPngError {
public:
    EPngNoImageData();
};
class EPngInvalidCRC : public EPngError {
public:
    EPngInvalidCRC();
};
// Also raised for headers that describe no decodable image: zero width or
// height, an unknown colour type, a bit depth the colour type does not allow.
class EPngInvalidIHDR : public EPngError {
public:
    EPngInvalidIHDR();
};
class EPngSizeExceeds : public EPngError {
public:
    EPngSizeExceeds();
};
class EPngUnknownCompression : public EPngError {
public:
    EPngUnknownCompression();
};
class EPngUnknownInterlace : public EPngError {
public:
    EPngUnknownInterlace();
};
class EPngInvalidPalette : public EPngError {
public:
    EPngInvalidPalette();
};
class EPngMissingMultipleIDAT : public EPngError {
public:
    EPngMissingMultipleIDAT();
};
class EPngZLIBError : public EPngError {
public:
    // Reading: the image's compressed data is invalid.
    explicit EPngZLIBError(int zlibCode);
    // Writing: zlib failed to compress, with its own message when it gave one.
    static EPngZLIBError Compressing(int zlibCode, const char* zlibMessage);

private:
    explicit EPngZLIBError(const std::string& message);
};

// ---- Helpers shared by reader and writer ----------------------------------------------

// CRC-32 of the PNG format over the four type letters and the data.
uint32_t ChunkCrc(const char* type, const uint8_t* data, size_t length);
// Continues a CRC-32 over more bytes (no pre- or post-conditioning to undo:
// chaining calls gives the CRC of the concatenation).
uint32_t ChunkCrcUpdate(uint32_t crc, const uint8_t* data, size_t length);
// The Paeth predictor: a (left) when its distance is smallest, else b (up)
// when not farther than c (upper left), else c.
uint8_t PaethPredictor(uint8_t a, uint8_t b, uint8_t c);

// Row filter types and sets of them (bit n = filter type n).
enum TPngFilter : uint8_t { pfNone = 0, pfSub = 1, pfUp = 2, pfAverage = 3, pfPaeth = 4 };
using TPngFilterSet = uint8_t;
constexpr TPngFilterSet PngFilterBit(TPngFilter f) { return static_cast<TPngFilterSet>(1u << f); }

enum class TPngTransparencyMode { ptmNone, ptmKeyColor, ptmPartial };

using TGammaTable = std::array<uint8_t, 256>;

// ---- Chunks ----------------------------------------------------------------------------

class TChunk {
public:
    explicit TChunk(const std::string& type) : FType(type) {}
    virtual ~TChunk() = default;
    TChunk(const TChunk&) = delete;
    TChunk& operator=(const TChunk&) = delete;

    const std::string& Type() const { return FType; }
    const std::vector<uint8_t>& Data() const { return FData; }
    std::vector<uint8_t>& Data() { return FData; }

private:
    std::string FType;
    std::vector<uint8_t> FData;
};

// Colour types of the header: what one pixel's samples are.
constexpr uint8_t PngColorGrey = 0;       // a grey level
constexpr uint8_t PngColorRgb = 2;        // red, green, blue
constexpr uint8_t PngColorPalette = 3;    // an index into PLTE
constexpr uint8_t PngColorGreyAlpha = 4;  // a grey level and its opacity
constexpr uint8_t PngColorRgbAlpha = 6;   // red, green, blue and opacity

// The header. Besides the header fields it holds the image itself: on reading
// the decoded buffer (Indexed1, Indexed4, Indexed8 or Rgb24 with the PNG's
// own indices), on writing a private copy of the raster to be written.
class TChunkIHDR : public TChunk {
public:
    TChunkIHDR() : TChunk("IHDR") {}
    uint32_t Width = 0, Height = 0;
    uint8_t BitDepth = 0, ColorType = 0, CompressionMethod = 0, FilterMethod = 0, InterlaceMethod = 0;
    TBitmap Image;
    std::array<TRGBQuad, 256> Palette{};  // PLTE or grey ramp; unset entries black
    // Colour types with alpha: one byte per pixel, top row first; empty when
    // the rows went to a row sink.
    std::vector<uint8_t> Alpha;
};
class TChunkPLTE : public TChunk {
public:
    TChunkPLTE() : TChunk("PLTE") {}
};
class TChunkIDAT : public TChunk {
public:
    TChunkIDAT() : TChunk("IDAT") {}
};
class TChunkIEND : public TChunk {
public:
    TChunkIEND() : TChunk("IEND") {}
};
class TChunkgAMA : public TChunk {
public:
    TChunkgAMA() : TChunk("gAMA") {}
    uint32_t Gamma = 0;  // file gamma times 100,000
};
class TChunktRNS : public TChunk {
public:
    TChunktRNS() : TChunk("tRNS") {}
};
class TChunktIME : public TChunk {
public:
    TChunktIME() : TChunk("tIME") {}
    uint16_t Year = 0;
    uint8_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};
class TChunktEXt : public TChunk {
public:
    TChunktEXt() : TChunk("tEXt") {}
    std::string Keyword, Text;
};
class TChunkzTXt : public TChunk {
public:
    TChunkzTXt() : TChunk("zTXt") {}
    std::string Keyword, Text;
};

// ---- Recognition ----------------------------------------------------------------------

class TPngProbe {
public:
    // True when more than 8 bytes remain and the next 8 are the PNG
    // signature; the position is restored either way.
    static bool RecognizesStream(TStream& stream);
    // The same over a file; a file that cannot be opened raises EFOpenError.
    static bool RecognizesFile(const std::string& fileName);
};

// ---- The PNG object -------------------------------------------------------------------

class TPngFile {
public:
    TPngFile();
    ~TPngFile();
    TPngFile(const TPngFile&) = delete;
    TPngFile& operator=(const TPngFile&) = delete;

    // Writing.
    // Builds IHDR, PLTE (palette rasters), tRNS (key colour), IDAT and IEND
    // from the raster; earlier chunks are discarded.
    void AssignFromRaster(const TBitmap& raster);
    // The same, moving the pixels instead of copying them: the raster is left empty.
    void TakeRaster(TBitmap& raster);
    uint8_t DeflateLevel() const { return FDeflateLevel; }
    // zlib knows levels 0..9 only: higher levels are limited to 9.
    void SetDeflateLevel(uint8_t level);
    // The libdeflate level that compresses the image data for a deflate
    // level (levels above 9 as 9), or 0 when zlib compresses it.
    static int LibdeflateLevel(uint8_t level);
    // The resolution a pHYs chunk states, in dots per metre, placed before
    // the image data; none (as assigned) writes no pHYs. Call after assigning.
    void SetResolution(const TResolution& resolution);
    TPngFilterSet RowFilters() const { return FRowFilters; }
    void SetRowFilters(TPngFilterSet filters) { FRowFilters = filters; }
    void WriteToStream(TStream& stream);
    // Creates or truncates the file; EFCreateError when it cannot be created.
    // A failure while writing removes the file and raises.
    void WriteToFile(const std::string& fileName);
    // The memory functions the compression's work memory comes from (zlib's
    // and the C library's own when null), for callers that account for or
    // limit it: zlib's state, or the whole filtered rows and compressed
    // stream that libdeflate works on.
    // The types are zlib's alloc_func and free_func.
    using TZlibAlloc = void* (*)(void* opaque, unsigned items, unsigned size);
    using TZlibFree = void (*)(void* opaque, void* address);
    void SetZlibAllocator(TZlibAlloc alloc, TZlibFree release, void* opaque);

    // Reading.
    // Where the rows of a non-interlaced image go instead of the decoded
    // buffer, when the sink takes them (see TRowSink): the image then has
    // no pixels, only its format and colour table. Null: kept whole.
    void SetRowSink(TRowSink* sink) { FRowSink = sink; }
    // The options of the loading dispatch that concern this reader.
    void SetLoadOptions(const TLoadOptions& options);
    void ReadFromStream(TStream& stream);
    void LoadFromStream(TStream& stream) { ReadFromStream(stream); }
    void LoadFromFile(const std::string& fileName);
    // Gives the raster the decoded image with the PNG's own indices and
    // colour table, and the key colour when there is one.
    void AssignToRaster(TBitmap& raster) const;
    // The same, moving the image instead of copying it: the file holds no
    // pixels after.
    void TakeIntoRaster(TBitmap& raster);
    TPngTransparencyMode TransparencyMode() const;
    // What the pHYs chunk read states; none without one or with a unit
    // other than the metre.
    TResolution Resolution() const;
    // The colour transparent pixels have in the decoded image (key colour mode).
    TRGBQuad KeyColor() const;

    int InterlaceMode() const { return FInterlaceMode; }
    const TGammaTable& GammaTable() const { return FGammaTable; }
    const TGammaTable& InverseGammaTable() const { return FInverseGammaTable; }
    const std::vector<std::unique_ptr<TChunk>>& Chunks() const { return FChunks; }
    const TChunkIHDR* Header() const { return FHeader; }
    template <class T>
    const T* FindChunk() const {
        for (auto& c : FChunks)
            if (auto* p = dynamic_cast<const T*>(c.get())) return p;
        return nullptr;
    }

private:
    void Assign(const TBitmap& raster, TBitmap* take);
    // The palette and key colour of the image, onto raster.
    void FinishRaster(TBitmap& raster) const;
    class TImageDataReader;

    void ResetGamma();
    void ReadChunk(TStream& stream, TChunk& chunk, uint32_t length);
    // The fields of a chunk just read, by its type; IHDR sizes the image from
    // what is left of the stream.
    void ReadFields(TChunk& chunk, TStream& stream);
    void ReadHeader(TChunkIHDR& header, int64_t remaining);
    void ReadPalette(const TChunkPLTE& chunk);
    void ReadTransparency(const TChunktRNS& chunk);
    void ReadGamma(TChunkgAMA& chunk);
    void ReadImageData(TStream& stream, uint32_t length);
    // Whether the rows may go to the row sink: the image is not interlaced,
    // and no palette chunk after the image data could still change the
    // colour table the sink is given.
    bool CanHandRowsOver(TStream& stream, uint32_t length) const;
    // Inflates, unfilters and converts the rows, into band (handing each
    // full band to the row sink) or, without one, into the decoded buffer.
    void DecodeImageData(TStream& stream, uint32_t length, TBitmap* band, std::vector<uint8_t>& alphaRow);
    void WriteImageData(TStream& stream);
    // Streams rowCount filtered rows of rowSize bytes (nextRow(y), top down)
    // through zlib at the deflate level; emit gets the compressed data in
    // pieces of 65,535 bytes from out, the last one shorter.
    template <class NextRow, class Emit>
    void DeflateRows(uint32_t rowCount, size_t rowSize, NextRow nextRow, uint8_t* out, Emit emit);

    std::vector<std::unique_ptr<TChunk>> FChunks;
    TChunkIHDR* FHeader = nullptr;
    TRowSink* FRowSink = nullptr;
    uint8_t FDeflateLevel = 7;
    TZlibAlloc FZlibAlloc = nullptr;
    TZlibFree FZlibFree = nullptr;
    void* FZlibOpaque = nullptr;
    TPngFilterSet FRowFilters = PngFilterBit(pfSub);
    int FInterlaceMode = 0;
    TGammaTable FGammaTable{}, FInverseGammaTable{};
    // tRNS as read: opaque (255) unless set, and whether it names one key colour.
    std::array<uint8_t, 256> FTransparency{};
    bool FHasTransparency = false;
    bool FTransparencyKey = false;
};

// Loads a PNG into bitmap (the dispatch's reading road, which drops the file
// right after: the image is moved, not copied).
void AssignImage(TPngFile& png, TBitmap& bitmap);

}  // namespace corvale
