#include "formats/JpegImage.h"

#include "formats/ImageLimits.h"
#include "platform/Files.h"

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <exception>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

// libjpeg is C: its errors leave through longjmp, never through a C++
// exception. Every call into it runs inside Guarded(), whose body functions
// hold no object with a destructor, so the jump skips nothing that needs
// cleaning up; the libjpeg objects themselves live in holders outside the
// jump and are destroyed there. Errors become EJPEGError once out of libjpeg.

namespace corvale {

namespace {

struct TJpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int code;
    // Rows are being read out (before that, the scanline count means nothing).
    bool scanning;
    // The first warning that the data ended early or broke off: its code and
    // the rows read out before it; -1 for none.
    int damageCode;
    int damageRow;
};

void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    err->code = cinfo->err->msg_code != 0 ? cinfo->err->msg_code : -1;
    std::longjmp(err->jump, 1);
}

// Warnings (a missing end marker, corrupt data that libjpeg works around)
// are not shown.
void OutputMessage(j_common_ptr) {}

// Notes where the data ran out or broke off: libjpeg goes on with grey
// filler from there, and the page keeps it, so the load reports it.
void EmitMessage(j_common_ptr cinfo, int level) {
    if (level >= 0 || !cinfo->is_decompressor) return;
    auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
    const int code = cinfo->err->msg_code;
    // The end of the data alone is no damage: the entropy decoder reads
    // ahead, also past the last code of sound data that lacks its end
    // marker. Missing codes show as a marker hit where data was due.
    if (err->damageCode >= 0 || (code != JWRN_HIT_MARKER && code != JWRN_MUST_RESYNC)) return;
    err->damageCode = code;
    err->damageRow = err->scanning ? int(reinterpret_cast<j_decompress_ptr>(cinfo)->output_scanline) : 0;
}

void InitError(TJpegError& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.output_message = OutputMessage;
    err.pub.emit_message = EmitMessage;
    err.code = 0;
    err.scanning = false;
    err.damageCode = -1;
    err.damageRow = -1;
}

// Runs body(context); a libjpeg error inside it returns its message code.
int Guarded(TJpegError& err, void (*body)(void*), void* context) {
    if (setjmp(err.jump)) return err.code;
    body(context);
    return 0;
}

// ---- Memory source and destination --------------------------------------------------------

struct TMemorySource {
    jpeg_source_mgr pub;
};

void SourceNoop(j_decompress_ptr) {}

// Past the end of the data libjpeg gets an end marker, as with a file that
// stops early: what was decoded stays, the rest is filled in by libjpeg.
boolean SourceFill(j_decompress_ptr cinfo) {
    static const JOCTET eoi[2] = {0xFF, JPEG_EOI};
    WARNMS(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = eoi;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

void SourceSkip(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    while (size_t(count) > cinfo->src->bytes_in_buffer) {
        count -= long(cinfo->src->bytes_in_buffer);
        SourceFill(cinfo);
    }
    cinfo->src->next_input_byte += count;
    cinfo->src->bytes_in_buffer -= size_t(count);
}

void SetSource(jpeg_decompress_struct& cinfo, TMemorySource& src, const std::vector<uint8_t>& data) {
    src.pub.init_source = SourceNoop;
    src.pub.fill_input_buffer = SourceFill;
    src.pub.skip_input_data = SourceSkip;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = SourceNoop;
    src.pub.next_input_byte = data.data();
    src.pub.bytes_in_buffer = data.size();
    cinfo.src = &src.pub;
}

struct TMemoryDestination {
    jpeg_destination_mgr pub;
    std::vector<uint8_t>* out;
    JOCTET buffer[65536];
};

bool Append(std::vector<uint8_t>& out, const JOCTET* data, size_t count) noexcept {
    try {
        out.insert(out.end(), data, data + count);
        return true;
    } catch (...) {
        return false;
    }
}

void DestinationInit(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<TMemoryDestination*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = sizeof dest->buffer;
}

boolean DestinationEmpty(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<TMemoryDestination*>(cinfo->dest);
    if (!Append(*dest->out, dest->buffer, sizeof dest->buffer)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    DestinationInit(cinfo);
    return TRUE;
}

void DestinationTerm(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<TMemoryDestination*>(cinfo->dest);
    if (!Append(*dest->out, dest->buffer, sizeof dest->buffer - dest->pub.free_in_buffer))
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

// ---- Holders: the libjpeg objects, destroyed whatever happened ------------------------------

struct TDecompressor {
    jpeg_decompress_struct cinfo{};
    TJpegError err{};
    TMemorySource src{};
    bool created = false;
    TDecompressor() {
        InitError(err);
        cinfo.err = &err.pub;
    }
    ~TDecompressor() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
    TDecompressor(const TDecompressor&) = delete;
    TDecompressor& operator=(const TDecompressor&) = delete;
};

struct TCompressor {
    jpeg_compress_struct cinfo{};
    TJpegError err{};
    TMemoryDestination dest{};
    bool created = false;
    TCompressor() {
        InitError(err);
        cinfo.err = &err.pub;
    }
    ~TCompressor() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
    TCompressor(const TCompressor&) = delete;
    TCompressor& operator=(const TCompressor&) = delete;
};

void Check(int code) {
    if (code != 0) throw EJPEGError(code);
}

// Contexts handed to guarded bodies: plain data only.
struct THeaderContext {
    TDecompressor* d;
    const std::vector<uint8_t>* data;
};

void CreateAndReadHeader(void* p) {
    auto& c = *static_cast<THeaderContext*>(p);
    jpeg_create_decompress(&c.d->cinfo);
    c.d->created = true;
    SetSource(c.d->cinfo, c.d->src, *c.data);
    jpeg_read_header(&c.d->cinfo, TRUE);
}

struct TStartContext {
    TDecompressor* d;
    bool grayscale, quantize8, bestSpeed, smoothing;
    unsigned scaleDenom;
};

void SetupDecompress(void* p) {
    auto& c = *static_cast<TStartContext*>(p);
    jpeg_decompress_struct& cinfo = c.d->cinfo;
    cinfo.scale_num = 1;
    cinfo.scale_denom = c.scaleDenom;
    cinfo.dct_method = c.bestSpeed ? JDCT_IFAST : JDCT_FLOAT;
    cinfo.do_block_smoothing = c.smoothing ? TRUE : FALSE;
    const bool fourComponents = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (fourComponents)
        cinfo.out_color_space = JCS_CMYK;  // YCCK comes out as CMYK
    else if (c.grayscale)
        cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_calc_output_dimensions(&cinfo);
    const bool grey = cinfo.out_color_components == 1;
    if (grey || (c.quantize8 && cinfo.out_color_components == 3)) {
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = 236;
    } else if (cinfo.out_color_space == JCS_RGB) {
        cinfo.out_color_space = JCS_EXT_BGR;  // the raster's byte order
    }
    jpeg_calc_output_dimensions(&cinfo);
}

void StartDecompress(void* p) {
    TDecompressor& d = *static_cast<TStartContext*>(p)->d;
    jpeg_decompress_struct& cinfo = d.cinfo;
    jpeg_start_decompress(&cinfo);
    d.err.scanning = true;
    if (cinfo.out_color_components != 1 && cinfo.out_color_components != 3 && cinfo.out_color_components != 4)
        ERREXIT(&cinfo, JERR_CONVERSION_NOTIMPL);
}

// Hands bands of decoded rows to a row sink, on a thread of its own when
// the budget allows a second one, so that the sink's work on one band
// overlaps the decoding of the next; otherwise on the decoding thread. Rows
// are written into the band Row gives; Done hands a band over when it is
// full or the page ends. Neither raises: the sink's failure is kept for
// Finish, and no band goes to the sink after it.
class TBandFeeder {
public:
    static constexpr int kBandRows = 64;

    TBandFeeder(TRowSink& sink, const TBitmap& shape, int width, int height, bool ownThread)
        : FSink(sink), FHeight(height) {
        for (int k = 0; k < (ownThread ? 2 : 1); ++k) {
            FBands[k].CopyShape(shape);
            FBands[k].SetSizeForOverwrite(width, std::min(kBandRows, height));
        }
        if (ownThread) FThread = std::thread([this] { Work(); });
    }
    ~TBandFeeder() { Stop(); }

    uint8_t* Row(int y) { return FBands[FFilling].Row(y - FFirst); }
    void Done(int y) noexcept {
        if (y + 1 - FFirst < kBandRows && y + 1 < FHeight) return;
        if (!FThread.joinable()) {
            Hand(FFilling, {FFirst, y + 1 - FFirst});
            FFirst = y + 1;
            return;
        }
        std::unique_lock<std::mutex> lock(FLock);
        FReady[FFilling] = {FFirst, y + 1 - FFirst};
        FChanged.notify_all();
        FFilling ^= 1;
        FFirst = y + 1;
        // The other band is free once its rows are handed over.
        FChanged.wait(lock, [&] { return FReady[FFilling].Rows == 0; });
    }
    // Waits for the last band; raises what the sink raised.
    void Finish() {
        Stop();
        if (FFailure) std::rethrow_exception(FFailure);
    }

private:
    struct TReady {
        int First = 0, Rows = 0;
    };

    void Work() {
        std::unique_lock<std::mutex> lock(FLock);
        for (int next = 0;;) {
            FChanged.wait(lock, [&] { return FStopping || FReady[next].Rows > 0; });
            if (FReady[next].Rows == 0) return;  // stopping, nothing left
            const TReady ready = FReady[next];
            lock.unlock();
            Hand(next, ready);
            lock.lock();
            FReady[next] = {};
            FChanged.notify_all();
            next ^= 1;
        }
    }
    void Hand(int band, TReady ready) noexcept {
        if (FFailure) return;
        try {
            FSink.Rows(FBands[band], ready.Rows, ready.First);
        } catch (...) {
            FFailure = std::current_exception();
        }
    }
    void Stop() noexcept {
        if (!FThread.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStopping = true;
            FChanged.notify_all();
        }
        FThread.join();
    }

    TRowSink& FSink;
    int FHeight;
    TBitmap FBands[2];
    TReady FReady[2];
    int FFilling = 0, FFirst = 0;
    bool FStopping = false;
    std::exception_ptr FFailure;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::thread FThread;
};

struct TRowsContext {
    TDecompressor* d;
    uint8_t* top;         // row 0 of the raster, or null when rows go to feeder
    ptrdiff_t step;       // RowStep
    TBandFeeder* feeder;  // where rows go instead of a raster
    uint8_t* cmyk;        // a row of four-component samples, or null
    bool inverted;        // Adobe's inverted CMYK
};

// Runs under libjpeg's error jump: nothing here may need destroying.
void ReadRows(void* p) {
    auto& c = *static_cast<TRowsContext*>(p);
    jpeg_decompress_struct& cinfo = c.d->cinfo;
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = int(cinfo.output_scanline);
        uint8_t* row = c.feeder ? c.feeder->Row(y) : c.top + ptrdiff_t(y) * c.step;
        JSAMPROW target = c.cmyk ? c.cmyk : row;
        jpeg_read_scanlines(&cinfo, &target, 1);
        if (c.cmyk) {
            for (JDIMENSION x = 0; x < cinfo.output_width; ++x) {
                unsigned C = c.cmyk[4 * x], M = c.cmyk[4 * x + 1], Y = c.cmyk[4 * x + 2], K = c.cmyk[4 * x + 3];
                if (!c.inverted) C = 255 - C, M = 255 - M, Y = 255 - Y, K = 255 - K;
                // Samples now say how much of each ink is missing: colour = (1 - ink) * (1 - black).
                row[3 * x] = uint8_t((Y * K + 127) / 255);
                row[3 * x + 1] = uint8_t((M * K + 127) / 255);
                row[3 * x + 2] = uint8_t((C * K + 127) / 255);
            }
        }
        if (c.feeder) c.feeder->Done(y);
    }
    jpeg_finish_decompress(&cinfo);
}

struct TEncodeContext {
    TCompressor* c;
    std::vector<uint8_t>* out;
    const uint8_t* top;
    ptrdiff_t step;
    unsigned width, height;
    int quality;
    bool grayscale, bestSpeed, progressive;
    TJfifDensity density;
};

void Compress(void* p) {
    auto& c = *static_cast<TEncodeContext*>(p);
    jpeg_compress_struct& cinfo = c.c->cinfo;
    jpeg_create_compress(&cinfo);
    c.c->created = true;
    c.c->dest.out = c.out;
    c.c->dest.pub.init_destination = DestinationInit;
    c.c->dest.pub.empty_output_buffer = DestinationEmpty;
    c.c->dest.pub.term_destination = DestinationTerm;
    cinfo.dest = &c.c->dest.pub;
    cinfo.image_width = c.width;
    cinfo.image_height = c.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;  // RGB samples in the raster's byte order
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = c.bestSpeed ? JDCT_IFAST : JDCT_FLOAT;
    jpeg_set_quality(&cinfo, c.quality, TRUE);
    if (c.grayscale) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
    if (c.progressive) jpeg_simple_progression(&cinfo);
    cinfo.density_unit = c.density.Unit;
    cinfo.X_density = c.density.X;
    cinfo.Y_density = c.density.Y;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(c.top + ptrdiff_t(cinfo.next_scanline) * c.step);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
}

// Refuses, before anything is allocated for it, Huffman-coded data too short
// to hold the image it announces (every 8x8 block costs at least one bit, and
// what is missing would come out as libjpeg's grey filler), and an image
// beyond the limit of decoded images: its raster, plus the coefficients libjpeg
// keeps for data of several scans and the whole image its two-pass quantizer
// keeps.
void CheckDecodedSize(const jpeg_decompress_struct& cinfo, size_t dataSize) {
    const uint64_t pixels = uint64_t(cinfo.image_width) * cinfo.image_height;
    if (!cinfo.arith_code && uint64_t(dataSize) < pixels / 512) throw EJPEGError(JERR_INPUT_EOF);
    const uint64_t outputPixels = uint64_t(cinfo.output_width) * cinfo.output_height;
    const uint64_t rowBytes = (uint64_t(cinfo.output_width) * (cinfo.quantize_colors ? 1 : 3) + 3) / 4 * 4;
    uint64_t bytes = rowBytes * cinfo.output_height;
    if (jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&cinfo)))
        for (int i = 0; i < cinfo.num_components; ++i)
            bytes += uint64_t(cinfo.comp_info[i].width_in_blocks + cinfo.max_h_samp_factor) *
                     (cinfo.comp_info[i].height_in_blocks + cinfo.max_v_samp_factor) * sizeof(JBLOCK);
    if (cinfo.quantize_colors && cinfo.out_color_components == 3 && cinfo.two_pass_quantize) bytes += outputPixels * 3;
    CheckDecodedImage(bytes, dataSize);
}

}  // namespace

EJPEGError::EJPEGError(int code)
    : EInvalidGraphic(Format(SJPEGError, code)), TFailureFacts(TFailureKind::Jpeg, code), FCode(code) {}

bool JpegDataClaimed(const std::exception& failure) {
    const auto* jpeg = dynamic_cast<const EJPEGError*>(&failure);
    return !jpeg || (jpeg->ErrorCode() != JERR_NO_SOI && jpeg->ErrorCode() != JERR_INPUT_EMPTY);
}

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::AssignFromRaster(const TBitmap& bitmap) {
    FData.clear();
    FHasData = false;
    auto copy = std::make_unique<TBitmap>();
    copy->CopyFrom(bitmap);
    FRaster = std::move(copy);
    FWidth = FRaster->Width();
    FHeight = FRaster->Height();
}

void TJPEGImage::TakeRaster(TBitmap& bitmap) {
    FData.clear();
    FHasData = false;
    auto taken = std::make_unique<TBitmap>();
    taken->TakeFrom(bitmap);
    FRaster = std::move(taken);
    FWidth = FRaster->Width();
    FHeight = FRaster->Height();
}

void TJPEGImage::Encode() {
    FData.clear();
    FHasData = true;
    if (!FRaster || FRaster->Width() == 0 || FRaster->Height() == 0) return;
    // The compressor only reads rows; an Rgb24 raster is read where it is.
    TBitmap converted;
    TBitmap* source = FRaster.get();
    if (source->Format() != TPixelFormat::Rgb24) {
        converted.CopyFrom(*FRaster);
        converted.SetFormat(TPixelFormat::Rgb24);
        source = &converted;
    }
    TBitmap& rgb = *source;

    std::vector<uint8_t> out;
    TCompressor compressor;
    TEncodeContext context{&compressor, &out, rgb.Row(0), rgb.RowStep(), unsigned(rgb.Width()), unsigned(rgb.Height()),
                           FQuality, FGrayscale, FPerformance == TJPEGPerformance::jpBestSpeed, FProgressiveEncoding,
                           JfifDensityOf(FResolution)};
    Check(Guarded(compressor.err, Compress, &context));
    FData.swap(out);
}

void TJPEGImage::WriteToStream(TStream& stream) {
    if (!FHasData) Encode();
    if (!FData.empty()) stream.WriteBuffer(FData.data(), int64_t(FData.size()));
}

void TJPEGImage::WriteToFile(const std::string& fileName) {
    if (!FHasData) Encode();
    TFileStream file(fileName, TFileMode::fmCreate);
    try {
        if (!FData.empty()) file.WriteBuffer(FData.data(), int64_t(FData.size()));
        file.Close();
    } catch (...) {
        // A half-written image must not pass for a result.
        DeleteFile(fileName);
        throw;
    }
}

void TJPEGImage::LoadFromStream(TStream& stream) {
    const int64_t count = stream.Size() - stream.Position();
    std::vector<uint8_t> data(size_t(count > 0 ? count : 0));
    if (!data.empty()) stream.ReadBuffer(data.data(), int64_t(data.size()));
    FData.swap(data);
    FHasData = true;
    FRaster.reset();
    FWidth = FHeight = 0;
    FProgressiveData = false;
    if (!FData.empty()) ReadHeader();
}

void TJPEGImage::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, TFileMode::fmOpenRead);
    LoadFromStream(file);
}

void TJPEGImage::ReadHeader() {
    TDecompressor d;
    THeaderContext header{&d, &FData};
    Check(Guarded(d.err, CreateAndReadHeader, &header));
    FWidth = int(d.cinfo.image_width);
    FHeight = int(d.cinfo.image_height);
    FProgressiveData = jpeg_has_multiple_scans(&d.cinfo);
}

void TJPEGImage::Decode() {
    TDecompressor d;
    THeaderContext header{&d, &FData};
    Check(Guarded(d.err, CreateAndReadHeader, &header));
    static const unsigned denominators[] = {1, 2, 4, 8};
    TStartContext start{&d, FGrayscale, FPixelFormat == TJPEGPixelFormat::jf8Bit,
                        FPerformance == TJPEGPerformance::jpBestSpeed, FSmoothing,
                        denominators[static_cast<int>(FScale)]};
    Check(Guarded(d.err, SetupDecompress, &start));
    CheckDecodedSize(d.cinfo, FData.size());
    Check(Guarded(d.err, StartDecompress, &start));

    const jpeg_decompress_struct& cinfo = d.cinfo;
    auto raster = std::make_unique<TBitmap>();
    if (cinfo.quantize_colors) {
        raster->SetFormat(TPixelFormat::Indexed8);
        std::vector<TRGBQuad> table(256);
        const bool grey = cinfo.out_color_components == 1;
        for (int j = 0; j < cinfo.actual_number_of_colors && j < 256; ++j) {
            const uint8_t r = cinfo.colormap[0][j];
            table[size_t(j)] = grey ? RGBQuad(r, r, r) : RGBQuad(r, cinfo.colormap[1][j], cinfo.colormap[2][j]);
        }
        raster->SetColorTable(0, 256, table.data());
    } else {
        raster->SetFormat(TPixelFormat::Rgb24);
    }
    const int width = int(cinfo.output_width), height = int(cinfo.output_height);
    std::vector<uint8_t> cmyk(cinfo.out_color_components == 4 ? size_t(cinfo.output_width) * 4 : 0);
    // A sink may take the rows instead of the raster; without the bands or
    // their thread the raster takes them after all.
    std::unique_ptr<TBandFeeder> feeder;
    if (FRowSink && width > 0 && height > 0 && FRowSink->Open(*raster, width, height)) {
        try {
            feeder = std::make_unique<TBandFeeder>(*FRowSink, *raster, width, height, BudgetThreads(FThreads) > 1);
        } catch (...) {
            FRowSink->Drop();
        }
    }
    if (feeder) {
        try {
            TRowsContext rows{&d, nullptr, 0, feeder.get(), cmyk.empty() ? nullptr : cmyk.data(),
                              cinfo.saw_Adobe_marker != 0};
            const int failure = Guarded(d.err, ReadRows, &rows);
            feeder->Finish();
            Check(failure);
        } catch (...) {
            FRowSink->Drop();
            throw;
        }
        FWidth = width;
        FHeight = height;
        FRaster = std::move(raster);  // no pixels: they went to the sink
        NoteDamage(&d.err, height);
        return;
    }
    // Libjpeg writes every row of a page it decodes.
    raster->SetSizeForOverwrite(width, height);
    if (raster->Height() > 0 && raster->Width() > 0) {
        TRowsContext rows{&d, raster->Row(0), raster->RowStep(), nullptr, cmyk.empty() ? nullptr : cmyk.data(),
                          cinfo.saw_Adobe_marker != 0};
        Check(Guarded(d.err, ReadRows, &rows));
    }
    FWidth = raster->Width();
    FHeight = raster->Height();
    FRaster = std::move(raster);
    NoteDamage(&d.err, height);
}

void TJPEGImage::NoteDamage(const void* error, int height) {
    const auto& err = *static_cast<const TJpegError*>(error);
    FDamage = TDamage();
    if (err.damageCode < 0 || err.damageRow >= height) return;
    FDamage.Damaged = true;
    FDamage.Reason = err.damageCode == JWRN_MUST_RESYNC ? "the JPEG data is damaged" : "the JPEG data ends early";
    FDamage.RowsDecoded = err.damageRow;
    FDamage.RowsTotal = height;
}

void TJPEGImage::AssignTo(TBitmap& bitmap) {
    if (!FRaster) Decode();
    bitmap.CopyFrom(*FRaster);
}

void TJPEGImage::TakeInto(TBitmap& bitmap) {
    if (!FRaster) Decode();
    bitmap.TakeFrom(*FRaster);
    FRaster.reset();
}

void AssignImage(TJPEGImage& jpeg, TBitmap& bitmap) { jpeg.TakeInto(bitmap); }

}  // namespace corvale
