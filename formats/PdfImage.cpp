/*
 * Turns a PDF image object into a bitmap, reads other streams as plain bytes, and turns or mirrors
 * a finished bitmap. In DecodePdfImage the last filter of the stream chooses the path, once the
 * general filters before it have run. JPEG and JPX data go to their readers, which fill the bitmap
 * themselves; fax data and plain samples are gathered in a buffer that SamplesIntoRaster writes
 * out through the colour space and the /Decode range. Input that cannot be read raises
 * EInvalidGraphic, while data that breaks off is noted in TDamage and the picture is kept as far
 * as it goes.
 */
#include "formats/PdfImage.h"

#include <qpdf/Buffer.hh>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/CcittDecoders.h"
#include "formats/ImageLimits.h"
#include "formats/JpegImage.h"
#include "formats/PdfFilters.h"
#include "formats/PdfJpx.h"
#include "platform/SysUtils.h"

namespace corvale {

const char* const SPdfJbig2 =
    "its scan is coded in JBIG2, which no decoder Corvale may ship reads (see the README: Scanned PDFs)";
const char* const SPdfColourSpace = "its scan uses a colour space Corvale does not read: %s";

namespace {

using QPDFObj = QPDFObjectHandle;

double Number(QPDFObj obj, double otherwise) {
    if (obj.isInteger()) return double(obj.getIntValue());
    if (obj.isReal()) return obj.getNumericValue();
    return otherwise;
}

// A missing key arrives as a null object and gives the default, as does a value of another type; a
// real is rounded, so 8.0 serves as 8.
long long Integer(QPDFObj obj, long long otherwise) {
    if (obj.isInteger()) return obj.getIntValue();
    if (obj.isReal()) return std::llround(obj.getNumericValue());
    return otherwise;
}

std::string NameOf(QPDFObj obj) { return obj.isName() ? obj.getName() : std::string(); }

// Anything but a boolean true, a missing key included, counts as false.
bool Flag(QPDFObj dict, const char* key) {
    QPDFObj v = dict.getKey(key);
    return v.isBool() && v.getBoolValue();
}

// The stream's filters and their parameters, outermost first.
struct TFilterStep {
    std::string Name;
    QPDFObj Parms;
};

// The steps come out in decoding order. Both the full keys and the short ones (/F, /DP) are looked
// up, the short ones when the full ones are null. No filter at all gives an empty list, which
// callers must allow for before they use back() or size() - 1.
std::vector<TFilterStep> FiltersOf(QPDFObj dict) {
    std::vector<TFilterStep> steps;
    QPDFObj filter = dict.getKey("/Filter"), parms = dict.getKey("/DecodeParms");
    if (parms.isNull()) parms = dict.getKey("/DP");
    if (filter.isNull()) filter = dict.getKey("/F");
    if (filter.isName()) {
        // A single filter may still have its parameters in an array; the first item is then its
        // own.
        steps.push_back({filter.getName(), parms.isArray() ? parms.getArrayItem(0) : parms});
    } else if (filter.isArray()) {
        const int n = filter.getArrayNItems();
        // A step can expand its input many times over, so the length of a chain is bounded as well
        // as its output.
        if (n > 16) throw EInvalidGraphic("a stream with more than 16 filters");
        for (int i = 0; i < n; ++i) {
            QPDFObj f = filter.getArrayItem(i);
            if (!f.isName()) throw EInvalidGraphic("a stream filter that is not a name");
            // With several filters a lone parameter dictionary belongs to none in particular, so
            // each step gets null and ParmsOf falls back on the defaults.
            steps.push_back({f.getName(), parms.isArray() ? parms.getArrayItem(i) : QPDFObj::newNull()});
        }
    } else if (!filter.isNull()) {
        throw EInvalidGraphic("a stream filter that is not a name");
    }
    return steps;
}

TFilterParms ParmsOf(QPDFObj parms) {
    TFilterParms p;
    if (!parms.isDictionary()) return p;
    p.Predictor = int(Integer(parms.getKey("/Predictor"), 1));
    p.Colors = int(Integer(parms.getKey("/Colors"), 1));
    p.BitsPerComponent = int(Integer(parms.getKey("/BitsPerComponent"), 8));
    p.Columns = int(Integer(parms.getKey("/Columns"), 1));
    p.EarlyChange = int(Integer(parms.getKey("/EarlyChange"), 1));
    return p;
}

// Copies the stream's bytes as they are before any filter, so the filters can run over a buffer of
// their own.
std::vector<uint8_t> RawBytes(QPDFObj stream) {
    std::shared_ptr<Buffer> raw = stream.getRawStreamData();
    const uint8_t* p = raw->getBuffer();
    return std::vector<uint8_t>(p, p + raw->getSize());
}

// Runs the general filters of steps[0, count) over data. The last one stops
// quietly at lastLimit when it is given (0: refuse past the bomb limit).
std::vector<uint8_t> RunGeneralFilters(const std::vector<TFilterStep>& steps, size_t count,
                                       std::vector<uint8_t> data, size_t lastLimit, TDamage& damage) {
    // The limit is worked out once, from the size of the data before the first step, and holds for
    // the whole chain. Halving SIZE_MAX leaves room for the additions DecodeGeneralFilter makes to
    // it.
    const size_t bombLimit = size_t(std::min<uint64_t>(DecodedImageLimit(data.size()), SIZE_MAX / 2));
    for (size_t i = 0; i < count; ++i) {
        if (!IsGeneralFilter(steps[i].Name)) throw EInvalidGraphic("a filter chain Corvale does not read");
        // An intermediate result must not be cut quietly, since the next filter needs it whole.
        // With count 0 the data comes back as it was, lastLimit or not, so callers can get more
        // than they asked for.
        const bool last = i + 1 == count && lastLimit > 0;
        TFilterResult result = DecodeGeneralFilter(steps[i].Name, ParmsOf(steps[i].Parms), data.data(), data.size(),
                                                   last ? lastLimit : bombLimit, last);
        // The first problem in the chain is the one reported; later steps work on what was saved
        // and may fail merely because of it.
        if (result.Damaged && !damage.Damaged) {
            damage.Damaged = true;
            damage.Reason = result.Problem;
        }
        data = std::move(result.Data);
    }
    return data;
}

// ---- Colour spaces -----------------------------------------------------------------

enum class TKind { Gray, Rgb, Cmyk, Indexed };

// The palette is converted to RGB while the space is read, so an Indexed pixel needs one lookup
// later and Base is not consulted again.
struct TColourSpace {
    TKind Kind = TKind::Gray;
    TKind Base = TKind::Gray;  // of an Indexed space
    int HiVal = 0;
    std::vector<TRGBQuad> Palette;  // of an Indexed space, hival + 1 entries
    int Components() const { return Kind == TKind::Gray || Kind == TKind::Indexed ? 1 : Kind == TKind::Rgb ? 3 : 4; }
};

// Indexed counts as 1, like grey: its pixels are single numbers, whatever the base has.
int ComponentsOf(TKind kind) { return kind == TKind::Rgb ? 3 : kind == TKind::Cmyk ? 4 : 1; }

// As the colour manager turns CMYK into RGB for TIFF pages.
uint8_t InkToByte(int s, int k) { return uint8_t(std::clamp(s * k / 255 - s - k + 255, 0, 255)); }

// Expects as many bytes at s as ComponentsOf(kind) says. Grey, the default case, repeats its one
// byte.
TRGBQuad ColourOf(TKind kind, const uint8_t* s) {
    switch (kind) {
        case TKind::Rgb: return RGBQuad(s[0], s[1], s[2]);
        case TKind::Cmyk: return RGBQuad(InkToByte(s[0], s[3]), InkToByte(s[1], s[3]), InkToByte(s[2], s[3]));
        default: return RGBQuad(s[0], s[0], s[0]);
    }
}

TKind DeviceKind(QPDFObj space, int depth);

// The profile itself is not read: its component count alone picks the device space that stands in
// for it. A missing /N reads as 0 and is refused.
TKind IccKind(QPDFObj stream) {
    if (!stream.isStream()) throw EInvalidGraphic(Format(SPdfColourSpace, "ICCBased without its profile"));
    const long long n = Integer(stream.getDict().getKey("/N"), 0);
    if (n == 1) return TKind::Gray;
    if (n == 3) return TKind::Rgb;
    if (n == 4) return TKind::Cmyk;
    throw EInvalidGraphic(Format(SPdfColourSpace, "ICCBased of an unusual component count"));
}

// The name is either the space itself or the first item of an array such as [/ICCBased stream].
// Indexed is accepted at depth 0 alone: an Indexed base, or an Indexed space on JPEG or JPX data,
// passes depth 1 and is refused.
TKind DeviceKind(QPDFObj space, int depth) {
    const std::string name = space.isArray() && space.getArrayNItems() > 0 ? NameOf(space.getArrayItem(0))
                                                                          : NameOf(space);
    if (name == "/DeviceGray" || name == "/G" || name == "/CalGray") return TKind::Gray;
    if (name == "/DeviceRGB" || name == "/RGB" || name == "/CalRGB") return TKind::Rgb;
    if (name == "/DeviceCMYK" || name == "/CMYK") return TKind::Cmyk;
    if (name == "/ICCBased" && space.isArray() && space.getArrayNItems() > 1) return IccKind(space.getArrayItem(1));
    if ((name == "/Indexed" || name == "/I") && depth == 0) return TKind::Indexed;
    throw EInvalidGraphic(Format(SPdfColourSpace, name.empty() ? "unnamed" : name.substr(1).c_str()));
}

TColourSpace ColourSpaceOf(QPDFObj space, TDamage& damage) {
    TColourSpace cs;
    cs.Kind = DeviceKind(space, 0);
    if (cs.Kind != TKind::Indexed) return cs;
    // The array holds the name, the base space, the highest index and the colours, in that order.
    if (!space.isArray() || space.getArrayNItems() < 4) throw EInvalidGraphic("an Indexed colour space cut short");
    cs.Base = DeviceKind(space.getArrayItem(1), 1);
    const long long hival = Integer(space.getArrayItem(2), -1);
    if (hival < 0 || hival > 255) throw EInvalidGraphic("an Indexed colour space of more than 256 colours");
    cs.HiVal = int(hival);
    const size_t n = size_t(ComponentsOf(cs.Base));
    // One entry more than the highest index: an RGB base with hival 15 needs 3 * 16 = 48 bytes.
    const size_t want = n * size_t(hival + 1);
    QPDFObj lookup = space.getArrayItem(3);
    std::string bytes;
    if (lookup.isString()) {
        bytes = lookup.getStringValue();
    } else if (lookup.isStream()) {
        const std::vector<TFilterStep> steps = FiltersOf(lookup.getDict());
        // Damage in the colour table is recorded as damage of the image, and bytes past the last
        // colour are not asked for.
        const std::vector<uint8_t> data = RunGeneralFilters(steps, steps.size(), RawBytes(lookup), want, damage);
        bytes.assign(data.begin(), data.end());
    } else {
        throw EInvalidGraphic("an Indexed colour space without its colours");
    }
    // A short table leaves its last colours black, as viewers show them.
    bytes.resize(want, '\0');
    for (int i = 0; i <= cs.HiVal; ++i)
        cs.Palette.push_back(ColourOf(cs.Base, reinterpret_cast<const uint8_t*>(bytes.data()) + n * i));
    return cs;
}

// ---- Samples into rasters ----------------------------------------------------------

inline unsigned SampleAt(const uint8_t* row, size_t i, int bits) {
    switch (bits) {
        case 8: return row[i];
        case 16: return row[2 * i];  // the high byte, as the PNG reader keeps it
        case 1: return row[i >> 3] >> (7 - (i & 7)) & 1;
        case 2: return row[i >> 2] >> (6 - 2 * (i & 3)) & 3;
        default: return row[i >> 1] >> (4 - 4 * (i & 1)) & 15;
    }
}

// The byte a level of 0..1 gives, after the /Decode range of its component.
uint8_t Level(double dmin, double dmax, double t) {
    return uint8_t(std::lround(std::clamp(dmin + t * (dmax - dmin), 0.0, 1.0) * 255));
}

struct TDecodeRange {
    std::vector<double> Values;  // 2 per component
    double Min(int c) const { return Values[2 * c]; }
    double Max(int c) const { return Values[2 * c + 1]; }
    // True if each component runs from exactly 1 to 0; an empty range is not inverted.
    bool Inverted() const {
        for (size_t c = 0; c + 1 < Values.size(); c += 2)
            if (!(Values[c] == 1 && Values[c + 1] == 0)) return false;
        return !Values.empty();
    }
};

// max is the upper end when no range is given: 1 for levels, the highest sample value for Indexed,
// whose range yields palette indexes. An array too short for the components is ignored as a whole.
TDecodeRange DecodeOf(QPDFObj dict, int components, double max) {
    TDecodeRange range;
    QPDFObj decode = dict.getKey("/Decode");
    if (decode.isNull()) decode = dict.getKey("/D");
    const bool given = decode.isArray() && decode.getArrayNItems() >= 2 * components;
    for (int c = 0; c < components; ++c) {
        range.Values.push_back(given ? Number(decode.getArrayItem(2 * c), 0) : 0);
        range.Values.push_back(given ? Number(decode.getArrayItem(2 * c + 1), max) : max);
    }
    return range;
}

// There is no two-bit raster, so 2 bits go into Indexed4; 16 bits go into Indexed8, by their high
// byte.
TPixelFormat IndexedFormat(int bits) {
    return bits == 1 ? TPixelFormat::Indexed1 : bits <= 4 ? TPixelFormat::Indexed4 : TPixelFormat::Indexed8;
}

// Changes one pixel and leaves the others in the same byte alone. In Indexed4 an even x is the
// high half. The index must fit the format, as it is not masked here.
void PutIndex(uint8_t* row, int x, unsigned index, TPixelFormat format) {
    switch (format) {
        case TPixelFormat::Indexed1:
            if (index) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            else row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
            break;
        case TPixelFormat::Indexed4:
            row[x >> 1] = uint8_t(x & 1 ? (row[x >> 1] & 0xF0) | index : (row[x >> 1] & 0x0F) | index << 4);
            break;
        default: row[x] = uint8_t(index);
    }
}

// Samples of rows of width pixels, bits each, components per pixel, into
// the raster (allocated by the caller) in the colour space's format.
void SamplesIntoRaster(const uint8_t* data, size_t rowBytes, int rows, int width, int bits, const TColourSpace& cs,
                       const TDecodeRange& decode, bool imageMask, TBitmap& bitmap) {
    const int components = cs.Components();
    // SampleAt keeps the high byte of a 16-bit sample, so such samples also end at 255.
    const unsigned maxSample = bits == 16 ? 255 : (1u << bits) - 1;
    if (imageMask) {
        // Samples of 0 paint (after /Decode): the paint is the scan's ink.
        const bool inverted = decode.Min(0) == 1;
        const TRGBQuad table[2] = {inverted ? RGBQuad(255, 255, 255) : RGBQuad(0, 0, 0),
                                   inverted ? RGBQuad(0, 0, 0) : RGBQuad(255, 255, 255)};
        bitmap.SetColorTable(0, 2, table);
        // The bits are copied unchanged and the two table entries carry the meaning, so inverting
        // a mask costs no work per pixel.
        for (int y = 0; y < rows; ++y) std::memcpy(bitmap.Row(y), data + y * rowBytes, (size_t(width) + 7) / 8);
        return;
    }
    if (cs.Kind == TKind::Gray || cs.Kind == TKind::Indexed) {
        const TPixelFormat format = bitmap.Format();
        const int entries = ColorTableSize(format);
        std::vector<TRGBQuad> table(entries);
        // Two-bit samples take every fifth entry of a 16-entry table, as the
        // PNG reader places them.
        const unsigned spread = bits == 2 ? 5 : 1;
        for (int i = 0; i < entries; ++i) {
            if (cs.Kind == TKind::Gray) {
                // The grey levels go into the table after /Decode, so the pixels need no change.
                // For 2 bits the samples 0 to 3 become entries 0, 5, 10 and 15, and entry 5 is 5 /
                // 15, the third it should be.
                const double t = double(i) / (entries - 1);
                const uint8_t g = Level(decode.Min(0), decode.Max(0), t);
                table[i] = RGBQuad(g, g, g);
            } else {
                const long idx = i;
                const double range = double((1u << std::min(bits, 8)) - 1);
                // Maps a sample to its palette index: 4 bits with the range 15 to 0 sends sample 2
                // to 15 - 2 = 13. Results outside the palette, and entries no sample of this width
                // can reach, become black.
                const long v = std::lround(decode.Min(0) + idx * (decode.Max(0) - decode.Min(0)) / range);
                table[i] = v >= 0 && v <= cs.HiVal && idx <= long(range) ? cs.Palette[v] : RGBQuad(0, 0, 0);
            }
        }
        bitmap.SetColorTable(0, entries, table.data());
        const unsigned mul = cs.Kind == TKind::Gray ? spread : 1;
        // At these widths the samples are packed just as the raster packs its pixels, so whole
        // rows can be copied. The others go through SampleAt one by one.
        const bool straight = bits == 1 || bits == 4 || bits == 8;
        for (int y = 0; y < rows; ++y) {
            const uint8_t* in = data + y * rowBytes;
            uint8_t* out = bitmap.Row(y);
            if (straight) {
                std::memcpy(out, in, (size_t(width) * bits + 7) / 8);
                continue;
            }
            for (int x = 0; x < width; ++x) PutIndex(out, x, SampleAt(in, x, bits) * mul, format);
        }
        return;
    }
    // Colour: a table of bytes per component and sample value.
    std::vector<std::array<uint8_t, 256>> lut(components);
    for (int c = 0; c < components; ++c)
        for (unsigned v = 0; v <= maxSample; ++v) lut[c][v] = Level(decode.Min(c), decode.Max(c), double(v) / maxSample);
    uint8_t s[4];
    for (int y = 0; y < rows; ++y) {
        const uint8_t* in = data + y * rowBytes;
        uint8_t* out = bitmap.Row(y);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) s[c] = lut[c][SampleAt(in, size_t(x) * components + c, bits)];
            const TRGBQuad q = ColourOf(cs.Kind, s);
            // The raster holds its bytes as blue, green, red.
            out[3 * x] = q.rgbBlue, out[3 * x + 1] = q.rgbGreen, out[3 * x + 2] = q.rgbRed;
        }
    }
}

// ---- Fax ---------------------------------------------------------------------------

// One-dimensional rows without end-of-line codes and not aligned to bytes:
// each row's codes follow the last row's at once. An end-of-line code met
// on the way is passed over.
class TPdfFaxRowsDecoder : public TCCITTDecoder {
public:
    using TCCITTDecoder::TCCITTDecoder;
    // Runs alternate between white and black, and each row starts with white. A row that opens in
    // black has a white run of 0 first, so zero runs are normal; but nine of them without a longer
    // run between them mean the decoder makes no headway, and it stops.
    void DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override {
        BeginBlock(source, target, packedSize, unpackedSize);
        FBlackColour = false;
        int stuck = 0;
        while (HasBits() && !OutputFull()) {
            const int64_t run = FBlackColour ? BlackRun() : WhiteRun();
            // Tested before the checks for damage, so that an end-of-line code is neither taken
            // for a bad run nor changes the colour.
            if (run == EndOfLine) continue;
            if (run < 0 || (run == 0 && ++stuck > 8)) break;  // damaged: the rows so far stay
            if (run > 0) stuck = 0;
            if (WriteRun(run)) {
                EndRow();
                FBlackColour = false;
                continue;
            }
            FBlackColour = !FBlackColour;
        }
        NoteShortOutput();
    }
};

void DecodeFax(const std::vector<uint8_t>& data, QPDFObj parms, int width, int height, std::vector<uint8_t>& rows,
               TDamage& damage) {
    // Where a parameter is missing its default counts: one-dimensional coding, no alignment, no
    // end-of-line codes, 1728 columns.
    const long long k = parms.isDictionary() ? Integer(parms.getKey("/K"), 0) : 0;
    const bool byteAlign = parms.isDictionary() && Flag(parms, "/EncodedByteAlign");
    const bool endOfLine = parms.isDictionary() && Flag(parms, "/EndOfLine");
    const long long columns = parms.isDictionary() ? Integer(parms.getKey("/Columns"), 1728) : 1728;
    // The decoder would break its rows at a different place than the image does, and the picture
    // would shear.
    if (columns != width)
        throw EInvalidGraphic(Format("fax data %lld pixels wide in an image %d wide", columns, width));
    std::unique_ptr<TDecoder> decoder;
    // The order of the tests matters: a negative /K means Group 4 whatever /EndOfLine says, and a
    // positive one is accepted if the rows have end-of-line codes and refused otherwise.
    if (k < 0) {
        if (byteAlign) throw EInvalidGraphic("Group 4 fax data with rows aligned to bytes, which Corvale does not read");
        decoder = std::make_unique<TCCITTFax4Decoder>(0, false, uint32_t(width));
    } else if (endOfLine) {
        decoder = std::make_unique<TCCITTFax3Decoder>(k > 0 ? 1 : 0, false, false, uint32_t(width));
    } else if (k > 0) {
        throw EInvalidGraphic("two-dimensional Group 3 fax data without end-of-line codes, which Corvale does not read");
    } else if (byteAlign) {
        decoder = std::make_unique<TCCITTMHDecoder>(0, false, false, uint32_t(width));
    } else {
        decoder = std::make_unique<TPdfFaxRowsDecoder>(0, false, false, uint32_t(width));
    }
    const size_t rowBytes = (size_t(width) + 7) / 8;
    // The fax decoders write 1 for black, so rows they do not reach stay in their white.
    rows.assign(rowBytes * height, 0);
    const uint8_t* in = data.data();
    uint8_t* out = rows.data();
    decoder->StartDecoding();
    decoder->DecodeBlock(in, out, int64_t(data.size()), int64_t(rows.size()));
    decoder->FinishDecoding();
    // Whole rows count as decoded: at 1728 pixels a row has 216 bytes, so output that ends after
    // 21700 bytes makes 100 rows.
    if (decoder->ShortOutput() >= 0 && size_t(decoder->ShortOutput()) < rows.size()) {
        damage.Damaged = true;
        damage.Reason = "the fax data ends before the page does";
        damage.RowsDecoded = int(decoder->ShortOutput() / int64_t(rowBytes));
        damage.RowsTotal = height;
    }
}

// ---- Soft masks --------------------------------------------------------------------

bool MakesTransparent(QPDFObj smask) {
    if (!smask.isStream()) return false;
    QPDFObj dict = smask.getDict();
    const std::vector<TFilterStep> steps = FiltersOf(dict);
    for (const TFilterStep& s : steps)
        if (!IsGeneralFilter(s.Name)) return true;  // not checked: said to be
    int width = 0, height = 0;
    PdfImageSize(smask, width, height);
    const long long bits = Integer(dict.getKey("/BitsPerComponent"), 8);
    if (width <= 0 || height <= 0 || (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)) return true;
    const size_t rowBytes = (size_t(width) * bits + 7) / 8;
    const uint64_t want = uint64_t(rowBytes) * height;
    std::vector<uint8_t> raw = RawBytes(smask);
    CheckDecodedImage(want, raw.size());
    // Damage in the mask is kept apart from the image's own, which it would otherwise be reported
    // as.
    TDamage ignored;
    const std::vector<uint8_t> data = RunGeneralFilters(steps, steps.size(), std::move(raw), size_t(want), ignored);
    const TDecodeRange decode = DecodeOf(dict, 1, 1);
    // With a range that starts at 1, sample 0 is the opaque one; otherwise it is the highest
    // value, 255 for 16 bits because SampleAt gives the high byte.
    const unsigned opaque = decode.Min(0) == 1 ? 0 : bits == 16 ? 255 : (1u << bits) - 1;
    if (data.size() < want) return true;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (SampleAt(data.data() + y * rowBytes, x, int(bits)) != opaque) return true;
    return false;
}

}  // namespace

// Runs the whole chain with the limit applied to each step, and refuses data that passes it.
// Damage is not passed on: the caller gets the bytes up to where the data broke off.
std::vector<uint8_t> PdfStreamBytes(QPDFObj stream, size_t limit) {
    const std::vector<TFilterStep> steps = FiltersOf(stream.getDict());
    std::vector<uint8_t> data = RawBytes(stream);
    for (const TFilterStep& step : steps) {
        if (!IsGeneralFilter(step.Name)) throw EInvalidGraphic("a content stream with a filter for images");
        data = DecodeGeneralFilter(step.Name, ParmsOf(step.Parms), data.data(), data.size(), limit, false).Data;
    }
    // A stream without filters has met no limit yet.
    if (data.size() > limit) throw EInvalidGraphic(SPdfDataBomb);
    return data;
}

// A side that is missing, not positive or above 2^24 comes back as 0, which callers have to test.
// The bound also keeps the row and raster sizes computed from these sides within 64 bits.
void PdfImageSize(QPDFObj image, int& width, int& height) {
    width = height = 0;
    if (!image.isStream()) return;
    QPDFObj dict = image.getDict();
    const long long w = Integer(dict.getKey("/Width"), 0), h = Integer(dict.getKey("/Height"), 0);
    if (w > 0 && w <= (1 << 24)) width = int(w);
    if (h > 0 && h <= (1 << 24)) height = int(h);
}

// Fills bitmap, damage and facts, or raises. The size goes into facts before anything is decoded,
// so it is there even when the decoding then fails.
void DecodePdfImage(QPDFObj image, TBitmap& bitmap, TDamage& damage, TPdfImageFacts& facts, unsigned threads) {
    QPDFObj dict = image.getDict();
    int width = 0, height = 0;
    PdfImageSize(image, width, height);
    if (width <= 0 || height <= 0) throw EInvalidGraphic("an image without a proper width and height");
    facts.Width = width, facts.Height = height;
    const bool imageMask = Flag(dict, "/ImageMask");
    const std::vector<TFilterStep> steps = FiltersOf(dict);
    // An image filter is accepted in last place alone; one further forward is refused by
    // RunGeneralFilters.
    const std::string last = steps.empty() ? std::string() : steps.back().Name;
    if (last == "/JBIG2Decode") throw EInvalidGraphic(SPdfJbig2);
    const bool dct = last == "/DCTDecode" || last == "/DCT";
    const bool fax = last == "/CCITTFaxDecode" || last == "/CCF";
    const bool jpx = last == "/JPXDecode";
    const bool imageFilter = dct || fax || jpx;
    if (!last.empty() && !imageFilter && !IsGeneralFilter(last))
        throw EInvalidGraphic("its scan is coded with a filter Corvale does not read: " + last.substr(1));

    std::vector<uint8_t> raw = RawBytes(image);
    // Kept now because raw is moved away before all uses of its size could be over.
    const uint64_t rawSize = raw.size();

    // The mask is not applied to the picture; the caller merely learns whether there is one that
    // matters.
    if (dict.hasKey("/SMask")) facts.Transparent = MakesTransparent(dict.getKey("/SMask"));

    if (dct || jpx) {
        // The limit 0 asks for the whole output: a coded picture cut at some byte count would be
        // damaged.
        std::vector<uint8_t> data = RunGeneralFilters(steps, steps.size() - 1, std::move(raw), 0, damage);
        TKind kind = TKind::Rgb;
        QPDFObj space = dict.getKey("/ColorSpace");
        // The readers settle the colours themselves. The kind is needed just to read /Decode
        // below, and an unreadable colour space is refused here.
        if (!space.isNull()) kind = DeviceKind(space, 1);
        if (jpx) {
            DecodeJpx(data, bitmap, damage, threads);
        } else {
            TMemoryStream stream;
            stream.WriteBuffer(data.data(), int64_t(data.size()));
            data = {};
            stream.SetPosition(0);
            TJPEGImage jpeg;
            TLoadOptions options;
            options.Threads = threads;
            jpeg.SetLoadOptions(options);
            jpeg.LoadFromStream(stream);
            jpeg.TakeInto(bitmap);
            // Damage from the filters before the JPEG came first and is the likelier cause, so it
            // is not overwritten.
            if (jpeg.LoadDamage().Damaged && !damage.Damaged) damage = jpeg.LoadDamage();
        }
        // A CMYK JPEG's inversion is the one its Adobe marker states, which
        // the JPEG reader applies; /Decode [1 0 1 0 1 0 1 0] only says so.
        if (kind != TKind::Cmyk && DecodeOf(dict, ComponentsOf(kind), 1).Inverted()) {
            // With a colour table, inverting the table inverts the picture and the pixels stay as
            // they are.
            if (IsIndexed(bitmap.Format())) {
                std::vector<TRGBQuad> table = bitmap.ColorTable();
                for (TRGBQuad& q : table)
                    q = RGBQuad(uint8_t(255 - q.rgbRed), uint8_t(255 - q.rgbGreen), uint8_t(255 - q.rgbBlue));
                bitmap.SetColorTable(0, int(table.size()), table.data());
            } else {
                // Covers the pixels and leaves out any padding at the end of a row.
                const size_t bytes = size_t(bitmap.Width()) * (bitmap.BitsPerPixel() / 8);
                for (int y = 0; y < bitmap.Height(); ++y) {
                    uint8_t* row = bitmap.Row(y);
                    for (size_t i = 0; i < bytes; ++i) row[i] = uint8_t(255 - row[i]);
                }
            }
        }
        return;
    }

    // The defaults, grey at 1 bit, are what an image mask uses; it skips the block below.
    TColourSpace cs;
    int bits = 1;
    if (!imageMask) {
        QPDFObj space = dict.getKey("/ColorSpace");
        if (space.isNull()) space = dict.getKey("/CS");
        if (space.isNull() && !fax) throw EInvalidGraphic("an image without a colour space");
        cs = space.isNull() ? TColourSpace() : ColourSpaceOf(space, damage);
        // Without a stated depth, fax data has 1 bit; other data gets 0, which the next test
        // refuses.
        bits = int(Integer(dict.getKey("/BitsPerComponent"), fax ? 1 : 0));
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
            throw EInvalidGraphic(Format("an image of %d bits per sample", bits));
        if (cs.Kind == TKind::Indexed && bits == 16) throw EInvalidGraphic("an Indexed image of 16 bits per sample");
    }
    if (fax && (bits != 1 || cs.Kind != TKind::Gray))
        throw EInvalidGraphic("fax data that is not a bilevel grey image");
    const int components = cs.Components();
    // Each row starts on a new byte: 10 pixels of 1 bit take 2 bytes, 10 of three 4-bit components
    // take 15.
    const size_t rowBytes = (size_t(width) * components * bits + 7) / 8;
    const uint64_t sampleBytes = uint64_t(rowBytes) * height;
    const TPixelFormat format =
        imageMask || cs.Kind == TKind::Gray || cs.Kind == TKind::Indexed ? IndexedFormat(imageMask ? 1 : bits)
                                                                          : TPixelFormat::Rgb24;
    // Raster rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which take 16 bytes.
    const uint64_t rasterBytes = (uint64_t(width) * BitsPerPixel(format) + 31) / 32 * 4 * height;
    // Samples and raster are in memory together, so their sum is checked, and before either is
    // allocated.
    CheckDecodedImage(rasterBytes + sampleBytes, rawSize);

    std::vector<uint8_t> samples;
    TDecodeRange decode;
    if (fax) {
        std::vector<uint8_t> data = RunGeneralFilters(steps, steps.size() - 1, std::move(raw), 0, damage);
        DecodeFax(data, steps.back().Parms, width, height, samples, damage);
        // The fax decoders write 1 for black, as the TIFF reader keeps them;
        // the image's samples are 0 for black unless BlackIs1, and its
        // /Decode maps them on: without BlackIs1 the range runs backwards.
        QPDFObj parms = steps.back().Parms;
        const bool blackIs1 = parms.isDictionary() && Flag(parms, "/BlackIs1");
        decode = DecodeOf(dict, 1, 1);
        if (!blackIs1) std::swap(decode.Values[0], decode.Values[1]);
    } else {
        samples = RunGeneralFilters(steps, steps.size(), std::move(raw), size_t(sampleBytes), damage);
        decode = DecodeOf(dict, components, cs.Kind == TKind::Indexed ? double((1u << bits) - 1) : 1.0);
        if (samples.size() < sampleBytes) {
            if (!damage.Damaged) {
                damage.Damaged = true;
                damage.Reason = "the image data ends before the page does";
            }
            // An incomplete row is not counted, and it is not drawn either.
            damage.RowsDecoded = int(samples.size() / rowBytes);
            damage.RowsTotal = height;
        }
    }
    // Rows the data did not reach show white, as a viewer shows them.
    const int rows = int(std::min<uint64_t>(height, samples.size() / rowBytes));
    bitmap.AllocateForOverwrite(format, width, height);
    SamplesIntoRaster(samples.data(), rowBytes, rows, width, bits, cs, decode, imageMask, bitmap);
    if (rows < height) {
        int white = 0;
        if (format != TPixelFormat::Rgb24) {
            const std::vector<TRGBQuad>& table = bitmap.ColorTable();
            // Takes the brightest entry, the first of equals, since the place of white depends on
            // /Decode and the palette.
            int best = -1;
            for (size_t i = 0; i < table.size(); ++i) {
                const int sum = table[i].rgbRed + table[i].rgbGreen + table[i].rgbBlue;
                if (sum > best) best = sum, white = int(i);
            }
        }
        for (int y = rows; y < height; ++y) {
            uint8_t* row = bitmap.Row(y);
            if (format == TPixelFormat::Rgb24) std::memset(row, 255, size_t(width) * 3);
            else for (int x = 0; x < width; ++x) PutIndex(row, x, unsigned(white), format);
        }
    }
    // Catches damage noted without a row count, as from a filter or a colour table.
    if (damage.Damaged && damage.RowsTotal == 0) damage.RowsTotal = height, damage.RowsDecoded = rows;
}

// ---- Placement ---------------------------------------------------------------------

namespace {

// The counterpart of PutIndex, with the same packing.
unsigned GetIndex(const uint8_t* row, int x, TPixelFormat format) {
    switch (format) {
        case TPixelFormat::Indexed1: return row[x >> 3] >> (7 - (x & 7)) & 1;
        case TPixelFormat::Indexed4: return x & 1 ? row[x >> 1] & 15 : row[x >> 1] >> 4;
        default: return row[x];
    }
}

}  // namespace

// Walks the output and fetches each pixel from its source. The flips are undone first and the
// transposition after, so they mirror the picture as already transposed. For a 3 by 2 picture with
// Transpose and FlipX, output pixel (0, 0) has ox 1 and oy 0 and comes from column 0 of row 1: a
// quarter turn clockwise.
void ApplyPlacement(TBitmap& bitmap, const TPlacement& placement) {
    if (placement.Identity()) return;
    const TPixelFormat format = bitmap.Format();
    const int w = bitmap.Width(), h = bitmap.Height();
    const int outW = placement.Transpose ? h : w, outH = placement.Transpose ? w : h;
    TBitmap turned;
    turned.AllocateForOverwrite(format, outW, outH);
    if (IsIndexed(format)) turned.SetColorTable(0, int(bitmap.ColorTable().size()), bitmap.ColorTable().data());
    const bool rgb = format == TPixelFormat::Rgb24;
    if (!rgb && !IsIndexed(format)) throw EInvalidGraphic("a raster format that cannot be turned");
    for (int y = 0; y < outH; ++y) {
        uint8_t* out = turned.Row(y);
        // PutIndex keeps the neighbouring bits of a byte, so the row needs defined contents first;
        // this also clears its padding.
        std::memset(out, 0, turned.Stride());
        for (int x = 0; x < outW; ++x) {
            const int ox = placement.FlipX ? outW - 1 - x : x, oy = placement.FlipY ? outH - 1 - y : y;
            const int u = placement.Transpose ? oy : ox, v = placement.Transpose ? ox : oy;
            const uint8_t* in = bitmap.Row(v);
            if (rgb) std::memcpy(out + 3 * x, in + 3 * u, 3);
            else PutIndex(out, x, GetIndex(in, u, format), format);
        }
    }
    bitmap.TakeFrom(turned);
}

}  // namespace corvale
