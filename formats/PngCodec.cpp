#include "formats/PngCodec.h"

#include "formats/ImageLimits.h"
#include "formats/ImageLoading.h"
#include "imaging/PackedPixels.h"
#include "platform/Failure.h"
#include "platform/Files.h"
#include "platform/ScopeExit.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace corvale {

namespace {

const uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// Fuzzing builds skip the chunk CRC checks, so that mutated data reaches
// the decoder instead of failing there.
#ifdef CORVALE_FUZZING_SKIP_CRC
constexpr bool kCheckCrc = false;
#else
constexpr bool kCheckCrc = true;
#endif

constexpr size_t kIdatLimit = 65535;  // compression buffer and input block size
constexpr uint32_t kBandRows = 64;     // rows handed to a row sink at a time
// zTXt text beyond this is not kept: a small chunk must not inflate into
// gigabytes.
constexpr size_t kTextLimit = 16u << 20;

uint32_t GetBE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

std::string ZlibErrorText(int code) {
    switch (code) {
        case Z_NEED_DICT: return "need dictionary";
        case Z_ERRNO: return "file error (-1)";
        case Z_STREAM_ERROR: return "stream error (-2)";
        case Z_DATA_ERROR: return "data error (-3)";
        case Z_MEM_ERROR: return "insufficient memory (-4)";
        case Z_BUF_ERROR: return "buffer error (-5)";
        case Z_VERSION_ERROR: return "incompatible version (-6)";
        default: return Format("error (%d)", code);
    }
}

// Deflate cannot expand data more than about 1032 times.
constexpr uint64_t kMaxInflateRatio = 1032;

// Applies filter type f to raw (n bytes) against prev into out.
void FilterRow(int f, const uint8_t* raw, const uint8_t* prev, size_t n, size_t bpp, uint8_t* out) {
    switch (f) {
        case pfSub:
            for (size_t i = 0; i < n; ++i) out[i] = uint8_t(raw[i] - (i >= bpp ? raw[i - bpp] : 0));
            break;
        case pfUp:
            for (size_t i = 0; i < n; ++i) out[i] = uint8_t(raw[i] - prev[i]);
            break;
        case pfAverage:
            for (size_t i = 0; i < n; ++i) out[i] = uint8_t(raw[i] - ((i >= bpp ? raw[i - bpp] : 0) + prev[i]) / 2);
            break;
        case pfPaeth:
            for (size_t i = 0; i < n; ++i)
                out[i] = uint8_t(raw[i] - PaethPredictor(i >= bpp ? raw[i - bpp] : 0, prev[i], i >= bpp ? prev[i - bpp] : 0));
            break;
        default:
            std::memcpy(out, raw, n);
            break;
    }
}

// Undoes filter type f in place; unknown types leave the row as it is.
void UnfilterRow(int f, uint8_t* row, const uint8_t* prev, size_t n, size_t bpp) {
    switch (f) {
        case pfSub:
            for (size_t i = bpp; i < n; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
            break;
        case pfUp:
            for (size_t i = 0; i < n; ++i) row[i] = uint8_t(row[i] + prev[i]);
            break;
        case pfAverage:
            for (size_t i = 0; i < n; ++i) row[i] = uint8_t(row[i] + ((i >= bpp ? row[i - bpp] : 0) + prev[i]) / 2);
            break;
        case pfPaeth:
            for (size_t i = 0; i < n; ++i)
                row[i] = uint8_t(row[i] + PaethPredictor(i >= bpp ? row[i - bpp] : 0, prev[i], i >= bpp ? prev[i - bpp] : 0));
            break;
        default:
            break;
    }
}

// Score of a filtered row for the filter choice: positions that repeat one of
// the two bytes before them.
int RepeatScore(const uint8_t* row, size_t n) {
    int score = 0;
    for (size_t k = 2; k < n; ++k)
        if (row[k] == row[k - 1] || row[k] == row[k - 2]) ++score;
    return score;
}

void WriteChunk(TStream& stream, const char* type, const uint8_t* data, size_t length) {
    uint8_t head[8];
    PutBE32(head, uint32_t(length));
    std::memcpy(head + 4, type, 4);
    stream.WriteBuffer(head, 8);
    if (length > 0) stream.WriteBuffer(data, int64_t(length));
    uint8_t crc[4];
    PutBE32(crc, ChunkCrc(type, data, length));
    stream.WriteBuffer(crc, 4);
}

// ---- Sample conversion into the decoded buffer ------------------------------------------

struct TRowTarget {
    uint8_t* row;          // buffer row
    uint8_t* alpha;        // alpha row or null
    const TGammaTable* gamma;
};

inline void PutColor(const TRowTarget& t, uint32_t x, uint8_t r, uint8_t g, uint8_t b) {
    const TGammaTable& gt = *t.gamma;
    t.row[3 * x] = gt[b];
    t.row[3 * x + 1] = gt[g];
    t.row[3 * x + 2] = gt[r];
}

// One conversion per colour type and bit depth, chosen once per image.
// count pixels of the raw row go to columns x0, x0 + dx, ...
using TRowConverter = void (*)(const TRowTarget&, const uint8_t* raw, uint32_t count, uint32_t x0, uint32_t dx);

template <unsigned Depth>
void ConvertPacked(const TRowTarget& t, const uint8_t* raw, uint32_t count, uint32_t x0, uint32_t dx) {
    if (x0 == 0 && dx == 1) {
        std::memcpy(t.row, raw, (size_t(count) * Depth + 7) / 8);
        return;
    }
    for (uint32_t i = 0, x = x0; i < count; ++i, x += dx) {
        if constexpr (Depth == 8) t.row[x] = raw[i];
        else SetPackedPixel<Depth>(t.row, x, PackedPixel<Depth>(raw, i));
    }
}

void ConvertPalette2(const TRowTarget& t, const uint8_t* raw, uint32_t count, uint32_t x0, uint32_t dx) {
    for (uint32_t i = 0, x = x0; i < count; ++i, x += dx) SetPackedPixel<4>(t.row, x, PackedPixel<2>(raw, i));
}

void ConvertGrey2(const TRowTarget& t, const uint8_t* raw, uint32_t count, uint32_t x0, uint32_t dx) {
    for (uint32_t i = 0, x = x0; i < count; ++i, x += dx) SetPackedPixel<4>(t.row, x, 5 * PackedPixel<2>(raw, i));
}

void ConvertGrey16(const TRowTarget& t, const uint8_t* raw, uint32_t count, uint32_t x0, uint32_t dx) {
    for (uint32_t i = 0, x = x0; i < count; ++i, x += dx) t.row[x] = raw[2 * i];
}

template <unsigned SampleBytes>
void ConvertGreyAlpha(const TRowTarget& t, const uint8_t* raw, uint32_t count, uint32_t x0, uint32_t dx) {
    for (uint32_t i = 0, x = x0; i < count; ++i, x += dx) {
        const uint8_t* p = raw + 2 * SampleBytes * i;
        t.row[x] = p[0];
        t.alpha[x] = p[SampleBytes];
    }
}

template <unsigned SampleBytes, bool HasAlpha>
void ConvertColor(const TRowTarget& t, const uint8_t* raw, uint32_t count, uint32_t x0, uint32_t dx) {
    constexpr unsigned step = SampleBytes * (HasAlpha ? 4 : 3);
    for (uint32_t i = 0, x = x0; i < count; ++i, x += dx) {
        const uint8_t* p = raw + step * i;
        PutColor(t, x, p[0], p[SampleBytes], p[2 * SampleBytes]);
        if constexpr (HasAlpha) t.alpha[x] = p[3 * SampleBytes];
    }
}

TRowConverter ChooseConverter(uint8_t colorType, uint8_t depth) {
    switch (colorType) {
        case PngColorGrey:
            switch (depth) {
                case 1: return ConvertPacked<1>;
                case 2: return ConvertGrey2;
                case 4: return ConvertPacked<4>;
                case 8: return ConvertPacked<8>;
                case 16: return ConvertGrey16;
            }
            break;
        case PngColorPalette:
            switch (depth) {
                case 1: return ConvertPacked<1>;
                case 2: return ConvertPalette2;
                case 4: return ConvertPacked<4>;
                case 8: return ConvertPacked<8>;
            }
            break;
        case PngColorRgb: return depth == 8 ? ConvertColor<1, false> : depth == 16 ? ConvertColor<2, false> : nullptr;
        case PngColorGreyAlpha: return depth == 8 ? ConvertGreyAlpha<1> : depth == 16 ? ConvertGreyAlpha<2> : nullptr;
        case PngColorRgbAlpha: return depth == 8 ? ConvertColor<1, true> : depth == 16 ? ConvertColor<2, true> : nullptr;
    }
    return nullptr;
}

unsigned SamplesPerPixel(uint8_t colorType) {
    switch (colorType) {
        case PngColorRgb: return 3;
        case PngColorGreyAlpha: return 2;
        case PngColorRgbAlpha: return 4;
        default: return 1;
    }
}

TPixelFormat BufferFormat(uint8_t colorType, uint8_t depth) {
    if (colorType == PngColorRgb || colorType == PngColorRgbAlpha) return TPixelFormat::Rgb24;
    if (colorType == PngColorGreyAlpha || depth >= 8) return TPixelFormat::Indexed8;
    return depth == 1 ? TPixelFormat::Indexed1 : TPixelFormat::Indexed4;
}


// The chunk object for a chunk type; a type without a class of its own is
// kept as plain data when ancillary (bit 5 of its first letter set) and
// refused when critical.
std::unique_ptr<TChunk> NewChunkOf(const std::string& type) {
    if (type == "IHDR") return std::make_unique<TChunkIHDR>();
    if (type == "IDAT") return std::make_unique<TChunkIDAT>();
    if (type == "IEND") return std::make_unique<TChunkIEND>();
    if (type == "PLTE") return std::make_unique<TChunkPLTE>();
    if (type == "gAMA") return std::make_unique<TChunkgAMA>();
    if (type == "tRNS") return std::make_unique<TChunktRNS>();
    if (type == "tIME") return std::make_unique<TChunktIME>();
    if (type == "tEXt") return std::make_unique<TChunktEXt>();
    if (type == "zTXt") return std::make_unique<TChunkzTXt>();
    if (!(uint8_t(type[0]) & 0x20)) throw EPngUnknownCriticalChunk();
    return std::make_unique<TChunk>(type);
}

void ReadTime(TChunktIME& t) {
    const auto& d = t.Data();
    if (d.size() < 7) return;
    t.Year = uint16_t(d[0] << 8 | d[1]);
    t.Month = d[2], t.Day = d[3], t.Hour = d[4], t.Minute = d[5], t.Second = d[6];
}

void ReadText(TChunktEXt& t) {
    const auto& d = t.Data();
    auto zero = std::find(d.begin(), d.end(), 0);
    t.Keyword.assign(d.begin(), zero);
    if (zero != d.end()) t.Text.assign(zero + 1, d.end());
}

// The text of a zTXt chunk's compressed data, or false when the data is
// damaged, ends early or goes on beyond kTextLimit: a small chunk must not
// inflate into gigabytes.
bool InflateText(const uint8_t* packed, size_t packedSize, std::string& text) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    std::string inflated;
    uint8_t buffer[4096];
    z.next_in = const_cast<uint8_t*>(packed);
    z.avail_in = uInt(packedSize);
    int rc;
    do {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        inflated.append(reinterpret_cast<char*>(buffer), sizeof buffer - z.avail_out);
    } while (rc == Z_OK && inflated.size() <= kTextLimit);
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return false;
    text = std::move(inflated);
    return true;
}

// Keyword, a zero byte, the compression method byte, then the compressed
// text; text that does not inflate stays empty.
void ReadCompressedText(TChunkzTXt& t) {
    const auto& d = t.Data();
    auto zero = std::find(d.begin(), d.end(), 0);
    t.Keyword.assign(d.begin(), zero);
    if (d.end() - zero > 2) InflateText(&*(zero + 2), size_t(d.end() - zero - 2), t.Text);
}

}  // namespace

// ---- Failures ------------------------------------------------------------------------

EPngInvalidFileHeader::EPngInvalidFileHeader()
    : EPngError("The file being readed is not a valid \"Portable Network Graphics\" image because it contains an "
                "invalid header. This file may be corruped, try obtaining it again.") {}
EPngUnexpectedEnd::EPngUnexpectedEnd()
    : EPngError("This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end "
                "of the file.") {}
EPngIHDRNotFirst::EPngIHDRNotFirst()
    : EPngError("This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n"
                "(IHDR chunk is not the first)") {}
EPngUnknownCriticalChunk::EPngUnknownCriticalChunk()
    : EPngError("This \"Portable Network Graphics\" image contains an unknown critical part which could not be "
                "decoded.") {}
EPngNoImageData::EPngNoImageData() : EPngError("This \"Portable Network Graphics\" image contains no data.") {}
EPngInvalidCRC::EPngInvalidCRC()
    : EPngError("This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data "
                "(crc error)") {}
EPngInvalidIHDR::EPngInvalidIHDR()
    : EPngError("The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data "
                "(ihdr) might be corrupted") {}
EPngSizeExceeds::EPngSizeExceeds()
    : EPngError("This \"Portable Network Graphics\" image is not supported because either it's width or height "
                "exceeds the maximum size, which is 65535 pixels length.") {}
EPngUnknownCompression::EPngUnknownCompression()
    : EPngError("This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which "
                "could not be decoded.") {}
EPngUnknownInterlace::EPngUnknownInterlace()
    : EPngError("This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be "
                "decoded.") {}
EPngInvalidPalette::EPngInvalidPalette()
    : EPngError("The \"Portable Network Graphics\" image contains an invalid palette.") {}
EPngMissingMultipleIDAT::EPngMissingMultipleIDAT()
    : EPngError("This \"Portable Network Graphics\" image is invalid because it has missing image parts.") {}
EPngZLIBError::EPngZLIBError(int zlibCode)
    : EPngError("Could not decompress the image because it contains invalid compressed data.\r\n Description: " +
                ZlibErrorText(zlibCode)) {}
EPngZLIBError::EPngZLIBError(const std::string& message) : EPngError(message) {}
EPngZLIBError EPngZLIBError::Compressing(int zlibCode, const char* zlibMessage) {
    return EPngZLIBError("Could not compress the image data.\r\n Description: " +
                         (zlibMessage ? std::string(zlibMessage) + " (" + std::to_string(zlibCode) + ")"
                                      : ZlibErrorText(zlibCode)));
}

// ---- Helpers ---------------------------------------------------------------------------

uint32_t ChunkCrcUpdate(uint32_t crc, const uint8_t* data, size_t length) {
    // zlib's CRC-32 is the PNG one; it builds its table once.
    while (length > 0) {
        uInt n = uInt(std::min<size_t>(length, 1u << 30));
        crc = uint32_t(crc32(crc, data, n));
        data += n;
        length -= n;
    }
    return crc;
}

uint32_t ChunkCrc(const char* type, const uint8_t* data, size_t length) {
    uint32_t crc = ChunkCrcUpdate(0, reinterpret_cast<const uint8_t*>(type), 4);
    return length > 0 ? ChunkCrcUpdate(crc, data, length) : crc;
}

uint8_t PaethPredictor(uint8_t a, uint8_t b, uint8_t c) {
    int p = int(a) + int(b) - int(c);
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// ---- Recognition ----------------------------------------------------------------------

bool TPngProbe::RecognizesStream(TStream& stream) {
    const int64_t start = stream.Position();
    bool result = false;
    if (stream.Size() - start > 8) {
        uint8_t head[8];
        result = stream.Read(head, 8) == 8 && std::memcmp(head, kSignature, 8) == 0;
    }
    stream.SetPosition(start);
    return result;
}

bool TPngProbe::RecognizesFile(const std::string& fileName) {
    TFileStream file(fileName, TFileMode::fmOpenRead);
    return RecognizesStream(file);
}

// ---- TPngFile: common -----------------------------------------------------------------

TPngFile::TPngFile() { ResetGamma(); }
TPngFile::~TPngFile() = default;

void TPngFile::ResetGamma() {
    for (int i = 0; i < 256; ++i) FGammaTable[size_t(i)] = FInverseGammaTable[size_t(i)] = uint8_t(i);
}

void TPngFile::SetDeflateLevel(uint8_t level) { FDeflateLevel = std::min<uint8_t>(level, 9); }

// ---- Writing ---------------------------------------------------------------------------

void TPngFile::AssignFromRaster(const TBitmap& raster) { Assign(raster, nullptr); }

void TPngFile::TakeRaster(TBitmap& raster) { Assign(raster, &raster); }

void TPngFile::Assign(const TBitmap& raster, TBitmap* take) {
    const int bits = raster.BitsPerPixel();
    if (bits == 0) throw TWithFacts<EInvalidGraphic>(TFailureFacts(TFailureKind::PixelFormat), SInvalidPixelFormat);
    const bool keyed = raster.HasKeyColor();
    const TRGBQuad key = raster.KeyColor();
    ResetGamma();
    FChunks.clear();
    FHeader = nullptr;
    FHasTransparency = FTransparencyKey = false;

    auto header = std::make_unique<TChunkIHDR>();
    TChunkIHDR& h = *header;
    // From here on the raster is read through the image, which a take empties it into.
    if (take)
        h.Image.TakeFrom(*take);
    else
        h.Image.CopyFrom(raster);
    h.Image.ClearKeyColor();
    h.Width = uint32_t(h.Image.Width());
    h.Height = uint32_t(h.Image.Height());
    if (bits < 16) {
        h.ColorType = PngColorPalette;
        h.BitDepth = uint8_t(bits);
        const auto& table = h.Image.ColorTable();
        for (size_t i = 0; i < table.size() && i < 256; ++i) h.Palette[i] = table[i];
    } else {
        h.ColorType = PngColorRgb;
        h.BitDepth = 8;
        if (h.Image.Format() != TPixelFormat::Rgb24) h.Image.SetFormat(TPixelFormat::Rgb24);
    }
    h.InterlaceMethod = uint8_t(FInterlaceMode);
    auto& ihdr = h.Data();
    ihdr.assign(13, 0);
    PutBE32(ihdr.data(), h.Width);
    PutBE32(ihdr.data() + 4, h.Height);
    ihdr[8] = h.BitDepth;
    ihdr[9] = h.ColorType;
    ihdr[12] = h.InterlaceMethod;
    FHeader = header.get();
    FChunks.push_back(std::move(header));

    if (h.ColorType == PngColorPalette) {
        auto plte = std::make_unique<TChunkPLTE>();
        const size_t entries = size_t(1) << h.BitDepth;
        for (size_t i = 0; i < entries; ++i) {
            plte->Data().push_back(FInverseGammaTable[h.Palette[i].rgbRed]);
            plte->Data().push_back(FInverseGammaTable[h.Palette[i].rgbGreen]);
            plte->Data().push_back(FInverseGammaTable[h.Palette[i].rgbBlue]);
        }
        FChunks.push_back(std::move(plte));
    }

    if (keyed) {
        auto trns = std::make_unique<TChunktRNS>();
        if (h.ColorType == PngColorRgb) {
            trns->Data() = {0, key.rgbRed, 0, key.rgbGreen, 0, key.rgbBlue};
        } else {
            // Exactly the first entry of the key colour is transparent. A key
            // colour that no entry has marks no pixel, so no tRNS is written.
            const size_t entries = size_t(1) << h.BitDepth;
            for (size_t i = 0; i < entries; ++i) {
                const TRGBQuad& e = h.Palette[i];
                if (e.rgbBlue == key.rgbBlue && e.rgbGreen == key.rgbGreen && e.rgbRed == key.rgbRed) {
                    trns->Data().assign(i, 255);
                    trns->Data().push_back(0);
                    break;
                }
            }
        }
        if (!trns->Data().empty()) FChunks.push_back(std::move(trns));
    }

    FChunks.push_back(std::make_unique<TChunkIDAT>());
    FChunks.push_back(std::make_unique<TChunkIEND>());
}

void TPngFile::SetResolution(const TResolution& resolution) {
    std::erase_if(FChunks, [](const std::unique_ptr<TChunk>& c) { return c->Type() == "pHYs"; });
    if (!resolution.Stated()) return;
    const TPngDensity density = PngDensityOf(resolution);
    auto phys = std::make_unique<TChunk>("pHYs");
    phys->Data().assign(9, 0);
    PutBE32(phys->Data().data(), density.X);
    PutBE32(phys->Data().data() + 4, density.Y);
    phys->Data()[8] = 1;  // the metre
    auto data = std::find_if(FChunks.begin(), FChunks.end(), [](const auto& c) { return c->Type() == "IDAT"; });
    FChunks.insert(data, std::move(phys));
}

TResolution TPngFile::Resolution() const {
    for (const auto& c : FChunks)
        if (c->Type() == "pHYs") return PngResolution(c->Data().data(), c->Data().size());
    return {};
}

// PNG readers, ours among them, refuse sides beyond 65535 pixels: such an
// image is refused before anything is written rather than written unreadable.
static void CheckWritableSize(uint32_t width, uint32_t height) {
    if (width > 65535 || height > 65535) throw EPngSizeExceeds();
}

void TPngFile::WriteToStream(TStream& stream) {
    if (FHeader) CheckWritableSize(FHeader->Width, FHeader->Height);
    stream.WriteBuffer(kSignature, 8);
    for (auto& chunk : FChunks) {
        if (chunk->Type() == "IDAT")
            WriteImageData(stream);
        else
            WriteChunk(stream, chunk->Type().c_str(), chunk->Data().data(), chunk->Data().size());
    }
}

void TPngFile::WriteToFile(const std::string& fileName) {
    if (FHeader) CheckWritableSize(FHeader->Width, FHeader->Height);
    TFileStream file(fileName, TFileMode::fmCreate);
    try {
        WriteToStream(file);
        file.Close();
    } catch (...) {
        // A half-written image must not pass for a result.
        DeleteFile(fileName);
        throw;
    }
}

static_assert(std::is_same_v<TPngFile::TZlibAlloc, alloc_func> && std::is_same_v<TPngFile::TZlibFree, free_func>);

void TPngFile::SetZlibAllocator(TZlibAlloc alloc, TZlibFree release, void* opaque) {
    FZlibAlloc = alloc;
    FZlibFree = release;
    FZlibOpaque = opaque;
}

namespace {

// The libdeflate level that compresses the image data at each PNG level, 0
// for zlib. Each is the lowest libdeflate level whose output is no larger
// than zlib's at that PNG level on scanned pages of every kind (colour, grey,
// palette, bilevel, photo; bench/png_levels.cpp), raised where needed so that
// it never falls as the PNG level rises. Level 0 stays zlib's stored blocks.
// At 8 and 9 only libdeflate's slowest levels (11, 12) match zlib's size, at
// two to seven times zlib's time there, so zlib keeps them (and 7 may then
// give smaller files than 8).
constexpr int kLibdeflateLevel[10] = {0, 4, 6, 6, 6, 7, 8, 8, 0, 0};

// libdeflate compresses whole buffers only: the filtered rows and the
// compressed stream are held whole. Images whose filtered rows exceed this
// stream through zlib instead, in constant memory.
constexpr size_t kWholeImageDataLimit = size_t(64) << 20;

// A work buffer from the caller's allocator when there is one.
class TWorkBuffer {
public:
    TWorkBuffer(size_t size, TPngFile::TZlibAlloc alloc, TPngFile::TZlibFree release, void* opaque)
        : FFree(release), FOpaque(opaque) {
        if (alloc) {
            FData = static_cast<uint8_t*>(alloc(opaque, unsigned(size), 1));
        } else {
            FData = static_cast<uint8_t*>(std::malloc(size));
            FFree = nullptr;
        }
        if (!FData) throw EPngZLIBError::Compressing(Z_MEM_ERROR, nullptr);
    }
    ~TWorkBuffer() {
        if (FFree) FFree(FOpaque, FData);
        else std::free(FData);
    }
    TWorkBuffer(const TWorkBuffer&) = delete;
    TWorkBuffer& operator=(const TWorkBuffer&) = delete;
    uint8_t* Data() const { return FData; }

private:
    uint8_t* FData = nullptr;
    TPngFile::TZlibFree FFree;
    void* FOpaque;
};

}  // namespace

int TPngFile::LibdeflateLevel(uint8_t level) { return kLibdeflateLevel[std::min<uint8_t>(level, 9)]; }

void TPngFile::WriteImageData(TStream& stream) {
    if (!FHeader) return;
    TChunkIHDR& h = *FHeader;
    const bool palette = h.ColorType == PngColorPalette;
    const size_t width = h.Width;
    const size_t rowBytes = palette ? (width * h.BitDepth + 7) / 8 : 3 * width;
    const size_t bpp = palette ? 1 : 3;

    // Work rows allocated once: raw, previous raw, and one filtered row per
    // filter type, each with its filter type byte in front.
    std::vector<uint8_t> raw(rowBytes), prev(rowBytes, 0);
    std::vector<std::vector<uint8_t>> filtered(5, std::vector<uint8_t>(rowBytes + 1));
    const TPngFilterSet allowed = FRowFilters & 0x1F;
    const bool single = allowed != 0 && (allowed & (allowed - 1)) == 0;

    // Row y, filtered, with its filter type byte in front (rowBytes + 1 bytes).
    // Rows must be asked for from the top down, each once.
    auto filterRow = [&](uint32_t y) -> const uint8_t* {
        const uint8_t* src = h.Image.Row(int(y));
        if (palette) {
            if (rowBytes > 0) std::memcpy(raw.data(), src, rowBytes);  // a raster 0 pixels wide has no row bytes
        } else {
            for (size_t x = 0; x < width; ++x) {
                raw[3 * x] = FInverseGammaTable[src[3 * x + 2]];
                raw[3 * x + 1] = FInverseGammaTable[src[3 * x + 1]];
                raw[3 * x + 2] = FInverseGammaTable[src[3 * x]];
            }
        }
        int type = pfNone;
        if (single) {
            for (int f = 0; f <= 4; ++f)
                if (allowed == PngFilterBit(TPngFilter(f))) type = f;
        } else if (allowed != 0 && allowed != PngFilterBit(pfNone)) {
            int bestScore = 0;
            for (int f = 0; f <= 4; ++f) {
                if (!(allowed & PngFilterBit(TPngFilter(f)))) continue;
                FilterRow(f, raw.data(), prev.data(), rowBytes, bpp, filtered[size_t(f)].data() + 1);
                int score = RepeatScore(filtered[size_t(f)].data() + 1, rowBytes);
                if (score > bestScore) bestScore = score, type = f;
            }
        }
        std::vector<uint8_t>& row = filtered[size_t(type)];
        if (single || type == pfNone) FilterRow(type, raw.data(), prev.data(), rowBytes, bpp, row.data() + 1);
        row[0] = uint8_t(type);
        raw.swap(prev);
        return row.data();
    };

    const int wholeLevel = LibdeflateLevel(FDeflateLevel);
    const size_t rowSize = rowBytes + 1;
    const uint64_t dataSize = uint64_t(h.Height) * rowSize;
    if (wholeLevel == 0 || dataSize > kWholeImageDataLimit) {
        std::vector<uint8_t> out(kIdatLimit);
        DeflateRows(h.Height, rowSize, filterRow, out.data(),
                    [&](const uint8_t* data, size_t size) { WriteChunk(stream, "IDAT", data, size); });
        return;
    }

    // A zlib stream (header, deflate data, Adler-32) of the whole filtered
    // image, cut into IDAT chunks as the streaming road cuts them.
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(wholeLevel);
    if (!compressor) throw EPngZLIBError::Compressing(Z_MEM_ERROR, nullptr);
    TScopeExit freeCompressor([&] { libdeflate_free_compressor(compressor); });
    TWorkBuffer rows(std::max<size_t>(size_t(dataSize), 1), FZlibAlloc, FZlibFree, FZlibOpaque);
    for (uint32_t y = 0; y < h.Height; ++y) std::memcpy(rows.Data() + size_t(y) * rowSize, filterRow(y), rowSize);
    const size_t bound = libdeflate_zlib_compress_bound(compressor, size_t(dataSize));
    TWorkBuffer packed(bound, FZlibAlloc, FZlibFree, FZlibOpaque);
    const size_t size = libdeflate_zlib_compress(compressor, rows.Data(), size_t(dataSize), packed.Data(), bound);
    // The bound always suffices; 0 would mean libdeflate itself failed.
    if (size == 0) throw EPngZLIBError::Compressing(Z_BUF_ERROR, nullptr);

    // Rows that hardly compress (noise, grain) are where zlib's smaller
    // blocks can beat libdeflate by a few percent: there zlib compresses them
    // too, and the smaller stream is written. Ordinary pages compress to a
    // fraction of this and never pay for it.
    const uint8_t* chosen = packed.Data();
    size_t chosenSize = size;
    std::vector<uint8_t> zlibPacked;
    if (size > dataSize / 2) {
        std::vector<uint8_t> out(kIdatLimit);
        DeflateRows(
            h.Height, rowSize, [&](uint32_t y) { return rows.Data() + size_t(y) * rowSize; }, out.data(),
            [&](const uint8_t* data, size_t n) { zlibPacked.insert(zlibPacked.end(), data, data + n); });
        if (zlibPacked.size() < size) chosen = zlibPacked.data(), chosenSize = zlibPacked.size();
    }
    for (size_t at = 0; at < chosenSize; at += kIdatLimit)
        WriteChunk(stream, "IDAT", chosen + at, std::min(kIdatLimit, chosenSize - at));
}

template <class NextRow, class Emit>
void TPngFile::DeflateRows(uint32_t rowCount, size_t rowSize, NextRow nextRow, uint8_t* out, Emit emit) {
    // Every zlib result is checked: a failure must raise, not end the image
    // data early in a well-formed but truncated file.
    z_stream z{};
    z.zalloc = FZlibAlloc;
    z.zfree = FZlibFree;
    z.opaque = FZlibOpaque;
    if (const int rc = deflateInit2(&z, std::min<int>(FDeflateLevel, 9), Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
        rc != Z_OK)
        throw EPngZLIBError::Compressing(rc, z.msg);
    bool ended = false;
    TScopeExit endDeflate([&] {
        if (!ended) deflateEnd(&z);
    });

    z.next_out = out;
    z.avail_out = uInt(kIdatLimit);
    auto flushFull = [&] {
        if (z.avail_out != 0) return;
        emit(out, kIdatLimit);
        z.next_out = out;
        z.avail_out = uInt(kIdatLimit);
    };

    for (uint32_t y = 0; y < rowCount; ++y) {
        z.next_in = const_cast<uint8_t*>(nextRow(y));
        z.avail_in = uInt(rowSize);
        while (z.avail_in > 0) {
            // There is always input and output room here, so even Z_BUF_ERROR
            // is a failure.
            if (const int rc = deflate(&z, Z_NO_FLUSH); rc != Z_OK) throw EPngZLIBError::Compressing(rc, z.msg);
            flushFull();
        }
    }
    for (;;) {
        const int rc = deflate(&z, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END) throw EPngZLIBError::Compressing(rc, z.msg);
        flushFull();
        if (rc == Z_STREAM_END) break;
    }
    ended = true;
    if (const int rc = deflateEnd(&z); rc != Z_OK) throw EPngZLIBError::Compressing(rc, z.msg);
    const size_t rest = kIdatLimit - z.avail_out;
    if (rest > 0) emit(out, rest);
}

// ---- Reading ---------------------------------------------------------------------------

// The compressed image data: inflates from the run of IDAT chunks that starts
// with the current one, checking each chunk's CRC as it is left.
class TPngFile::TImageDataReader {
public:
    TImageDataReader(TStream& stream, uint32_t length) : FStream(stream), FRemaining(length), FInput(kIdatLimit) {
        FCrc = ChunkCrc("IDAT", nullptr, 0);
        if (inflateInit(&FZ) != Z_OK) throw EPngZLIBError(Z_MEM_ERROR);
    }
    ~TImageDataReader() { inflateEnd(&FZ); }
    TImageDataReader(const TImageDataReader&) = delete;
    TImageDataReader& operator=(const TImageDataReader&) = delete;

    // Fills out with n bytes of image data; false when the stream ended first.
    bool Read(uint8_t* out, size_t n) {
        FZ.next_out = out;
        FZ.avail_out = uInt(n);
        while (FZ.avail_out > 0) {
            const int rc = inflate(&FZ, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                FEnded = true;
                if (FZ.avail_out > 0) throw EPngMissingMultipleIDAT();
                break;
            }
            // Input is fetched only when inflate can go no further without
            // it: what it holds may finish the image by itself.
            if (rc == Z_BUF_ERROR && FZ.avail_in == 0) {
                if (!MoreInput()) return false;
                continue;
            }
            if (rc != Z_OK) throw EPngZLIBError(rc);
        }
        return true;
    }

    // After the last row: inflates to the end of the stream, which checks
    // its Adler-32, so that a page whose rows are wrong is not taken for
    // right. A mismatch fails as a data error; a stream cut before its end
    // fails as data that ends early does (the next chunk is no IDAT, or the
    // CRC read after cannot be read). Data past the last row is dropped.
    void FinishStream() {
        uint8_t scratch[4096];
        while (!FEnded) {
            FZ.next_out = scratch;
            FZ.avail_out = sizeof scratch;
            const int rc = inflate(&FZ, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                FEnded = true;
            } else if (rc == Z_BUF_ERROR && FZ.avail_in == 0) {
                if (!MoreInput()) return;
            } else if (rc != Z_OK) {
                throw EPngZLIBError(rc);
            }
        }
    }

    // Takes the rest of the current chunk into its CRC and checks it.
    void Finish() {
        while (FRemaining > 0 && FillInput()) {
        }
        CheckCrc();
    }

private:
    // The next block of input, from the next IDAT chunk when this one is used
    // up (image data chunks may be empty); false when the file ends.
    bool MoreInput() {
        while (FRemaining == 0) NextChunk();
        return FillInput();
    }

    bool FillInput() {
        const int64_t want = std::min<int64_t>(FRemaining, int64_t(kIdatLimit));
        const int64_t got = want > 0 ? FStream.Read(FInput.data(), want) : 0;
        if (got <= 0) return false;
        FRemaining -= uint32_t(got);
        FCrc = ChunkCrcUpdate(FCrc, FInput.data(), size_t(got));
        FZ.next_in = FInput.data();
        FZ.avail_in = uInt(got);
        return true;
    }

    void CheckCrc() {
        uint8_t b[4];
        if (FStream.Read(b, 4) != 4 || (kCheckCrc && GetBE32(b) != FCrc)) throw EPngInvalidCRC();
    }

    void NextChunk() {
        CheckCrc();
        uint8_t head[8];
        if (FStream.Read(head, 8) != 8 || std::memcmp(head + 4, "IDAT", 4) != 0) throw EPngMissingMultipleIDAT();
        FRemaining = GetBE32(head);
        FCrc = ChunkCrc("IDAT", nullptr, 0);
    }

    TStream& FStream;
    uint32_t FRemaining;
    uint32_t FCrc;
    std::vector<uint8_t> FInput;
    z_stream FZ{};
    bool FEnded = false;  // inflate met the end of the stream (and its Adler-32 matched)
};

void TPngFile::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, TFileMode::fmOpenRead);
    ReadFromStream(file);
}

void TPngFile::ReadFromStream(TStream& stream) {
    ResetGamma();
    FChunks.clear();
    FHeader = nullptr;
    FInterlaceMode = 0;
    FTransparency.fill(255);
    FHasTransparency = FTransparencyKey = false;

    uint8_t signature[8];
    if (stream.Read(signature, 8) != 8 || std::memcmp(signature, kSignature, 8) != 0) throw EPngInvalidFileHeader();

    bool haveImageData = false;
    for (bool first = true;; first = false) {
        uint8_t head[8];
        if (stream.Read(head, 4) != 4) throw EPngUnexpectedEnd();
        if (stream.Read(head + 4, 4) != 4) throw EPngUnexpectedEnd();
        const uint32_t length = GetBE32(head);
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        if (first && type != "IHDR") throw EPngIHDRNotFirst();
        if (type == "cHRM" || (type == "IDAT" && haveImageData)) {
            stream.Seek(int64_t(length) + 4, TSeekOrigin::soCurrent);
            continue;
        }
        if (type == "IHDR" && FHeader) throw EPngInvalidIHDR();

        FChunks.push_back(NewChunkOf(type));
        TChunk& c = *FChunks.back();
        if (type == "IDAT") {
            ReadImageData(stream, length);
            haveImageData = true;
            continue;
        }
        ReadChunk(stream, c, length);
        if (type == "IEND") break;
        ReadFields(c, stream);
    }
    if (!haveImageData) throw EPngNoImageData();
}

void TPngFile::ReadFields(TChunk& c, TStream& stream) {
    const std::string& type = c.Type();
    if (type == "IHDR") {
        FHeader = static_cast<TChunkIHDR*>(&c);
        ReadHeader(*FHeader, stream.Size() - stream.Position());
    } else if (type == "PLTE") {
        ReadPalette(static_cast<const TChunkPLTE&>(c));
    } else if (type == "tRNS") {
        ReadTransparency(static_cast<const TChunktRNS&>(c));
    } else if (type == "gAMA") {
        ReadGamma(static_cast<TChunkgAMA&>(c));
    } else if (type == "tIME") {
        ReadTime(static_cast<TChunktIME&>(c));
    } else if (type == "tEXt") {
        ReadText(static_cast<TChunktEXt&>(c));
    } else if (type == "zTXt") {
        ReadCompressedText(static_cast<TChunkzTXt&>(c));
    }
}

void TPngFile::ReadChunk(TStream& stream, TChunk& chunk, uint32_t length) {
    // A length beyond the end of the data cannot be followed by its CRC.
    if (int64_t(length) > stream.Size() - stream.Position()) throw EPngInvalidCRC();
    auto& data = chunk.Data();
    data.resize(length);
    if (length > 0) stream.ReadBuffer(data.data(), length);
    uint8_t crc[4];
    if (stream.Read(crc, 4) != 4 ||
        (kCheckCrc && GetBE32(crc) != ChunkCrc(chunk.Type().c_str(), data.data(), data.size())))
        throw EPngInvalidCRC();
}

void TPngFile::ReadHeader(TChunkIHDR& h, int64_t remaining) {
    const auto& d = h.Data();
    if (d.size() < 13) throw EPngInvalidIHDR();
    h.Width = GetBE32(d.data());
    h.Height = GetBE32(d.data() + 4);
    h.BitDepth = d[8];
    h.ColorType = d[9];
    h.CompressionMethod = d[10];
    h.FilterMethod = d[11];
    h.InterlaceMethod = d[12];
    if (h.Width > 65535 || h.Height > 65535) throw EPngSizeExceeds();
    if (h.CompressionMethod != 0) throw EPngUnknownCompression();
    if (h.InterlaceMethod > 1) throw EPngUnknownInterlace();
    FInterlaceMode = h.InterlaceMethod;
    // Headers that describe no image this reader can decode.
    if (h.Width == 0 || h.Height == 0 || !ChooseConverter(h.ColorType, h.BitDepth)) throw EPngInvalidIHDR();

    // Image data that the rest of the stream cannot hold even at deflate's
    // best ratio would end early and fail; fail before allocating for it.
    const uint64_t pixelBits = uint64_t(h.BitDepth) * SamplesPerPixel(h.ColorType);
    const uint64_t minimumData = (uint64_t(h.Width) * h.Height * pixelBits + 7) / 8;
    if (minimumData > (uint64_t(std::max<int64_t>(remaining, 0)) + 1024) * kMaxInflateRatio) throw EPngUnexpectedEnd();

    const TPixelFormat format = BufferFormat(h.ColorType, h.BitDepth);
    const uint64_t stride = (uint64_t(h.Width) * uint64_t(BitsPerPixel(format)) + 31) / 32 * 4;
    const bool alpha = h.ColorType == PngColorGreyAlpha || h.ColorType == PngColorRgbAlpha;
    CheckDecodedImage(stride * h.Height + (alpha ? uint64_t(h.Width) * h.Height : 0),
                      uint64_t(std::max<int64_t>(remaining, 0)));
    // The pixels are allocated with the image data, where it is known
    // whether they are kept.
    h.Image.Clear();
    h.Image.SetFormat(format);
    h.Palette.fill(TRGBQuad{});
    h.Alpha.clear();
}

void TPngFile::ReadPalette(const TChunkPLTE& chunk) {
    const auto& d = chunk.Data();
    if (d.size() % 3 != 0 || d.size() > 768) throw EPngInvalidPalette();
    for (size_t i = 0; i < d.size() / 3; ++i)
        FHeader->Palette[i] = RGBQuad(FGammaTable[d[3 * i]], FGammaTable[d[3 * i + 1]], FGammaTable[d[3 * i + 2]]);
}

void TPngFile::ReadTransparency(const TChunktRNS& chunk) {
    const auto& d = chunk.Data();
    if (d.size() > 256) throw EPngInvalidPalette();
    FTransparency.fill(255);
    std::copy(d.begin(), d.end(), FTransparency.begin());
    FHasTransparency = true;
    const uint8_t colorType = FHeader->ColorType;
    if (colorType == PngColorGrey || colorType == PngColorRgb)
        FTransparencyKey = true;
    else if (colorType == PngColorPalette)
        FTransparencyKey = std::count_if(d.begin(), d.end(), [](uint8_t v) { return v != 255; }) == 1;
}

void TPngFile::ReadGamma(TChunkgAMA& chunk) {
    const auto& d = chunk.Data();
    if (d.size() < 4) return;
    chunk.Gamma = GetBE32(d.data());
    if (chunk.Gamma == 0) return;
    const long double exponent = 1.0L / (chunk.Gamma / 100000.0L * 2.2L);
    for (int i = 0; i < 256; ++i) {
        const long double x = i / 255.0L;
        const long double v = std::nearbyint(255.0L * (i == 0 ? 0.0L : std::pow(x, exponent)));
        const uint8_t value = uint8_t(std::clamp<long double>(v, 0, 255));
        FGammaTable[size_t(i)] = value;
        FInverseGammaTable[value] = uint8_t(i);
    }
}

void TPngFile::SetLoadOptions(const TLoadOptions& options) { FRowSink = options.Rows; }

bool TPngFile::CanHandRowsOver(TStream& stream, uint32_t length) const {
    if (FInterlaceMode != 0) return false;  // interlaced passes fill the whole image at once: decoded whole
    if (!IsIndexed(FHeader->Image.Format())) return true;
    // Walks the chunk headers after the image data, putting the position back.
    const int64_t start = stream.Position();
    bool lateColours = false;
    try {
        int64_t next = start + int64_t(length) + 4;
        uint8_t head[8];
        while (next + 8 <= stream.Size()) {
            stream.SetPosition(next);
            if (stream.Read(head, 8) != 8) break;
            if (std::memcmp(head + 4, "PLTE", 4) == 0) {
                lateColours = true;
                break;
            }
            if (std::memcmp(head + 4, "IEND", 4) == 0) break;
            next += 12 + int64_t(GetBE32(head));
        }
    } catch (...) {
        lateColours = true;  // unsure: the image is kept whole, as it always could be
    }
    stream.SetPosition(start);
    return !lateColours;
}

void TPngFile::ReadImageData(TStream& stream, uint32_t length) {
    TChunkIHDR& h = *FHeader;
    const TPixelFormat format = h.Image.Format();
    const int entries = IsIndexed(format) ? ColorTableSize(format) : 0;
    if (h.ColorType == PngColorGrey || h.ColorType == PngColorGreyAlpha) {
        for (int n = 0; n < entries; ++n) {
            const uint8_t grey = FGammaTable[size_t((n * 255 + (entries - 1) / 2) / (entries - 1))];
            h.Palette[size_t(n)] = RGBQuad(grey, grey, grey);
        }
    }
    const bool alpha = h.ColorType == PngColorGreyAlpha || h.ColorType == PngColorRgbAlpha;

    // The rows go to the row sink in bands when it takes them; otherwise
    // into the decoded buffer, whose rows the data does not reach stay zero.
    TBitmap band;
    std::vector<uint8_t> alphaRow;
    bool handOver = false;
    if (FRowSink && CanHandRowsOver(stream, length)) {
        TBitmap shape;
        shape.SetFormat(format);
        if (entries > 0) shape.SetColorTable(0, entries, h.Palette.data());
        handOver = FRowSink->Open(shape, int(h.Width), int(h.Height));
        if (handOver) {
            try {
                band.CopyShape(shape);
                band.SetSizeForOverwrite(int(h.Width), int(std::min<uint32_t>(kBandRows, h.Height)));
                // Zero, as the whole image is before decoding: the bytes of a
                // row that no pixel takes (its padding to 4 bytes, the rest
                // of a byte that 2-bit indices widen into) must be what they
                // are in the image decoded whole, and rows are copied whole.
                std::memset(band.Bits(), 0, band.BitsSize());
                alphaRow.resize(alpha ? h.Width : 0);
            } catch (...) {
                FRowSink->Drop();
                handOver = false;
            }
        }
    }
    if (!handOver) {
        h.Image.SetSizeForOverwrite(int(h.Width), int(h.Height));
        std::memset(h.Image.Bits(), 0, h.Image.BitsSize());
        h.Alpha.assign(alpha ? size_t(h.Width) * h.Height : 0, 0);
    }
    try {
        DecodeImageData(stream, length, handOver ? &band : nullptr, alphaRow);
    } catch (...) {
        // Rows handed over are of no use now.
        if (handOver) FRowSink->Drop();
        throw;
    }
}

void TPngFile::DecodeImageData(TStream& stream, uint32_t length, TBitmap* band, std::vector<uint8_t>& alphaRow) {
    TChunkIHDR& h = *FHeader;
    TImageDataReader reader(stream, length);
    const TRowConverter convert = ChooseConverter(h.ColorType, h.BitDepth);
    const uint64_t pixelBits = uint64_t(h.BitDepth) * SamplesPerPixel(h.ColorType);
    const size_t distance = std::max<size_t>(1, size_t(pixelBits / 8));
    const size_t maxRowBytes = size_t((h.Width * pixelBits + 7) / 8);
    std::vector<uint8_t> current(maxRowBytes + 1), previous(maxRowBytes + 1);

    struct TPass {
        uint32_t row, column, rowStep, columnStep;
    };
    static const TPass kWhole[1] = {{0, 0, 1, 1}};
    static const TPass kAdam7[7] = {{0, 0, 8, 8}, {0, 4, 8, 8}, {4, 0, 8, 4}, {0, 2, 4, 4},
                                    {2, 0, 4, 2}, {0, 1, 2, 2}, {1, 0, 2, 1}};
    const TPass* passes = FInterlaceMode == 1 ? kAdam7 : kWhole;
    const int passCount = FInterlaceMode == 1 ? 7 : 1;

    bool complete = true;
    uint32_t bandFirst = 0;  // the image row in the band's row 0
    for (int p = 0; p < passCount && complete; ++p) {
        const TPass& pass = passes[p];
        if (h.Width <= pass.column || h.Height <= pass.row) continue;
        const uint32_t passWidth = (h.Width - pass.column + pass.columnStep - 1) / pass.columnStep;
        const uint32_t passHeight = (h.Height - pass.row + pass.rowStep - 1) / pass.rowStep;
        const size_t rowBytes = size_t((passWidth * pixelBits + 7) / 8);
        std::fill(previous.begin(), previous.end(), 0);
        for (uint32_t r = 0; r < passHeight; ++r) {
            if (!reader.Read(current.data(), rowBytes + 1)) {
                complete = false;
                break;
            }
            UnfilterRow(current[0], current.data() + 1, previous.data() + 1, rowBytes, distance);
            const uint32_t y = pass.row + r * pass.rowStep;
            TRowTarget target{band ? band->Row(int(y - bandFirst)) : h.Image.Row(int(y)),
                              band ? alphaRow.data()
                              : h.Alpha.empty() ? nullptr
                                                : h.Alpha.data() + size_t(y) * h.Width,
                              &FGammaTable};
            convert(target, current.data() + 1, passWidth, pass.column, pass.columnStep);
            current.swap(previous);
            // Bands go whole, the last one with the rows that are left.
            if (band && (y + 1 - bandFirst == uint32_t(band->Height()) || y + 1 == h.Height)) {
                FRowSink->Rows(*band, int(y + 1 - bandFirst), int(bandFirst));
                bandFirst = y + 1;
            }
        }
    }
    if (complete) reader.FinishStream();
    reader.Finish();
    // Data that ends early never gets here: its CRC cannot be read, or the
    // next chunk is not image data.
    if (band && !complete) throw EPngUnexpectedEnd();
}

TPngTransparencyMode TPngFile::TransparencyMode() const {
    if (!FHeader) return TPngTransparencyMode::ptmNone;
    switch (FHeader->ColorType) {
        case PngColorGrey:
        case PngColorRgb: return FHasTransparency ? TPngTransparencyMode::ptmKeyColor : TPngTransparencyMode::ptmNone;
        case PngColorPalette:
            if (!FHasTransparency) return TPngTransparencyMode::ptmNone;
            return FTransparencyKey ? TPngTransparencyMode::ptmKeyColor : TPngTransparencyMode::ptmPartial;
        default: return TPngTransparencyMode::ptmPartial;
    }
}

TRGBQuad TPngFile::KeyColor() const {
    if (!FHeader) return TRGBQuad{};
    const TChunkIHDR& h = *FHeader;
    const auto& t = FTransparency;
    switch (h.ColorType) {
        case PngColorGrey: {
            const unsigned sample = unsigned(t[0]) << 8 | t[1];
            unsigned index;
            switch (h.BitDepth) {
                case 16: index = t[0]; break;
                case 2: index = 5 * (sample & 3); break;
                default: index = sample & ((1u << h.BitDepth) - 1); break;
            }
            return h.Palette[index];
        }
        case PngColorRgb: {
            const size_t o = h.BitDepth == 16 ? 0 : 1;
            return RGBQuad(FGammaTable[t[o]], FGammaTable[t[2 + o]], FGammaTable[t[4 + o]]);
        }
        case PngColorPalette:
            for (size_t i = 0; i < 256; ++i)
                if (t[i] != 255) return h.Palette[i];
            break;
    }
    return TRGBQuad{};
}

void TPngFile::AssignToRaster(TBitmap& raster) const {
    if (!FHeader) throw EConvertError(Format(SAssignError, "TPngFile", "TBitmap"));
    raster.CopyFrom(FHeader->Image);
    FinishRaster(raster);
}

void TPngFile::TakeIntoRaster(TBitmap& raster) {
    if (!FHeader) throw EConvertError(Format(SAssignError, "TPngFile", "TBitmap"));
    raster.TakeFrom(FHeader->Image);
    FinishRaster(raster);
}

void TPngFile::FinishRaster(TBitmap& raster) const {
    const TChunkIHDR& h = *FHeader;
    if (IsIndexed(raster.Format())) raster.SetColorTable(0, ColorTableSize(raster.Format()), h.Palette.data());
    raster.ClearKeyColor();
    if (TransparencyMode() == TPngTransparencyMode::ptmKeyColor) raster.SetKeyColor(KeyColor());
}

void AssignImage(TPngFile& png, TBitmap& bitmap) { png.TakeIntoRaster(bitmap); }

}  // namespace corvale
