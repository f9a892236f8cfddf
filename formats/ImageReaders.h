// The TIFF and TGA readers. Each reader is itself the raster it decodes into.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "formats/ImageCodecs.h"
#include "formats/ImageColor.h"
#include "formats/ImageLoading.h"
#include "platform/Failure.h"
#include "formats/ImageProperties.h"
#include "formats/TiffDirectory.h"
#include "imaging/Bitmap.h"
#include "platform/Classes.h"

namespace corvale {

enum class TProgressStage : uint8_t { psStarting, psRunning, psEnding };

struct TProgressRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Progress listener: stage, percentage, redraw flag, rectangle, text.
using TProgressEvent = std::function<void(TProgressStage, int, bool, const TProgressRect&, const std::string&)>;

// Base of the readers: a raster with a colour manager and the header facts.
class TReaderGraphic : public TBitmap {
public:
    TReaderGraphic() = default;

    TColorManager ColorManager;
    TImageProperties Properties;
    // Stream position where the image data begins; file offsets count from it.
    uint32_t basePosition = 0;
    // No listener unless someone attaches one.
    TProgressEvent OnProgress;

    // The base recognizes nothing.
    static bool RecognizesStream(TStream& stream);
    static bool RecognizesFile(const std::string& path) { return RecognizesFileWith(path, &RecognizesStream); }

    // Clears Properties and answers false.
    virtual bool ReadProperties(TStream& stream);
    // Decodes the image at the stream's position into this raster; raises on failure.
    virtual void ReadImage(TStream& stream) = 0;

    void LoadFromStream(TStream& stream) { ReadImage(stream); }
    void LoadFromFile(const std::string& path);

    using TBitmap::CopyFrom;
    // Copies Properties besides the raster.
    void CopyFrom(const TReaderGraphic& other);

protected:
    // Opens path for reading and applies recognizes to it.
    static bool RecognizesFileWith(const std::string& path, bool (*recognizes)(TStream&));
    void Progress(TProgressStage stage, int percent, bool redraw, const TProgressRect& rect, const std::string& text);
    // Sets the raster size. Refuses with "Mémoire insuffisante" sizes an int
    // cannot hold and rasters beyond the limit of decoded images for
    // inputBytes of image data (CheckDecodedImage).
    // With forOverwrite the pixel bytes are left as allocated, for a reader
    // that writes rows whole and whitens the ones it did not reach.
    void SetRasterSize(uint32_t width, uint32_t height, int64_t inputBytes, bool forOverwrite = false);
    // Its checks alone, raising what it raises.
    void CheckRasterSize(uint32_t width, uint32_t height, int64_t inputBytes) const;

    TProgressRect FProgressRect;
};

// The directory tags the TIFF reader reads.
enum TiffTag : uint16_t {
    tagImageWidth = 256,
    tagImageLength = 257,
    tagBitsPerSample = 258,
    tagCompression = 259,
    tagPhotometric = 262,
    tagFillOrder = 266,
    tagStripOffsets = 273,
    tagSamplesPerPixel = 277,
    tagRowsPerStrip = 278,
    tagStripByteCounts = 279,
    tagXResolution = 282,
    tagYResolution = 283,
    tagPlanarConfiguration = 284,
    tagResolutionUnit = 296,
    tagT4Options = 292,
    tagT6Options = 293,
    tagPredictor = 317,
    tagColorMap = 320,
    tagTileWidth = 322,
    tagTileLength = 323,
    tagTileOffsets = 324,
    tagTileByteCounts = 325,
    tagInkSet = 332,
    tagNumberOfInks = 334,
    tagExtraSamples = 338,
    tagSampleFormat = 339,
    tagJpegTables = 347,
    tagYCbCrCoefficients = 529,
    tagYCbCrSubSampling = 530,
};

// The refusal of a TIFF variant that the reader decodes with
// TLoadOptions::ReadAllTiff; its message is the one the reader gives anyway,
// unless it names the option itself (NamesTheOption).
class ETiffNeedsReadAllTiff : public EInvalidGraphic, public TFailureFacts {
public:
    explicit ETiffNeedsReadAllTiff(const std::string& message, bool namesTheOption = false)
        : EInvalidGraphic(message),
          TFailureFacts(TFailureKind::NeedsReadAllTiff, namesTheOption ? 1 : 0, message),
          FNamesTheOption(namesTheOption) {}
    bool NamesTheOption() const noexcept { return FNamesTheOption; }

private:
    bool FNamesTheOption;
};
// Where the user finds the option, for reports of such a refusal.
extern const char* const SReadAllTiffHint;
// The refusal of a tiled image without the option: it names the menu item
// and the command line's setting.
extern const char* const STiledNeedsReadAllTiff;
// "Cannot load image. The %s image declares no pixels (%u x %u).": a header
// whose width or height is 0.
extern const char* const SImageWithoutPixels;
// "Cannot load image. Invalid or unexpected %s image format.", for the
// readers' own format names.
extern const char* const SInvalidImageFormat;

class TTIFFGraphic : public TReaderGraphic {
public:
    // ReadAllTiff: LZW, Group 4, tiled images, BigTIFF and greyscale, RGB
    // and CMYK JPEG data are decoded too; otherwise they are refused, raising
    // ETiffNeedsReadAllTiff (tiled images with STiledNeedsReadAllTiff).
    // A row sink (options.Rows) takes the rows of pages whose strips are
    // decoded on the strip threads, in bands of consecutive strips.
    // The strips are decoded on up to options.Threads threads.
    // options.Page picks the page (see TiffPages.h); a file without it is
    // refused with SNoSuchPage.
    void SetLoadOptions(const TLoadOptions& options) {
        FReadAllTiff = options.ReadAllTiff;
        FRowSink = options.Rows;
        FDecodeThreads = options.Threads;
        FPage = options.Page;
    }
    static constexpr bool ReadsPages = true;
    // The resolution the page's directory states (XResolution, YResolution,
    // ResolutionUnit), after ReadProperties.
    TResolution Resolution() const { return FResolution; }
    // Threads that decode strips at once, a budget; kEveryProcessor, as
    // created, takes them all. The raster, the error raised and what a
    // failed load leaves in the raster do not depend on it.
    void SetDecodeThreads(unsigned threads) { FDecodeThreads = threads; }
    // The threads the last ReadImage decoded strips on (1 when one at a time).
    unsigned StripThreadsUsed() const { return FStripThreadsUsed; }
    // What the last ReadImage met when strips or tiles ended before the
    // rows they hold: the raster keeps what was decoded (the rest as the
    // decoders leave it), and the rows before the first damage are counted.
    const TDamage& LoadDamage() const { return FDamage; }

    static bool RecognizesStream(TStream& stream);
    static bool RecognizesFile(const std::string& path) { return RecognizesFileWith(path, &RecognizesStream); }

    bool ReadProperties(TStream& stream) override;
    void ReadImage(TStream& stream) override;

    // Tag access over the first directory (valid while its stream is read).
    bool FindTag(uint16_t tag, size_t& index) const;
    uint32_t TagNumber(uint16_t tag, uint32_t defaultValue) const;
    uint32_t TagNumberAndCount(uint16_t tag, uint32_t defaultValue, uint32_t& count) const;
    std::vector<uint32_t> TagNumbers(uint16_t tag) const;
    std::vector<uint8_t> TagBytes(uint16_t tag) const;
    std::vector<float> TagReals(uint16_t tag) const;

    // 64-bit offsets and counts of any integer type, for the strips and
    // tiles of a BigTIFF file beyond 4 GiB.
    std::vector<uint64_t> TagOffsets(uint16_t tag) const;

    const std::vector<IfdEntry>& Directory() const { return FDirectory; }
    // The file is a BigTIFF file (version 43): 8-byte offsets and counts.
    bool BigTiff() const { return FBigTiff; }
    const std::vector<float>& YCbCrCoefficients() const { return ycbcrCoefficients; }

private:
    void ReadDirectory();
    uint16_t Get16(const uint8_t* p) const;
    uint32_t Get32(const uint8_t* p) const;
    uint64_t Get64(const uint8_t* p) const;
    // Bytes of an entry's value field, and the offset it holds.
    size_t FieldSize() const { return FBigTiff ? 8 : 4; }
    uint64_t FieldOffset(const IfdEntry& e) const { return FBigTiff ? Get64(e.value) : Get32(e.value); }
    // The stream position of offset, or -1 when it lies beyond any stream.
    int64_t PositionOf(uint64_t offset) const;
    // The data of entry e: inline bytes or count x type size bytes at its
    // offset. Raises EReadError when the data lies beyond the stream.
    std::vector<uint8_t> EntryData(const IfdEntry& e) const;
    // Refuses, with the "Invalid or unexpected" error, sample layouts the
    // converters would turn into wrong pixels.
    void CheckReconstructable() const;
    // Describes source and target to the colour manager; answers the target scheme.
    SampleScheme SetUpColorManager();
    // Raster format, size and colour table.
    void PrepareRaster(SampleScheme target);
    std::unique_ptr<TDecoder> CreateDecoder();
    void ReadColorMap();
    // Separate planes: each sample of a pixel comes from its own strips.
    bool Planar() const { return Properties.planarConfig == 2 && Properties.sampleCount > 1; }
    // Decodes the strips (plane by plane when Planar) and converts their rows.
    void ReadStrips(TDecoder* decoder, const std::vector<uint64_t>& offsets, const std::vector<uint64_t>& byteCounts);
    // Decodes the tiles a row of tiles at a time (plane by plane when
    // Planar), crops them to the image and converts the rows.
    void ReadTiles(TDecoder* decoder, const std::vector<uint64_t>& offsets, const std::vector<uint64_t>& byteCounts);
    bool Tiled() const { return Properties.flags.Contains(TImageFlag::TiledImage); }
    // Greyscale, RGB or CMYK JPEG data, which libjpeg converts only when told its colour space.
    bool JpegWithoutYCbCr() const;
    // Decodes and converts the strips on several threads, each strip whole
    // on one of them (stored rows for a sink in pieces of up to 64 rows);
    // false, with nothing done, when the image or its coder does not allow
    // it. Raises what the one-thread loop would raise.
    bool ReadStripsApart(TDecoder* decoder, const std::vector<uint64_t>& offsets,
                         const std::vector<uint64_t>& byteCounts);
    // The work of ReadStripsApart: pieces of strips, and jobs of pieces.
    struct TStripPlan {
        struct TPiece {
            uint32_t strip, skip, rows;  // rows skip .. skip + rows - 1 of the strip
        };
        struct TJob {
            size_t piece, pieces;  // pieces piece .. piece + pieces - 1
            uint32_t firstRow, rows;
        };
        std::vector<TPiece> pieces;
        std::vector<TJob> jobs;
        uint32_t longest = 0;  // rows of the longest job
    };
    // How the jobs went: the first that failed (jobs.size() for none) with
    // its failure, and the rows each converted.
    struct TStripRun {
        size_t firstFailure = 0;
        std::exception_ptr failure;
        std::vector<uint32_t> done;
    };
    // Plans the strips of the page; false when they cannot be decoded apart.
    bool PlanStripsApart(const TDecoder* decoder, size_t stripCount, TStripPlan& plan) const;
    // The pieces of the first stripCount strips (of each plane) down to the
    // page's last row: whole strips, or stored rows pieceRows at a time;
    // jobs of consecutive pieces of at least bandRows rows.
    void PlanStrips(bool whole, uint32_t stripCount, uint32_t pieceRows, uint32_t bandRows, TStripPlan& plan) const;
    // Runs the jobs on one thread per decoder (nullptr for stored rows),
    // this one among them, each piece decoded plane by plane and converted
    // by ConvertRows; jobs after a failed one are left undone. With one
    // decoder, in order (FRowsInOrder), it is the one-thread loop.
    void RunStripJobs(const TStripPlan& plan, const std::vector<TDecoder*>& decoders,
                      const std::vector<uint64_t>& offsets, const std::vector<uint64_t>& byteCounts, TStripRun& run);
    // Leaves what the one-thread loop would (rows after the first failure
    // white again, the strip and row reached) and raises its failure.
    void ReconcileStrips(const TStripPlan& plan, const TStripRun& run, size_t stripCount);
    // The sink gave its rows back: the raster is sized after all.
    void KeepRows();
    // The rows from Properties.currentRow on, white, to the sink.
    void HandOverRestWhite();
    // Where a stored segment's rows go, for the damage it may show.
    struct TSegment {
        bool tile;
        uint32_t index;     // of the strip or tile in its list
        uint32_t firstRow;  // image row of its first row (of the bytes read)
        uint64_t rowBytes;  // bytes of one of its rows
    };
    // Decompresses the whole stored segment (a strip or tile) at offset into
    // size bytes of target, its bits in order when FillOrder reverses them.
    void DecodeSegment(TDecoder& decoder, uint64_t offset, uint64_t byteCount, uint8_t* target, uint64_t size,
                       const TSegment& segment);
    // Reads size stored bytes at offset + from; what the stream lacks reads as zero.
    void ReadStored(uint64_t offset, uint64_t from, uint8_t* target, uint64_t size, const TSegment& segment);
    // Keeps the earliest damage: its rows decoded are firstRow plus the
    // whole rows of good bytes.
    void NoteDamage(const TSegment& segment, uint64_t goodBytes, const std::string& reason);
    // Whether FillOrder 2 is undone here, before the decoder (or on stored
    // rows): the fax decoders undo it themselves and JPEG data is never reversed.
    bool ReverseStoredBits() const;
    // Converts rows image rows, one buffer per plane (or one interleaved
    // buffer), into target's rows from targetRow on; done counts up the
    // rows converted. In order (FRowsInOrder) they go into the raster up to its
    // last row, moving Properties.currentRow and the progress on.
    void ConvertRows(std::span<uint8_t* const> planes, uint32_t rows, TBitmap& target, uint32_t targetRow,
                     uint32_t& done);
    // Sums the differences of one row of width pixels.
    void UndoPredictor(uint8_t* row, size_t samplesPerPixel, uint32_t width) const;
    void WidenToNibbles(const uint8_t* packed, uint8_t* row) const;

    TStream* FStream = nullptr;
    bool FBigTiff = false;
    uint64_t FFirstIfd = 0;  // firstIfdOffset, 64 bits wide for BigTIFF
    std::vector<IfdEntry> FDirectory;
    uint16_t colorMapBuffer[768] = {};
    std::vector<float> ycbcrCoefficients;
    bool FReadAllTiff = false;
    int FPage = 0;
    TResolution FResolution;
    // The raster was sized without its white fill: the rows from
    // Properties.currentRow on are whitened when the load ends.
    bool FRowsUncleared = false;
    TRowSink* FRowSink = nullptr;
    bool FStreaming = false;  // the sink takes this page's rows
    int64_t FInputBytes = 0;
    unsigned FDecodeThreads = kEveryProcessor;
    unsigned FStripThreadsUsed = 1;
    std::mutex FStreamLock;  // strips decoded at once read the stream in turn
    TDamage FDamage;
    uint32_t FDamageIndex = 0;  // the segment whose damage FDamage reports
    std::mutex FDamageLock;
    // Row conversion state of one ReadImage.
    bool FUndoPredictor = false;
    // Rows are converted one after the other on this thread (the one-thread
    // loop and tiles), not apart.
    bool FRowsInOrder = false;
    bool FWiden = false;
    std::vector<uint8_t> FPackedRow;        // a converted row before widening
    std::vector<uint8_t> FInterleaved[2];   // the current and the previous assembled row
};

class TTargaGraphic : public TReaderGraphic {
public:
    static bool RecognizesStream(TStream& stream);
    static bool RecognizesFile(const std::string& path) { return RecognizesFileWith(path, &RecognizesStream); }

    // Reads the 18-byte header at the stream's position; always true.
    bool ReadProperties(TStream& stream) override;
    void ReadImage(TStream& stream) override;
    // Run-length data that ends before the last row: the rows it reached
    // are kept, the others stay white.
    const TDamage& LoadDamage() const { return FDamage; }

private:
    TDamage FDamage;
};

}  // namespace corvale
