#include "formats/ImageReaders.h"

#include "formats/ImageLimits.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "formats/CcittDecoders.h"
#include "formats/ThunderDecoder.h"
#include "formats/TiffJpegDecoder.h"

namespace corvale {

const char* const SInvalidImageFormat = "Cannot load image. Invalid or unexpected %s image format.";
const char* const SNotSupported = "Cannot load image. %s not supported for %s files.";

namespace {

const char* const STiffImage = "TIF/TIFF";

// Puts a stream back where it was, whatever happens in between.
class TPositionGuard {
public:
    explicit TPositionGuard(TStream& stream) : FStream(stream), FPosition(stream.Position()) {}
    ~TPositionGuard() {
        try {
            FStream.SetPosition(FPosition);
        } catch (...) {
        }
    }
    int64_t Position() const { return FPosition; }

private:
    TStream& FStream;
    int64_t FPosition;
};

// A buffer of size bytes, or the "Invalid or unexpected" error when the
// size cannot be had.
std::unique_ptr<uint8_t[]> AllocateStripBuffer(uint64_t size) {
    if (size > UINT32_MAX) throw EInvalidGraphic(corvale::Format(SInvalidImageFormat, STiffImage));
    uint8_t* p = new (std::nothrow) uint8_t[static_cast<size_t>(std::max<uint64_t>(size, 1))];
    if (!p) throw EInvalidGraphic(corvale::Format(SInvalidImageFormat, STiffImage));
    return std::unique_ptr<uint8_t[]>(p);
}

int RoundedPercent(uint64_t done, uint64_t total) {
    return total ? static_cast<int>((done * 200 + total) / (2 * total)) : 0;
}

enum TiffType : uint16_t {
    ttByte = 1,
    ttAscii = 2,
    ttShort = 3,
    ttLong = 4,
    ttRational = 5,
    ttSByte = 6,
    ttUndefined = 7,
    ttSShort = 8,
    ttSLong = 9,
    ttSRational = 10,
    ttFloat = 11,
    ttDouble = 12,
    ttIfd = 13,
};

uint32_t TypeSize(uint16_t type) {
    switch (type) {
        case ttByte: case ttAscii: case ttSByte: case ttUndefined: return 1;
        case ttShort: case ttSShort: return 2;
        case ttLong: case ttSLong: case ttFloat: case ttIfd: return 4;
        case ttRational: case ttSRational: case ttDouble: return 8;
        default: return 0;
    }
}

// Size of one integer element for the integer accessors; 0 for the others.
uint32_t IntegerElementSize(uint16_t type) {
    const bool integer = type == ttByte || type == ttAscii || type == ttSByte || type == ttUndefined ||
                         type == ttShort || type == ttSShort || type == ttLong || type == ttSLong;
    return integer ? TypeSize(type) : 0;
}

CodecKind CodecFromCompression(uint32_t compression) {
    switch (compression & 0xFFFF) {
        case 1: return CodecKind::NoCompression;
        case 2: return CodecKind::FaxRleCodec;
        case 3: return CodecKind::Fax3Codec;
        case 4: return CodecKind::Fax4Codec;
        case 5: return CodecKind::LzwCodec;
        case 6: return CodecKind::OldJpegCodec;
        case 7: return CodecKind::JpegCodec;
        case 8: return CodecKind::DeflateCodec;
        case 32766: return CodecKind::NextCodec;
        case 32771: return CodecKind::FaxRlewCodec;
        case 32773: return CodecKind::PackBitsCodec;
        case 32809: return CodecKind::ThunderCodec;
        case 32895: return CodecKind::It8CtPadCodec;
        case 32896: return CodecKind::It8LwCodec;
        case 32897: return CodecKind::It8MpCodec;
        case 32898: return CodecKind::It8BlCodec;
        case 32908: return CodecKind::PixarFilmCodec;
        case 32909: return CodecKind::PixarLogCodec;
        case 32946: return CodecKind::DeflateCodec;
        case 32947: return CodecKind::DcsCodec;
        case 34661: return CodecKind::JbigCodec;
        default: return CodecKind::UnknownCodec;
    }
}

SampleScheme SchemeFromPhotometric(uint8_t photometric, uint8_t sampleCount) {
    switch (photometric) {
        case 0:
        case 1: return SampleScheme::Gray;
        case 2: return sampleCount < 4 ? SampleScheme::Rgb : SampleScheme::Rgba;
        case 3: return SampleScheme::Indexed;
        case 5: return SampleScheme::Cmyk;
        case 6: return SampleScheme::YCbCr;
        case 8: return SampleScheme::CieLab;
        default: return SampleScheme::Unknown;
    }
}

}  // namespace

// ---- TReaderGraphic ---------------------------------------------------------

bool TReaderGraphic::RecognizesStream(TStream&) { return false; }

bool TReaderGraphic::RecognizesFileWith(const std::string& path, bool (*recognizes)(TStream&)) {
    TFileStream stream(path, TFileMode::fmOpenRead);
    return recognizes(stream);
}

bool TReaderGraphic::ReadProperties(TStream&) {
    Properties = TImageProperties{};
    return false;
}

void TReaderGraphic::LoadFromFile(const std::string& path) {
    TFileStream stream(path, TFileMode::fmOpenRead);
    ReadImage(stream);
}

void TReaderGraphic::CopyFrom(const TReaderGraphic& other) {
    TBitmap::CopyFrom(other);
    Properties = other.Properties;
}

void TReaderGraphic::Progress(TProgressStage stage, int percent, bool redraw, const TProgressRect& rect,
                              const std::string& text) {
    if (OnProgress) OnProgress(stage, percent, redraw, rect, text);
}

void TReaderGraphic::SetRasterSize(uint32_t width, uint32_t height, int64_t inputBytes) {
    const uint64_t stride = (uint64_t(width) * uint64_t(corvale::BitsPerPixel(Format())) + 31) / 32 * 4;
    const uint64_t bytes = stride * uint64_t(height);
    if (width > INT_MAX || height > INT_MAX) throw EOutOfMemory();
    CheckDecodedImage(bytes, uint64_t(std::max<int64_t>(inputBytes, 0)));
    SetSize(static_cast<int>(width), static_cast<int>(height));
}

// ---- TTIFFGraphic: recognition and directory ---------------------------------

bool TTIFFGraphic::RecognizesStream(TStream& stream) {
    TPositionGuard guard(stream);
    const int64_t remaining = stream.Size() - guard.Position();
    if (remaining < 9) return false;
    uint8_t header[8];
    if (stream.Read(header, 8) != 8) return false;
    bool bigEndian;
    if (header[0] == 'I' && header[1] == 'I') bigEndian = false;
    else if (header[0] == 'M' && header[1] == 'M') bigEndian = true;
    else return false;
    const uint32_t version = bigEndian ? uint32_t(header[2] << 8 | header[3]) : uint32_t(header[2] | header[3] << 8);
    const uint32_t offset = bigEndian
                                ? uint32_t(header[4]) << 24 | uint32_t(header[5]) << 16 | uint32_t(header[6]) << 8 | header[7]
                                : uint32_t(header[7]) << 24 | uint32_t(header[6]) << 16 | uint32_t(header[5]) << 8 | header[4];
    return version == 42 && int64_t(offset) < remaining;
}

uint16_t TTIFFGraphic::Get16(const uint8_t* p) const {
    return Properties.flags.Contains(TImageFlag::BigEndianData) ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[0] | p[1] << 8);
}

uint32_t TTIFFGraphic::Get32(const uint8_t* p) const {
    if (Properties.flags.Contains(TImageFlag::BigEndianData))
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

void TTIFFGraphic::ReadDirectory() {
    FStream->SetPosition(int64_t(basePosition) + Properties.firstIfdOffset);
    uint8_t countBytes[2];
    FStream->ReadBuffer(countBytes, 2);
    const uint16_t count = Get16(countBytes);
    std::vector<uint8_t> raw(size_t(count) * 12);
    FStream->ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()));
    FDirectory.assign(count, IfdEntry{});
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = raw.data() + 12 * i;
        FDirectory[i].tag = Get16(p);
        FDirectory[i].type = Get16(p + 2);
        FDirectory[i].count = Get32(p + 4);
        std::memcpy(FDirectory[i].value, p + 8, 4);
    }
    std::stable_sort(FDirectory.begin(), FDirectory.end(),
                     [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
}

bool TTIFFGraphic::FindTag(uint16_t tag, size_t& index) const {
    auto it = std::lower_bound(FDirectory.begin(), FDirectory.end(), tag,
                               [](const IfdEntry& e, uint16_t t) { return e.tag < t; });
    if (it == FDirectory.end() || it->tag != tag) return false;
    index = static_cast<size_t>(it - FDirectory.begin());
    return true;
}

uint32_t TTIFFGraphic::TagNumberAndCount(uint16_t tag, uint32_t defaultValue, uint32_t& count) const {
    size_t i;
    count = 0;
    if (!FindTag(tag, i)) return defaultValue;
    const IfdEntry& e = FDirectory[i];
    count = e.count;
    if (e.count != 1) return Get32(e.value);
    switch (e.type) {
        case ttByte: return e.value[0];
        case ttShort:
        case ttSShort: return Get16(e.value);
        case ttLong:
        case ttSLong: return Get32(e.value);
        default: return defaultValue;
    }
}

uint32_t TTIFFGraphic::TagNumber(uint16_t tag, uint32_t defaultValue) const {
    uint32_t count;
    return TagNumberAndCount(tag, defaultValue, count);
}

std::vector<uint8_t> TTIFFGraphic::EntryData(const IfdEntry& e) const {
    const uint64_t size = uint64_t(TypeSize(e.type)) * e.count;
    if (size <= 4) return std::vector<uint8_t>(e.value, e.value + size);
    const uint64_t at = uint64_t(basePosition) + Get32(e.value);
    if (at + size > uint64_t(FStream->Size())) throw EReadError();
    std::vector<uint8_t> data(static_cast<size_t>(size));
    FStream->SetPosition(static_cast<int64_t>(at));
    FStream->ReadBuffer(data.data(), static_cast<int64_t>(size));
    return data;
}

std::vector<uint32_t> TTIFFGraphic::TagNumbers(uint16_t tag) const {
    size_t i;
    if (!FindTag(tag, i)) return {};
    const IfdEntry& e = FDirectory[i];
    const uint32_t size = IntegerElementSize(e.type);
    if (e.count == 0 || size == 0) return {};
    const std::vector<uint8_t> data = EntryData(e);
    std::vector<uint32_t> values(e.count);
    for (size_t k = 0; k < e.count; ++k) {
        const uint8_t* p = data.data() + k * size;
        values[k] = size == 1 ? *p : size == 2 ? Get16(p) : Get32(p);
    }
    return values;
}

std::vector<uint8_t> TTIFFGraphic::TagBytes(uint16_t tag) const {
    size_t i;
    if (!FindTag(tag, i)) return {};
    const IfdEntry& e = FDirectory[i];
    if (IntegerElementSize(e.type) == 1) return e.count ? EntryData(e) : std::vector<uint8_t>{};
    const std::vector<uint32_t> values = TagNumbers(tag);
    std::vector<uint8_t> bytes(values.size());
    for (size_t k = 0; k < values.size(); ++k) bytes[k] = static_cast<uint8_t>(values[k]);
    return bytes;
}

std::vector<float> TTIFFGraphic::TagReals(uint16_t tag) const {
    size_t i;
    if (!FindTag(tag, i)) return {};
    const IfdEntry& e = FDirectory[i];
    if (e.count == 0 || TypeSize(e.type) == 0 || e.type == ttIfd) return {};
    const std::vector<uint8_t> data = EntryData(e);
    const size_t size = TypeSize(e.type);
    std::vector<float> reals(e.count);
    for (size_t k = 0; k < e.count; ++k) {
        const uint8_t* p = data.data() + k * size;
        switch (e.type) {
            case ttByte: case ttAscii: case ttUndefined: reals[k] = *p; break;
            case ttSByte: reals[k] = static_cast<int8_t>(*p); break;
            case ttShort: reals[k] = Get16(p); break;
            case ttSShort: reals[k] = static_cast<int16_t>(Get16(p)); break;
            case ttLong: reals[k] = static_cast<float>(Get32(p)); break;
            case ttSLong: reals[k] = static_cast<float>(static_cast<int32_t>(Get32(p))); break;
            case ttRational:
            case ttSRational: {
                const uint32_t n = Get32(p), d = Get32(p + 4);
                const long double num = e.type == ttRational ? (long double)n : (long double)int32_t(n);
                const long double den = e.type == ttRational ? (long double)d : (long double)int32_t(d);
                if (den == 0) {
                    if (num == 0) throw EInvalidOp();
                    throw EZeroDivide();
                }
                reals[k] = static_cast<float>(num / den);
                break;
            }
            case ttFloat: {
                const uint32_t bits = Get32(p);
                float f;
                std::memcpy(&f, &bits, 4);
                reals[k] = f;
                break;
            }
            case ttDouble: {
                const bool big = Properties.flags.Contains(TImageFlag::BigEndianData);
                uint64_t bits = 0;
                for (int b = 0; b < 8; ++b) bits |= uint64_t(p[big ? 7 - b : b]) << (8 * b);
                double d;
                std::memcpy(&d, &bits, 8);
                reals[k] = static_cast<float>(d);
                break;
            }
        }
    }
    return reals;
}

bool TTIFFGraphic::ReadProperties(TStream& stream) {
    TReaderGraphic::ReadProperties(stream);
    FStream = &stream;
    TImageProperties& p = Properties;
    uint8_t header[8];
    stream.SetPosition(basePosition);
    stream.ReadBuffer(header, 8);
    if (header[0] == 'M' && header[1] == 'M') p.flags.Include(TImageFlag::BigEndianData);
    p.version = Get16(header + 2);
    p.firstIfdOffset = Get32(header + 4);
    if (p.version != 42) return false;
    ReadDirectory();

    p.width = TagNumber(256, 0);
    p.height = TagNumber(257, 0);
    if (p.width == 0 || p.height == 0) return false;
    p.stripRows = TagNumbers(278);
    if (p.stripRows.empty() || p.stripRows[0] == 0xFFFFFFFFu) p.stripRows.assign(1, p.height);
    p.sampleCount = static_cast<uint8_t>(TagNumber(277, 1));
    const std::vector<uint32_t> bits = TagNumbers(258);
    p.sampleBits = bits.empty() ? 1 : static_cast<uint8_t>(bits[0]);
    p.tileWidth = TagNumber(322, 0);
    p.tileLength = TagNumber(323, 0);
    if (p.tileWidth > 0 && p.tileLength > 0) p.flags.Include(TImageFlag::TiledImage);
    const auto photometric = static_cast<uint8_t>(TagNumber(262, 0));
    p.scheme = SchemeFromPhotometric(photometric, p.sampleCount);
    if (photometric == 0) p.flags.Include(TImageFlag::ZeroIsWhite);
    const std::vector<uint32_t> extra = TagNumbers(338);
    p.hasAlpha = !extra.empty() && std::all_of(extra.begin(), extra.end(), [](uint32_t v) { return v <= 2; });
    p.codec = CodecFromCompression(TagNumber(259, 0));
    if (photometric == 6) {
        size_t index;
        if (FindTag(530, index)) {
            p.chromaSubsampling = TagBytes(530);
            p.chromaSubsampling.resize(2, 0);
        } else {
            p.chromaSubsampling = {2, 2};
        }
        if (FindTag(529, index)) ycbcrCoefficients = TagReals(529);
        else ycbcrCoefficients = {0.299f, 0.587f, 0.114f};
    }
    p.planarConfig = TagNumber(284, 0);
    p.predictor = TagNumber(317, 0);
    if (TagNumber(266, 1) == 2) p.flags.Include(TImageFlag::ReversedBitOrder);
    p.pixelBits = static_cast<uint8_t>(p.sampleBits * p.sampleCount);
    return true;
}

// ---- TTIFFGraphic: decoding ----------------------------------------------------

std::unique_ptr<TDecoder> TTIFFGraphic::CreateDecoder() {
    // One line per compression that has a decoder; the rest are refused.
    const bool reversedBits = Properties.flags.Contains(TImageFlag::ReversedBitOrder);
    switch (Properties.codec) {
        case CodecKind::NoCompression: return nullptr;
        case CodecKind::PackBitsCodec: return std::make_unique<TPackbitsRLEDecoder>();
        case CodecKind::DeflateCodec: return std::make_unique<TLZ77Decoder>(1, true);
        case CodecKind::Fax3Codec:
            return std::make_unique<TCCITTFax3Decoder>(TagNumber(292, 0), reversedBits, false, Properties.width);
        case CodecKind::FaxRleCodec:
        case CodecKind::FaxRlewCodec:
            return std::make_unique<TCCITTMHDecoder>(TagNumber(292, 0), reversedBits,
                                                     Properties.codec == CodecKind::FaxRlewCodec, Properties.width);
        case CodecKind::JpegCodec:
            Properties.jpegTableData = TagBytes(347);
            return std::make_unique<TTIFFJPEGDecoder>(Properties);
        case CodecKind::ThunderCodec: return std::make_unique<TThunderDecoder>(Properties.width);
        default: throw EInvalidGraphic(corvale::Format(SNotSupported, "The compression scheme is", STiffImage));
    }
}

void TTIFFGraphic::ReadColorMap() {
    uint32_t count;
    const uint32_t offset = TagNumberAndCount(320, 0, count);
    const uint32_t colours = count / 3;
    if (colours == 0) return;
    const uint8_t* planes[3];
    const int64_t at = int64_t(basePosition) + offset;
    if (count <= 768) {
        FStream->SetPosition(at);
        FStream->ReadBuffer(colorMapBuffer, int64_t(count) * 2);
        for (int k = 0; k < 3; ++k)
            planes[k] = reinterpret_cast<const uint8_t*>(colorMapBuffer + size_t(k) * colours);
    } else {
        // Deeper palettes: the first 256 colours of each plane fill the buffer.
        for (int k = 0; k < 3; ++k) {
            FStream->SetPosition(at + int64_t(k) * colours * 2);
            FStream->ReadBuffer(colorMapBuffer + 256 * k, 512);
            planes[k] = reinterpret_cast<const uint8_t*>(colorMapBuffer + 256 * k);
        }
    }
    const std::vector<TRGBQuad> table =
        ColorManager.MakeColorTable(planes, ctlPlanar16, static_cast<int>(std::min<uint32_t>(colours, 256)), false);
    SetColorTable(0, static_cast<int>(table.size()), table.data());
}

void TTIFFGraphic::UndoPredictor(uint8_t* row) const {
    // Horizontal differencing sums whole samples, one per channel.
    const size_t stride = Properties.sampleCount;
    const size_t samples = size_t(Properties.width) * stride;
    if (Properties.sampleBits == 8) {
        for (size_t i = stride; i < samples; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
    } else if (Properties.sampleBits == 16) {
        const bool big = Properties.flags.Contains(TImageFlag::BigEndianData);
        for (size_t i = stride; i < samples; ++i) {
            uint8_t* s = row + 2 * i;
            const uint8_t* prev = row + 2 * (i - stride);
            const int hi = big ? 0 : 1, lo = 1 - hi;
            const uint16_t v = static_cast<uint16_t>(((s[hi] << 8) | s[lo]) + ((prev[hi] << 8) | prev[lo]));
            s[hi] = static_cast<uint8_t>(v >> 8);
            s[lo] = static_cast<uint8_t>(v);
        }
    }
}

void TTIFFGraphic::WidenToNibbles(const uint8_t* packed, uint8_t* row) const {
    const int bits = Properties.sampleBits;
    for (uint32_t x = 0; x < Properties.width; ++x) {
        uint64_t bit = uint64_t(x) * bits;
        unsigned v = 0;
        for (int k = 0; k < bits; ++k, ++bit) v = (v << 1) | ((packed[bit >> 3] >> (7 - (bit & 7))) & 1);
        uint8_t& b = row[x >> 1];
        b = static_cast<uint8_t>((x & 1) ? (b & 0xF0) | v : (b & 0x0F) | (v << 4));
    }
}

void TTIFFGraphic::ReadImage(TStream& stream) {
    Clear();
    basePosition = static_cast<uint32_t>(stream.Position());
    FStream = &stream;
    if (!ReadProperties(stream)) throw EInvalidGraphic(corvale::Format(SInvalidImageFormat, STiffImage));

    std::unique_ptr<TDecoder> decoder;
    auto finish = [&] {
        Progress(TProgressStage::psEnding, 0, false, FProgressRect, "");
        if (decoder) {
            std::unique_ptr<TDecoder> d = std::move(decoder);
            d->FinishDecoding();
        }
    };
    try {
        TImageProperties& p = Properties;
        if (p.flags.Contains(TImageFlag::TiledImage)) {
            finish();
            return;
        }
        Progress(TProgressStage::psStarting, 0, false, FProgressRect, "Preparing...");
        ReadDirectory();
        const std::vector<uint32_t> offsets = TagNumbers(273);
        const std::vector<uint32_t> byteCounts = TagNumbers(279);

        TColorManager& cm = ColorManager;
        TConvertOptions options;
        if (p.flags.Contains(TImageFlag::BigEndianData)) options.Include(TConvertOption::SwapBytesOption);
        cm.SetSourceOptions(options);
        cm.SetSourceBits(p.sampleBits);
        cm.SetTargetBits(p.sampleBits == 16 ? 8 : p.sampleBits);
        SampleScheme source =
            p.codec == CodecKind::JpegCodec || p.codec == CodecKind::OldJpegCodec ? SampleScheme::Bgr : p.scheme;
        SampleScheme target;
        switch (source) {
            case SampleScheme::Indexed:
                target = SampleScheme::Indexed;
                if (p.hasAlpha) source = SampleScheme::GrayAlpha;
                break;
            case SampleScheme::Rgb: target = SampleScheme::Bgr; break;
            case SampleScheme::Rgba: target = SampleScheme::Bgra; break;
            case SampleScheme::Cmy:
            case SampleScheme::Cmyk:
            case SampleScheme::CieLab:
            case SampleScheme::YCbCr: target = SampleScheme::Bgr; break;
            default: target = source; break;
        }
        cm.SetSourceScheme(source);
        cm.SetTargetScheme(target);
        cm.SetSourceSamples(p.sampleCount);
        cm.SetTargetSamples(source == SampleScheme::Cmyk ? 3 : p.sampleCount);
        if (source == SampleScheme::CieLab) {
            options.Include(TConvertOption::LabScaleOption);
            cm.SetSourceOptions(options);
        }

        SetFormat(source == SampleScheme::GrayAlpha ? TPixelFormat::Indexed8 : cm.TargetFormat());
        SetRasterSize(p.width, p.height, stream.Size() - basePosition);
        FProgressRect = TProgressRect{0, 0, static_cast<int>(p.width), 1};

        if (target == SampleScheme::Indexed) {
            ReadColorMap();
        } else if (target == SampleScheme::Gray || target == SampleScheme::GrayAlpha) {
            const std::vector<TRGBQuad> table = cm.MakeGrayTable(p.flags.Contains(TImageFlag::ZeroIsWhite));
            SetColorTable(0, static_cast<int>(table.size()), table.data());
        } else if (source == SampleScheme::YCbCr) {
            cm.SetYCbCrInfo(ycbcrCoefficients, p.chromaSubsampling[0], p.chromaSubsampling[1]);
        }

        const uint64_t rowBytes = (uint64_t(p.pixelBits) * p.width + 7) / 8;
        if (rowBytes > UINT32_MAX) throw EInvalidGraphic(corvale::Format(SInvalidImageFormat, STiffImage));
        p.rowBytes = static_cast<uint32_t>(rowBytes);
        const bool predictor = p.codec != CodecKind::NoCompression && p.predictor == 2;

        decoder = CreateDecoder();
        if (decoder) {
            if (byteCounts.size() < offsets.size()) throw EInvalidGraphic(corvale::Format(SInvalidImageFormat, STiffImage));
            decoder->StartDecoding();
        }
        Progress(TProgressStage::psEnding, 0, false, FProgressRect, "");
        Progress(TProgressStage::psStarting, 0, false, FProgressRect, "Transfering...");

        // 2- and 3-bit samples are converted at their own depth and then
        // widened, value for value, to the nibbles of the 4-bit raster.
        const bool widen = (p.sampleBits == 2 || p.sampleBits == 3) && cm.TargetSamples() == 1;
        std::vector<uint8_t> packedRow(widen ? size_t(rowBytes) : 0);
        const int64_t streamSize = stream.Size();
        // Converts the rows of size bytes of decoded strip data.
        auto convertRows = [&](uint8_t* row, uint64_t size) {
            const uint8_t* previous = nullptr;
            for (uint64_t used = 0; p.currentRow < p.height && used < size; used += rowBytes, row += rowBytes) {
                if (predictor) UndoPredictor(row);
                const uint8_t* sources[1] = {row};
                const int y = static_cast<int>(p.currentRow);
                // Blank scan lines and the zero fill after data that ends
                // early repeat: a row equal to the one before converts alike.
                if (previous && std::memcmp(previous, row, size_t(rowBytes)) == 0) {
                    std::memcpy(Row(y), Row(y - 1), Stride());
                } else if (widen) {
                    cm.ConvertRow(sources, size_t(rowBytes), packedRow.data(), packedRow.size(), p.width, 0xFF);
                    WidenToNibbles(packedRow.data(), Row(y));
                } else {
                    cm.ConvertRow(sources, size_t(rowBytes), Row(y), Stride(), p.width, 0xFF);
                }
                previous = row;
                ++p.currentRow;
                Progress(TProgressStage::psRunning, RoundedPercent(p.currentRow, p.height), true, FProgressRect, "");
                ++FProgressRect.Top;
                ++FProgressRect.Bottom;
            }
        };
        p.currentRow = 0;
        p.currentStrip = 0;
        p.stripCount = static_cast<uint32_t>(offsets.size());
        for (; p.currentStrip < p.stripCount; ++p.currentStrip) {
            const uint32_t strip = p.currentStrip;
            const int64_t at = int64_t(basePosition) + offsets[strip];
            const uint32_t rows = strip < p.stripRows.size() ? p.stripRows[strip] : p.stripRows.back();
            // Rows below the image are never converted, so they are not decoded either.
            const uint64_t stripSize = uint64_t(std::min(rows, p.height - p.currentRow)) * rowBytes;
            if (stripSize == 0) continue;
            stream.SetPosition(at);
            if (decoder) {
                std::unique_ptr<uint8_t[]> buffer = AllocateStripBuffer(stripSize);
                const int64_t available = std::max<int64_t>(0, streamSize - at);
                const int64_t packedSize = std::min<int64_t>(byteCounts[strip], available);
                std::unique_ptr<uint8_t[]> packed = AllocateStripBuffer(uint64_t(packedSize));
                const int64_t got = packedSize > 0 ? std::max<int64_t>(0, stream.Read(packed.get(), packedSize)) : 0;
                std::memset(buffer.get(), 0, static_cast<size_t>(stripSize));
                const uint8_t* source = packed.get();
                uint8_t* target = buffer.get();
                decoder->DecodeBlock(source, target, got, static_cast<int64_t>(stripSize));
                convertRows(buffer.get(), stripSize);
            } else {
                // Stored rows are read a block at a time: the same rows as one
                // read of the whole strip, without a second copy of the image.
                const uint64_t blockSize = std::min(stripSize, std::max<uint64_t>(1, (256u << 10) / rowBytes) * rowBytes);
                std::unique_ptr<uint8_t[]> buffer = AllocateStripBuffer(blockSize);
                for (uint64_t done = 0; done < stripSize && p.currentRow < p.height; done += blockSize) {
                    const uint64_t size = std::min(blockSize, stripSize - done);
                    const int64_t got = std::max<int64_t>(0, stream.Read(buffer.get(), static_cast<int64_t>(size)));
                    std::memset(buffer.get() + got, 0, static_cast<size_t>(size - uint64_t(got)));
                    convertRows(buffer.get(), size);
                }
            }
        }
    } catch (...) {
        try {
            finish();
        } catch (...) {
        }
        throw;
    }
    finish();
}

}  // namespace corvale
