#include "formats/PdfJpx.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "formats/ImageLimits.h"
#include "platform/SysUtils.h"

namespace corvale {
namespace {

struct TSource {
    const uint8_t* data;
    size_t size, pos;
};

OPJ_SIZE_T ReadSource(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* s = static_cast<TSource*>(user);
    if (s->pos >= s->size) return OPJ_SIZE_T(-1);
    const size_t n = std::min<size_t>(count, s->size - s->pos);
    std::memcpy(buffer, s->data + s->pos, n);
    s->pos += n;
    return n;
}

OPJ_OFF_T SkipSource(OPJ_OFF_T count, void* user) {
    auto* s = static_cast<TSource*>(user);
    if (count < 0) return -1;
    const size_t n = std::min<size_t>(size_t(count), s->size - s->pos);
    s->pos += n;
    return OPJ_OFF_T(n);
}

OPJ_BOOL SeekSource(OPJ_OFF_T to, void* user) {
    auto* s = static_cast<TSource*>(user);
    if (to < 0 || size_t(to) > s->size) return OPJ_FALSE;
    s->pos = size_t(to);
    return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

struct TCodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct TStreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct TImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

uint8_t Sample8(const opj_image_comp_t& c, size_t i) {
    int v = c.data[i];
    if (c.sgnd) v += 1 << (c.prec - 1);
    if (c.prec > 8) v >>= c.prec - 8;
    else if (c.prec < 8) v = v * 255 / ((1 << c.prec) - 1);
    return uint8_t(std::clamp(v, 0, 255));
}

}  // namespace

void DecodeJpx(const std::vector<uint8_t>& data, TBitmap& bitmap, TDamage& damage, unsigned threads) {
    (void)damage;
    const bool jp2 = data.size() >= 12 && std::memcmp(data.data() + 4, "jP  ", 4) == 0;
    std::unique_ptr<opj_codec_t, TCodecDeleter> codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!codec) throw EOutOfMemory();
    opj_set_error_handler(codec.get(), Quiet, nullptr);
    opj_set_warning_handler(codec.get(), Quiet, nullptr);
    opj_set_info_handler(codec.get(), Quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) throw EInvalidGraphic("JPEG 2000 data openjpeg refuses");
    if (threads > 1) opj_codec_set_threads(codec.get(), int(std::min(threads, 8u)));
    TSource source{data.data(), data.size(), 0};
    std::unique_ptr<opj_stream_t, TStreamDeleter> stream(opj_stream_create(1 << 16, OPJ_TRUE));
    if (!stream) throw EOutOfMemory();
    opj_stream_set_user_data(stream.get(), &source, nullptr);
    opj_stream_set_user_data_length(stream.get(), data.size());
    opj_stream_set_read_function(stream.get(), ReadSource);
    opj_stream_set_skip_function(stream.get(), SkipSource);
    opj_stream_set_seek_function(stream.get(), SeekSource);
    opj_image_t* header = nullptr;
    if (!opj_read_header(stream.get(), codec.get(), &header))
        throw EInvalidGraphic("JPEG 2000 data whose header cannot be read");
    std::unique_ptr<opj_image_t, TImageDeleter> image(header);
    const uint64_t width = image->x1 - image->x0, height = image->y1 - image->y0;
    const unsigned n = image->numcomps;
    if (width == 0 || height == 0 || width > (1u << 24) || height > (1u << 24))
        throw EInvalidGraphic("JPEG 2000 data without a proper size");
    if (n != 1 && n != 3 && n != 4 && n != 2) throw EInvalidGraphic("JPEG 2000 data of an unusual component count");
    // openjpeg keeps every component as 32-bit integers.
    CheckDecodedImage(width * height * (4 * n + 3), data.size());
    if (!opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
        throw EInvalidGraphic("JPEG 2000 data openjpeg cannot decode");
    const unsigned colours = n == 2 ? 1 : n;  // grey with alpha: the alpha is dropped
    for (unsigned c = 0; c < colours; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (comp.w != width || comp.h != height || comp.dx != 1 || comp.dy != 1 || !comp.data || comp.prec < 1 ||
            comp.prec > 16)
            throw EInvalidGraphic("JPEG 2000 data with subsampled components, which Corvale does not read");
    }
    if (image->color_space == OPJ_CLRSPC_SYCC || image->color_space == OPJ_CLRSPC_EYCC)
        throw EInvalidGraphic("JPEG 2000 data in YCC colours, which Corvale does not read");
    const int w = int(width), h = int(height);
    if (colours == 1) {
        bitmap.AllocateForOverwrite(TPixelFormat::Indexed8, w, h);
        std::vector<TRGBQuad> ramp(256);
        for (int i = 0; i < 256; ++i) ramp[i] = RGBQuad(uint8_t(i), uint8_t(i), uint8_t(i));
        bitmap.SetColorTable(0, 256, ramp.data());
        for (int y = 0; y < h; ++y) {
            uint8_t* row = bitmap.Row(y);
            for (int x = 0; x < w; ++x) row[x] = Sample8(image->comps[0], size_t(y) * w + x);
        }
        return;
    }
    bitmap.AllocateForOverwrite(TPixelFormat::Rgb24, w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bitmap.Row(y);
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            uint8_t s[4];
            for (unsigned c = 0; c < colours; ++c) s[c] = Sample8(image->comps[c], i);
            if (colours == 4) {
                auto ink = [](int v, int k) { return uint8_t(std::clamp(v * k / 255 - v - k + 255, 0, 255)); };
                row[3 * x] = ink(s[2], s[3]), row[3 * x + 1] = ink(s[1], s[3]), row[3 * x + 2] = ink(s[0], s[3]);
            } else {
                row[3 * x] = s[2], row[3 * x + 1] = s[1], row[3 * x + 2] = s[0];
            }
        }
    }
}

}  // namespace corvale
