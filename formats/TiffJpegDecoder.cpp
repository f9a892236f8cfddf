#include "formats/TiffJpegDecoder.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "formats/WarningBox.h"
#include "platform/Failure.h"
#include "platform/SysUtils.h"

namespace corvale {

namespace {

constexpr JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

// Why a strip was refused before or while libjpeg decoded it.
enum class StripCheck { Passed, Size, Components, Precision, Sampling, FractionalScanline };

const char* CheckMessage(StripCheck check) {
    switch (check) {
        case StripCheck::Size: return "Improper JPEG strip/tile size.";
        case StripCheck::Components: return "Improper JPEG component count.";
        case StripCheck::Precision: return "Improper JPEG data precision.";
        case StripCheck::Sampling: return "Improper JPEG sampling factors.";
        case StripCheck::FractionalScanline: return "Fractional JPEG scanline unsupported.";
        case StripCheck::Passed: break;
    }
    return "";
}

}  // namespace

// The libjpeg objects. Library errors leave through longjmp to the guard of
// the call in progress, never as C++ exceptions across libjpeg's C frames.
struct TTIFFJPEGDecoder::Library {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    std::jmp_buf jump;
    int messageCode = 0;
    bool created = false;
    bool warned = false;  // the end-of-input warning was shown for this block
    bool scanning = false;  // rows are being read out of this block
    int rowsBeforeEnd = 0;  // rows read out when the data ran out

    void SetInput(const uint8_t* data, int64_t size) {
        source.next_input_byte = data;
        source.bytes_in_buffer = data && size > 0 ? size_t(size) : 0;
        warned = false;
        scanning = false;
        rowsBeforeEnd = 0;
    }

    // Runs f (which must hold no object with a destructor) under the error
    // guard; false when libjpeg raised an error, whose code is kept.
    template <class F>
    bool Guarded(F&& f) {
        if (setjmp(jump)) return false;
        f();
        return true;
    }

    static Library& Of(j_common_ptr cinfo) { return *reinterpret_cast<Library*>(cinfo->client_data); }

    static void ErrorExit(j_common_ptr cinfo) {
        Library& lib = Of(cinfo);
        lib.messageCode = cinfo->err->msg_code;
        std::longjmp(lib.jump, 1);
    }
    // Warnings and trace messages are not shown.
    static void EmitMessage(j_common_ptr, int) {}
    static void OutputMessage(j_common_ptr) {}

    static void InitSource(j_decompress_ptr) {}
    static void TermSource(j_decompress_ptr) {}
    // The whole block was handed over at once: asking for more means the
    // data ended early. An end-of-image marker lets decoding end there.
    static boolean FillInputBuffer(j_decompress_ptr cinfo) {
        Library& lib = Of(reinterpret_cast<j_common_ptr>(cinfo));
        if (!lib.warned) {
            lib.warned = true;
            lib.rowsBeforeEnd = lib.scanning ? int(cinfo->output_scanline) : 0;
            try {
                ShowWarningBox(EndOfInputWarning, WarningCaption);
            } catch (...) {
                // Nothing may unwind through libjpeg; the warning is only a notice.
            }
        }
        cinfo->src->next_input_byte = kEndOfImage;
        cinfo->src->bytes_in_buffer = sizeof kEndOfImage;
        return TRUE;
    }
    static void SkipInputData(j_decompress_ptr cinfo, long count) {
        if (count <= 0) return;
        jpeg_source_mgr* src = cinfo->src;
        if (size_t(count) > src->bytes_in_buffer) {
            FillInputBuffer(cinfo);
            return;
        }
        src->next_input_byte += count;
        src->bytes_in_buffer -= size_t(count);
    }
};

TTIFFJPEGDecoder::TTIFFJPEGDecoder(const TImageProperties& properties, bool otherColourSpaces)
    : FLibrary(std::make_unique<Library>()), FProperties(properties), FOtherColourSpaces(otherColourSpaces) {}

TTIFFJPEGDecoder::~TTIFFJPEGDecoder() {
    if (FLibrary->created) jpeg_destroy_decompress(&FLibrary->info);
}

void TTIFFJPEGDecoder::StartDecoding() {
    Library& lib = *FLibrary;
    if (!lib.created) {
        lib.info.err = jpeg_std_error(&lib.errors);
        lib.errors.error_exit = Library::ErrorExit;
        lib.errors.emit_message = Library::EmitMessage;
        lib.errors.output_message = Library::OutputMessage;
        lib.info.client_data = &lib;
        if (!lib.Guarded([&] { jpeg_create_decompress(&lib.info); }))
            throw TWithFacts<EInvalidGraphic>(TFailureFacts(TFailureKind::Jpeg, lib.messageCode),
                                              Format("JPEG error #%d", lib.messageCode));
        lib.created = true;
        lib.source.init_source = Library::InitSource;
        lib.source.fill_input_buffer = Library::FillInputBuffer;
        lib.source.skip_input_data = Library::SkipInputData;
        lib.source.resync_to_restart = jpeg_resync_to_restart;
        lib.source.term_source = Library::TermSource;
        lib.info.src = &lib.source;
    }

    const std::vector<uint8_t>& sampling = FProperties.chromaSubsampling;
    FHorizontalSampling = sampling.size() >= 2 ? sampling[0] : 1;
    FVerticalSampling = sampling.size() >= 2 ? sampling[1] : 1;

    const std::vector<uint8_t>& tables = FProperties.jpegTableData;
    if (tables.empty()) return;
    int result = 0;
    lib.SetInput(tables.data(), int64_t(tables.size()));
    if (!lib.Guarded([&] { result = jpeg_read_header(&lib.info, FALSE); }))
        throw TWithFacts<EInvalidGraphic>(TFailureFacts(TFailureKind::Jpeg, lib.messageCode),
                                              Format("JPEG error #%d", lib.messageCode));
    if (result != JPEG_HEADER_TABLES_ONLY) throw EGraphicCompression("Bogus JPEG tables field.");
}

void TTIFFJPEGDecoder::DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize,
                                   int64_t unpackedSize) {
    Library& lib = *FLibrary;
    if (!lib.created) StartDecoding();
    jpeg_decompress_struct& info = lib.info;
    const TImageProperties& p = FProperties;

    FShortOutput = -1;
    int64_t rowBytes = 0;
    StripCheck check = StripCheck::Passed;
    bool decoded = lib.Guarded([&] {
        jpeg_abort_decompress(&info);  // the tables stay loaded
        lib.SetInput(source, packedSize);
        jpeg_read_header(&info, TRUE);

        // Tiles are coded whole, also where they reach beyond the image.
        const bool tiled = FOtherColourSpaces && p.flags.Contains(TImageFlag::TiledImage);
        uint32_t rowsLeft = p.currentRow < p.height ? p.height - p.currentRow : 0;
        uint32_t stripRows = p.stripRows.empty() ? p.height : p.stripRows[0];
        const uint32_t width = tiled ? p.tileWidth : p.width;
        const uint32_t height = tiled ? p.tileLength : std::min(rowsLeft, stripRows);
        if (info.image_width != width || info.image_height != height) {
            check = StripCheck::Size;
            return;
        }
        // A missing PlanarConfiguration (0) means interleaved samples, as in
        // the rest of the reader.
        bool interleaved = p.planarConfig <= 1;
        if (info.num_components != (interleaved ? int(p.sampleCount) : 1)) {
            check = StripCheck::Components;
            return;
        }
        if (info.data_precision != int(p.sampleBits)) {
            check = StripCheck::Precision;
            return;
        }
        for (int c = 0; c < info.num_components; ++c) {
            bool first = c == 0 && interleaved;
            if (info.comp_info[c].h_samp_factor != (first ? FHorizontalSampling : 1) ||
                info.comp_info[c].v_samp_factor != (first ? FVerticalSampling : 1)) {
                check = StripCheck::Sampling;
                return;
            }
        }

        info.jpeg_color_space = p.scheme == SampleScheme::YCbCr ? JCS_YCbCr : JCS_UNKNOWN;
        // The reader takes JPEG rows as blue, green, red.
        info.out_color_space = JCS_EXT_BGR;
        if (FOtherColourSpaces && p.scheme == SampleScheme::Gray && info.num_components == 1) {
            info.jpeg_color_space = JCS_GRAYSCALE;
            info.out_color_space = JCS_GRAYSCALE;
        } else if (FOtherColourSpaces && p.scheme == SampleScheme::Rgb && info.num_components == 3) {
            info.jpeg_color_space = JCS_RGB;
        } else if (FOtherColourSpaces && p.scheme == SampleScheme::Cmyk && info.num_components == 4) {
            // Inks as stored; an Adobe marker may say they were stored
            // inverted, or transformed as YCCK.
            info.jpeg_color_space = info.saw_Adobe_marker && info.Adobe_transform == 2 ? JCS_YCCK : JCS_CMYK;
            info.out_color_space = JCS_CMYK;
        }
        info.raw_data_out = FALSE;
        jpeg_start_decompress(&info);
        lib.scanning = true;

        rowBytes = tiled ? (int64_t(p.pixelBits) * width + 7) / 8 : int64_t(p.rowBytes);
        if (rowBytes == 0 || unpackedSize % rowBytes != 0 ||
            int64_t(info.output_width) * info.output_components > rowBytes) {
            check = StripCheck::FractionalScanline;
            return;
        }
        const bool invertedInks = info.out_color_space == JCS_CMYK && info.saw_Adobe_marker;
        for (int64_t row = 0, rows = unpackedSize / rowBytes; row < rows; ++row) {
            JSAMPROW line = target + row * rowBytes;
            // The last strip of an image holds fewer rows than the buffer.
            if (jpeg_read_scanlines(&info, &line, 1) == 0) break;
            if (invertedInks)
                for (size_t i = 0, n = size_t(info.output_width) * 4; i < n; ++i) line[i] = JSAMPLE(255 - line[i]);
        }
        if (info.output_scanline >= info.output_height)
            jpeg_finish_decompress(&info);
        else
            jpeg_abort_decompress(&info);
    });
    if (!decoded) {
        jpeg_abort_decompress(&info);
        throw TWithFacts<EInvalidGraphic>(TFailureFacts(TFailureKind::Jpeg, lib.messageCode),
                                              Format("JPEG error #%d", lib.messageCode));
    }
    if (check != StripCheck::Passed) {
        jpeg_abort_decompress(&info);
        throw EGraphicCompression(CheckMessage(check));
    }
    // Rows after the end of the data hold libjpeg's filler.
    if (lib.warned && int64_t(lib.rowsBeforeEnd) * rowBytes < unpackedSize)
        FShortOutput = int64_t(lib.rowsBeforeEnd) * rowBytes;
}

void TTIFFJPEGDecoder::FinishDecoding() {
    if (!FLibrary->created) return;
    jpeg_destroy_decompress(&FLibrary->info);
    FLibrary->created = false;
}

}  // namespace corvale
