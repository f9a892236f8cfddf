/*
 * Converts rows of samples from one colour scheme and depth to another, and builds the colour
 * tables that go with indexed and gray targets. Setters record the source and target description,
 * and the next size query or row conversion picks a converter through Selected if anything
 * changed. ConvertRow then checks plane count and buffer sizes and hands the row to one Convert
 * method. With a pass mask the source holds only the pixels of that pass, closely packed, while
 * the target is addressed by full row position, so source and target advance separately.
 */
#include "formats/ImageColor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "formats/RowKernels.h"
#include "imaging/PackedPixels.h"

namespace corvale {

namespace {

const char* const SBitsInvalid = "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";
const char* const SSamplesInvalid = "Sample count per pixel does not correspond to the given color scheme.";
const char* const SIndexedMismatch = "Conversion between indexed and non-indexed pixel formats is not supported.";
const char* const SNoConverter = "Color conversion failed. Could not find a proper method.";
const char* const SSubsamplingInvalid = "Subsampling value is invalid. Allowed are 1, 2 and 4.";
const char* const SSubsamplingOrder = "Vertical subsampling value must be <= horizontal subsampling value.";

// Truncates, so only 65535 gives 255 and 65534 gives 254. The largest product, 65535 * 255, fits
// 32 bits.
inline uint8_t ScaleTo8(uint32_t v) { return static_cast<uint8_t>(v * 255 / 65535); }
// 65535 / 255 is exactly 257, so this repeats the byte in both halves (0x80 becomes 0x8080) and
// ScaleTo8 brings back the same byte.
inline uint32_t Scale8To16(uint32_t v) { return v * 65535 / 255; }
inline uint8_t ClampToByte(int64_t x) { return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x); }

struct TLinearRgb {
    double Red, Green, Blue;
};

// CIE L*a*b* relative to the D65 white (the white of the sRGB display and of
// the files other tools write) to linear sRGB. Lightness is perceptual, so the
// result still needs the sRGB transfer curve before it is a byte.
TLinearRgb LabToLinearSrgb(double l, double a, double b) {
    constexpr double kEpsilon = 216.0 / 24389.0, kKappa = 24389.0 / 27.0;
    // With l = 100 and a = b = 0 the three values are 1, which gives the white point itself.
    const double fy = (l + 16.0) / 116.0, fx = fy + a / 500.0, fz = fy - b / 200.0;
    // The curve is a cube above the threshold and a straight line below it; the two pieces meet
    // there.
    auto inverse = [&](double f) { return f * f * f > kEpsilon ? f * f * f : (116.0 * f - 16.0) / kKappa; };
    const double x = 0.95047 * inverse(fx);
    // The product of the two constants is 8, the lightness below which the linear piece applies.
    const double y = l > kKappa * kEpsilon ? fy * fy * fy : l / kKappa;
    const double z = 1.08883 * inverse(fz);
    return {3.2404542 * x - 1.5371385 * y - 0.4985314 * z, -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
            0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
}

// The sRGB byte of a linear intensity: the byte whose interval of the sRGB
// curve holds it, found among the 255 boundaries where the curve crosses a
// half level, so the result is the rounded curve itself.
uint8_t SrgbByteOfLinear(double v) {
    // Filled once, on the first call, so the costly pow is not repeated for each pixel.
    static const std::array<double, 255> boundaries = [] {
        std::array<double, 255> t{};
        for (size_t i = 0; i < t.size(); ++i) {
            const double level = (static_cast<double>(i) + 0.5) / 255.0;
            // Inverts the sRGB curve at the level halfway between bytes i and i + 1.
            t[i] = level <= 0.04045 ? level / 12.92 : std::pow((level + 0.055) / 1.055, 2.4);
        }
        return t;
    }();
    // The count of boundaries not above v is the byte. Values below the first boundary, negative
    // ones included, give 0, and values from the last one up give 255, so out-of-gamut colours
    // need no clamping first.
    return static_cast<uint8_t>(std::upper_bound(boundaries.begin(), boundaries.end(), v) - boundaries.begin());
}

// Assembled byte by byte, so the result does not depend on the host: low byte first, or high byte
// first with swap.
inline uint16_t Read16(const uint8_t* p, bool swap) {
    return swap ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline void Write16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The highest mask bit stands for pixel 0 and the pattern repeats every eight pixels: 0x88 passes
// pixels 0, 4, 8, 12 and so on.
inline bool Passes(uint8_t passMask, uint32_t i) { return (passMask >> (7 - (i & 7))) & 1; }

// Bit fields of a row, most significant bits first.
inline uint32_t GetField(const uint8_t* row, uint64_t index, int bits) { return PackedPixel(row, index, unsigned(bits)); }
inline void PutField(uint8_t* row, uint64_t index, int bits, uint32_t v) { SetPackedPixel(row, index, unsigned(bits), v); }

// Where the samples of each pixel lie: interleaved in one row or one per plane.
struct TSampleWalk {
    const uint8_t* p[4] = {};
    size_t step = 0;         // bytes from one pixel to the next
    size_t sampleBytes = 0;  // 1 or 2
    bool swap = false;
    // One offset serves all planes, as they advance by the same step.
    size_t offset = 0;

    TSampleWalk(std::span<const uint8_t* const> sources, size_t samples, int bits, bool swapBytes)
        : sampleBytes(size_t(bits) / 8), swap(swapBytes) {
        const bool planar = sources.size() > 1;
        // For four 8-bit samples the step is 4 bytes interleaved but 1 byte in planes; for 16-bit
        // samples it is 8 and 2.
        step = planar ? sampleBytes : samples * sampleBytes;
        for (size_t k = 0; k < samples; ++k) p[k] = planar ? sources[k] : sources[0] + k * sampleBytes;
    }
    const uint8_t* At(size_t k) const { return p[k] + offset; }
    uint32_t Value(size_t k) const { return sampleBytes == 2 ? Read16(At(k), swap) : *At(k); }
    // To be called once per pixel taken from the source, and not for pixels the pass mask skips.
    void Next() { offset += step; }
};

// Writes a colour in the target's byte order.
inline void PutColour(uint8_t* target, uint8_t blue, uint8_t green, uint8_t red, bool rgbOrder) {
    target[0] = rgbOrder ? red : blue;
    target[1] = green;
    target[2] = rgbOrder ? blue : red;
}

// Gray with alpha counts only as a source: its alpha can be dropped on the way to gray, but no
// converter writes it.
inline bool IndexLike(SampleScheme s, bool source) {
    return s == SampleScheme::Indexed || s == SampleScheme::Gray || (source && s == SampleScheme::GrayAlpha);
}
inline bool HasAlpha(SampleScheme s) {
    return s == SampleScheme::GrayAlpha || s == SampleScheme::Rgba || s == SampleScheme::Bgra;
}
inline bool BgrTarget(SampleScheme s) { return s == SampleScheme::Bgr || s == SampleScheme::Bgra; }
inline bool RgbTarget(SampleScheme s) { return s == SampleScheme::Rgb || s == SampleScheme::Rgba; }

// Single-precision arithmetic that raises where a floating-point unit would trap.
inline float CheckedDivide(float a, float b) {
    if (b == 0.0f) {
        if (a == 0.0f) throw EInvalidOp();
        throw EZeroDivide();
    }
    float q = a / b;
    // Catches a quotient too large for a float, and operands that were not finite.
    if (!std::isfinite(q)) throw EInvalidOp();
    return q;
}
inline int CheckedRound(float x) {
    // 2147483648 is 2^31, the first magnitude an int cannot hold on the positive side; casting
    // such a value would be undefined. The halves go to the even neighbour in the default rounding
    // mode, so 2.5 becomes 2.
    if (!std::isfinite(x) || std::fabs(x) >= 2147483648.0f) throw EInvalidOp();
    return static_cast<int>(std::nearbyint(x));
}

}  // namespace

TColorManager::TColorManager() {
    // With equal gammas the exponent is 1 and the table maps each byte to itself; with any
    // positive exponent 0 and 255 keep their values.
    const double exponent = double(FMainGamma) / double(FDisplayGamma);
    for (int i = 0; i < 256; ++i)
        FGammaTable[i] = static_cast<uint8_t>(std::lround(255.0 * std::pow(i / 255.0, exponent)));
}

// Checks before storing, so a rejected value leaves the setting as it was, and storing the same
// value again does not count as a change. This is a range check only: whether a pair of depths can
// be converted is settled in SelectConverter.
void TColorManager::SetChecked(int& setting, int value, int highest, const char* message) {
    if (value < 1 || value > highest) throw EColorConversionError(message);
    if (value != setting) setting = value, Changed();
}

void TColorManager::SetSourceBits(int bits) { SetChecked(FSourceBits, bits, 16, SBitsInvalid); }
void TColorManager::SetTargetBits(int bits) { SetChecked(FTargetBits, bits, 16, SBitsInvalid); }
void TColorManager::SetSourceSamples(int samples) { SetChecked(FSourceSamples, samples, 4, SSamplesInvalid); }
void TColorManager::SetTargetSamples(int samples) { SetChecked(FTargetSamples, samples, 4, SSamplesInvalid); }

void TColorManager::SetSourceScheme(SampleScheme scheme) {
    if (scheme != FSourceScheme) FSourceScheme = scheme, Changed();
}

void TColorManager::SetTargetScheme(SampleScheme scheme) {
    if (scheme != FTargetScheme) FTargetScheme = scheme, Changed();
}

// The alpha option is not the caller's to choose, since SelectConverter overwrites it from the
// scheme. Options passed without it for an Rgba source therefore differ from the stored ones after
// a selection and count as a change.
void TColorManager::SetSourceOptions(TConvertOptions options) {
    if (!(options == FSourceOptions)) FSourceOptions = options, Changed();
}

void TColorManager::SetTargetOptions(TConvertOptions options) {
    if (!(options == FTargetOptions)) FTargetOptions = options, Changed();
}

// Goes by sample count and depth alone, not by the scheme. Two bits per sample are reported as
// Indexed4, because there is no separate case for them, and single samples of 5 to 7 bits as
// CustomFormat.
TPixelFormat TColorManager::TargetFormat() const {
    const int bits = FTargetBits;
    switch (FTargetSamples) {
        case 1:
            if (bits == 1) return TPixelFormat::Indexed1;
            if (bits <= 4) return TPixelFormat::Indexed4;
            if (bits >= 8) return TPixelFormat::Indexed8;
            return TPixelFormat::CustomFormat;
        case 3:
            return bits <= 5 ? TPixelFormat::Rgb15 : TPixelFormat::Rgb24;
        case 4:
            return bits >= 8 ? TPixelFormat::Rgb32 : TPixelFormat::CustomFormat;
        default:
            return TPixelFormat::CustomFormat;
    }
}

// Puts off the selection until a converter is needed, so setters can be called in any order
// without passing through invalid combinations. When SelectConverter throws, FChanged stays set
// and the next call tries again.
TColorManager::TConverter TColorManager::Selected() {
    if (FChanged) SelectConverter();
    return FConverter;
}

void TColorManager::SelectConverter() {
    // Stays None unless a case below matches; ConvertRow turns that into an error, while the size
    // queries answer 0.
    FConverter = TConverter::None;
    const bool sourceIndexLike = IndexLike(FSourceScheme, true);
    const bool targetIndexLike = IndexLike(FTargetScheme, false);
    if (sourceIndexLike != targetIndexLike) throw EColorConversionError(SIndexedMismatch);

    // The alpha options decide the pixel steps of the converters, so they must follow the schemes
    // before any row or size is worked out.
    FSourceOptions.Set(TConvertOption::AlphaOption, HasAlpha(FSourceScheme));
    FTargetOptions.Set(TConvertOption::AlphaOption, HasAlpha(FTargetScheme));

    const int sb = FSourceBits, tb = FTargetBits;
    // Converters are only chosen for depths they read and write exactly; any
    // other depth (12-bit samples, say) has no converter.
    const bool wideSource = sb == 8 || sb == 16;
    // Colour targets are written with 8 bits per sample only.
    const bool colourTarget = (BgrTarget(FTargetScheme) || RgbTarget(FTargetScheme)) && tb == 8;
    switch (FSourceScheme) {
        case SampleScheme::Indexed:
            // Depths of 9 to 15 bits match none of these four cases and leave the converter at
            // None.
            if (sb == 16 && tb == 16) FConverter = TConverter::Indexed16To16;
            else if (sb == 16 && tb <= 8) FConverter = TConverter::Indexed16ToFewer;
            else if (sb <= 8 && tb == 16) FConverter = TConverter::IndexedFewerTo16;
            else if (sb <= 8 && tb <= 8) FConverter = TConverter::PackedIndices;
            break;
        case SampleScheme::Gray:
            // When neither side has 16 bits, gray samples are handled like packed indices. When
            // one has, the other must be 8 or 16 bits, so 4-bit gray to 16 bits finds no
            // converter.
            if (sb != 16 && tb != 16) {
                if (sb <= 8 && tb <= 8) FConverter = TConverter::PackedIndices;
            } else if (wideSource && (tb == 8 || tb == 16)) {
                FConverter = TConverter::Gray816;
            }
            break;
        case SampleScheme::GrayAlpha:
            // Even 8 to 8 bits goes through Gray816 here, because the packed converter has no way
            // to step over the alpha samples.
            if (wideSource && (tb == 8 || tb == 16)) FConverter = TConverter::Gray816;
            break;
        case SampleScheme::Rgb:
        case SampleScheme::Rgba:
            // Only the colour order decides between the two converters; alpha on either side is
            // handled inside ConvertThree.
            if (wideSource && colourTarget)
                FConverter = BgrTarget(FTargetScheme) ? TConverter::ThreeReorder : TConverter::ThreeStraight;
            break;
        case SampleScheme::Bgr:
        case SampleScheme::Bgra:
            if (wideSource && colourTarget)
                FConverter = BgrTarget(FTargetScheme) ? TConverter::ThreeStraight : TConverter::ThreeReorder;
            break;
        case SampleScheme::Cmyk:
            if (wideSource && colourTarget) FConverter = TConverter::Cmyk;
            break;
        case SampleScheme::CieLab:
            if (wideSource && colourTarget) FConverter = TConverter::CieLab;
            break;
        case SampleScheme::YCbCr:
            if (wideSource && colourTarget) {
                // Built before the converter is set: if the coefficients make this throw, the
                // converter remains None and FChanged remains set.
                BuildYCbCrTables();
                FConverter = TConverter::YCbCr;
            }
            break;
        default:
            break;
    }
    FChanged = false;
}

// Tabulates what each chroma byte adds to red, green and blue, derived from the three luma
// coefficients. With 0.299 for red the factor cr is 2 - 0.598 = 1.402, so a Cr byte of 255 adds
// 127 * 1.402, rounded to 178, to red.
void TColorManager::BuildYCbCrTables() {
    const float lr = FYCbCrCoefficients[0], lg = FYCbCrCoefficients[1], lb = FYCbCrCoefficients[2];
    const float twoLr = 2.0f * lr, twoLb = 2.0f * lb;
    const float cr = 2.0f - twoLr, cb = 2.0f - twoLb;
    const float lrCr = lr * cr, lbCb = lb * cb;
    // A zero green coefficient raises here instead of filling the tables with infinities.
    const float crg = CheckedDivide(lrCr, lg), cbg = CheckedDivide(lbCb, lg);
    for (int i = 0; i < 256; ++i) {
        // Chroma is centred on 128, so that byte adds nothing to any channel.
        const float d = float(i - 128);
        const float toRed = d * cr, toBlue = d * cb, crToGreen = d * crg, cbToGreen = d * cbg;
        FCrToRed[i] = CheckedRound(toRed);
        FCbToBlue[i] = CheckedRound(toBlue);
        // Stored negated, so that ConvertYCbCr can add all its terms.
        FCrToGreen[i] = -CheckedRound(crToGreen);
        FCbToGreen[i] = -CheckedRound(cbToGreen);
    }
}

// Samples from one pixel to the next within a row or plane. It reads FConverter directly, so the
// selection must have been made before; SourceBytesNeeded does that through Selected.
int TColorManager::SourceStepSamples(size_t planes) const {
    if (planes > 1) return 1;
    switch (FConverter) {
        case TConverter::Gray816: return FSourceOptions.Contains(TConvertOption::AlphaOption) ? 2 : 1;
        case TConverter::ThreeReorder:
        case TConverter::ThreeStraight: return FSourceOptions.Contains(TConvertOption::AlphaOption) ? 4 : 3;
        case TConverter::Cmyk: return 4;
        case TConverter::CieLab:
        case TConverter::YCbCr: return 3;
        default: return 1;
    }
}

// Meaningful for the colour converters only, and only after SelectConverter has set the alpha
// option from the target scheme.
int TColorManager::TargetStepBytes() const {
    return FTargetOptions.Contains(TConvertOption::AlphaOption) ? 4 : 3;
}

// Bytes for a full interleaved row. A pass mask does not lower the figure, although fewer pixels
// are then read.
size_t TColorManager::SourceBytesNeeded(uint32_t count) {
    // Widened first so that count times bits cannot overflow 32 bits.
    const uint64_t n = count;
    switch (Selected()) {
        case TConverter::None: return 0;
        case TConverter::PackedIndices:
        // Packed rows round up to whole bytes: 9 pixels of 1 bit need (9 + 7) / 8 = 2 bytes.
        case TConverter::IndexedFewerTo16: return static_cast<size_t>((n * uint64_t(FSourceBits) + 7) / 8);
        case TConverter::Indexed16To16:
        case TConverter::Indexed16ToFewer: return static_cast<size_t>(2 * n);
        default: return static_cast<size_t>(n * uint64_t(FSourceBits / 8) * uint64_t(SourceStepSamples(1)));
    }
}

// Like SourceBytesNeeded, but for a target row; pixels are placed by their position in the full
// row, so a pass needs the whole row as well.
size_t TColorManager::TargetBytesNeeded(uint32_t count) {
    const uint64_t n = count;
    switch (Selected()) {
        case TConverter::None: return 0;
        case TConverter::PackedIndices:
        case TConverter::Indexed16ToFewer: return static_cast<size_t>((n * uint64_t(FTargetBits) + 7) / 8);
        case TConverter::Indexed16To16:
        case TConverter::IndexedFewerTo16: return static_cast<size_t>(2 * n);
        case TConverter::Gray816: return static_cast<size_t>(n * uint64_t(FTargetBits / 8));
        default: return static_cast<size_t>(n * uint64_t(TargetStepBytes()));
    }
}

// Gives both buffers an unlimited size, which makes the size checks pass; the caller must make
// sure that they hold a full row.
void TColorManager::ConvertRow(std::span<const uint8_t* const> sources, uint8_t* target, uint32_t count,
                               uint8_t passMask) {
    ConvertRow(sources, std::numeric_limits<size_t>::max(), target, std::numeric_limits<size_t>::max(), count,
               passMask);
}

void TColorManager::ConvertRow(std::span<const uint8_t* const> sources, size_t sourceBytes, uint8_t* target,
                               size_t targetBytes, uint32_t count, uint8_t passMask) {
    const TConverter converter = Selected();
    // Comes before the test for an empty row, so a combination without a converter is reported
    // even when there is nothing to convert.
    if (converter == TConverter::None) throw EColorConversionError(SNoConverter);
    if (sources.empty() || count == 0) return;

    // Planes are used by the multi-component converters only; they need one
    // plane per sample they read.
    size_t planesNeeded = 1;
    if (sources.size() > 1) {
        switch (converter) {
            case TConverter::ThreeReorder:
            case TConverter::ThreeStraight:
                planesNeeded = FSourceOptions.Contains(TConvertOption::AlphaOption) ? 4 : 3;
                break;
            case TConverter::Cmyk: planesNeeded = 4; break;
            case TConverter::CieLab:
            case TConverter::YCbCr: planesNeeded = 3; break;
            // The index and gray converters read a single plane; further ones are ignored.
            default: break;
        }
        if (sources.size() < planesNeeded) throw EColorConversionError(SSamplesInvalid);
    }
    // In planar form sourceBytes bounds each plane, not their sum: 100 pixels of 16 bits need 200
    // bytes in every plane. Otherwise the first source must hold the interleaved row.
    const size_t perPlane = sources.size() > 1 && planesNeeded > 1
                                ? static_cast<size_t>(uint64_t(count) * uint64_t(FSourceBits / 8))
                                : SourceBytesNeeded(count);
    // Checked before anything is written, as the converters below do no bounds checks of their
    // own.
    if (perPlane > sourceBytes || TargetBytesNeeded(count) > targetBytes)
        throw EColorConversionError(SSamplesInvalid);

    // The converters take more than one entry to mean planar data, so the span is cut to one when
    // planes are not in use.
    std::span<const uint8_t* const> used = planesNeeded > 1 ? sources : sources.first(1);
    switch (converter) {
        case TConverter::PackedIndices: ConvertPacked(sources[0], target, count, passMask); break;
        case TConverter::Indexed16To16:
        case TConverter::Indexed16ToFewer:
        case TConverter::IndexedFewerTo16: ConvertIndexed16(sources[0], target, count, passMask); break;
        case TConverter::Gray816: ConvertGray(sources[0], target, count, passMask); break;
        case TConverter::ThreeReorder:
        case TConverter::ThreeStraight: ConvertThree(used, target, count, passMask); break;
        case TConverter::Cmyk: ConvertCmyk(used, target, count, passMask); break;
        case TConverter::CieLab: ConvertLab(used, target, count, passMask); break;
        case TConverter::YCbCr: ConvertYCbCr(used, target, count, passMask); break;
        case TConverter::None: break;
    }
}

void TColorManager::ConvertPacked(const uint8_t* source, uint8_t* target, uint32_t count, uint8_t passMask) const {
    const int sb = FSourceBits, tb = FTargetBits;
    // Equal depths with every pixel passing need no rescaling, so whole bytes are copied,
    // including the padding bits after the last pixel.
    if (sb == tb && passMask == 0xFF) {
        std::memcpy(target, source, static_cast<size_t>((uint64_t(count) * uint64_t(sb) + 7) / 8));
        return;
    }
    // Values are stretched from one full range to the other: 2 of 3 in two bits becomes 2 * 255 /
    // 3 = 170 in eight, and 200 in eight bits becomes 200 * 15 / 255 = 11 in four.
    const uint32_t sourceMax = (1u << sb) - 1, targetMax = (1u << tb) - 1;
    uint64_t j = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!Passes(passMask, i)) continue;
        // j counts source pixels taken and i positions in the row; they differ as soon as the mask
        // skips a pixel.
        const uint32_t v = GetField(source, j++, sb);
        PutField(target, i, tb, v * targetMax / sourceMax);
    }
}

// Covers the index conversions with 16 bits on at least one side. Swapping concerns 16-bit source
// samples only, and 16-bit targets are written low byte first.
void TColorManager::ConvertIndexed16(const uint8_t* source, uint8_t* target, uint32_t count,
                                     uint8_t passMask) const {
    const bool swap = FSourceOptions.Contains(TConvertOption::SwapBytesOption);
    uint64_t j = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!Passes(passMask, i)) continue;
        switch (FConverter) {
            case TConverter::Indexed16To16:
                Write16(target + 2 * size_t(i), Read16(source + 2 * j++, swap));
                break;
            case TConverter::Indexed16ToFewer:
                // Scales down by truncation: 32768 to 4 bits is 32768 * 15 / 65535 = 7.
                PutField(target, i, FTargetBits, Read16(source + 2 * j++, swap) * ((1u << FTargetBits) - 1) / 65535);
                break;
            default:
                // Scales up to the full range: the 4-bit value 9 becomes 9 * 65535 / 15 = 39321.
                Write16(target + 2 * size_t(i), GetField(source, j++, FSourceBits) * 65535 / ((1u << FSourceBits) - 1));
                break;
        }
    }
}

void TColorManager::ConvertGray(const uint8_t* source, uint8_t* target, uint32_t count, uint8_t passMask) const {
    const bool swap = FSourceOptions.Contains(TConvertOption::SwapBytesOption);
    const size_t sampleBytes = FSourceBits / 8;
    // Steps over the alpha sample without reading it.
    const size_t step = sampleBytes * (FSourceOptions.Contains(TConvertOption::AlphaOption) ? 2 : 1);
    const bool target16 = FTargetBits == 16;
    for (uint32_t i = 0; i < count; ++i) {
        if (!Passes(passMask, i)) continue;
        const uint32_t v = sampleBytes == 2 ? Read16(source, swap) : *source;
        // Moves only for pixels of the pass; a skipped pixel has no sample in the source.
        source += step;
        if (target16) Write16(target + 2 * size_t(i), sampleBytes == 2 ? v : Scale8To16(v));
        else target[i] = sampleBytes == 2 ? ScaleTo8(v) : static_cast<uint8_t>(v);
    }
}

// Copies three colour samples per pixel, reduced to 8 bits, either in their order or with the
// first and third exchanged. Alpha is copied when both sides have it. When only the target has it,
// the fourth byte is left untouched, so the caller must fill it.
void TColorManager::ConvertThree(std::span<const uint8_t* const> sources, uint8_t* target, uint32_t count,
                                 uint8_t passMask) const {
    const bool swap = FSourceOptions.Contains(TConvertOption::SwapBytesOption);
    const bool sourceAlpha = FSourceOptions.Contains(TConvertOption::AlphaOption);
    const bool targetAlpha = FTargetOptions.Contains(TConvertOption::AlphaOption);
    const bool copyAlpha = sourceAlpha && targetAlpha;
    const size_t sampleBytes = FSourceBits / 8;
    const bool planar = sources.size() > 1;
    const size_t step = planar ? sampleBytes : sampleBytes * (sourceAlpha ? 4 : 3);
    const size_t targetStep = targetAlpha ? 4 : 3;
    const bool reorder = FConverter == TConverter::ThreeReorder;
    const uint8_t* p[4] = {};
    // Planar data with alpha needs a fourth plane, which ConvertRow has checked for.
    for (size_t k = 0; k < (sourceAlpha ? 4u : 3u); ++k) p[k] = planar ? sources[k] : sources[0] + k * sampleBytes;

    auto sample = [&](const uint8_t* q) -> uint8_t {
        return sampleBytes == 2 ? ScaleTo8(Read16(q, swap)) : *q;
    };
    // The short cut leaves out Gamma and the mask test and reads from one interleaved row, so all
    // of these conditions must hold.
    if (sampleBytes == 1 && !FTargetOptions.Contains(TConvertOption::GammaOption) && passMask == 0xFF && !planar) {
        // The common 8-bit interleaved rows.
        const uint8_t* s = sources[0];
        // Without alpha on either side the row is copied or swapped as a block.
        if (step == 3 && targetStep == 3) {
            if (reorder)
                SwapOuterBytes(s, target, count);
            else
                std::memcpy(target, s, size_t(count) * 3);
            return;
        }
        // Steps may differ here: a 4-byte source pixel can go to a 3-byte target pixel, which
        // drops its alpha.
        for (uint32_t i = 0; i < count; ++i, s += step, target += targetStep) {
            target[0] = reorder ? s[2] : s[0];
            target[1] = s[1];
            target[2] = reorder ? s[0] : s[2];
            if (copyAlpha) target[3] = s[3];
        }
        return;
    }
    size_t offset = 0;
    for (uint32_t i = 0; i < count; ++i, target += targetStep) {
        // The loop header still advances the target, leaving the skipped pixel as it was, while
        // offset stays put.
        if (!Passes(passMask, i)) continue;
        const uint8_t c0 = Gamma(sample(p[0] + offset)), c1 = Gamma(sample(p[1] + offset)),
                      c2 = Gamma(sample(p[2] + offset));
        target[0] = reorder ? c2 : c0;
        target[1] = c1;
        target[2] = reorder ? c0 : c2;
        // Alpha is a coverage value, not an intensity, so it does not go through Gamma.
        if (copyAlpha) target[3] = sample(p[3] + offset);
        offset += step;
    }
}

// Each colour channel is the product of the remaining light after its ink and after black. Gamma
// is not applied, and the fourth byte of a target with alpha is left untouched.
void TColorManager::ConvertCmyk(std::span<const uint8_t* const> sources, uint8_t* target, uint32_t count,
                                uint8_t passMask) const {
    TSampleWalk walk(sources, 4, FSourceBits, FSourceOptions.Contains(TConvertOption::SwapBytesOption));
    const size_t targetStep = TargetStepBytes();
    const bool rgbOrder = RgbTarget(FTargetScheme);
    for (uint32_t i = 0; i < count; ++i, target += targetStep) {
        if (!Passes(passMask, i)) continue;
        uint8_t rgb[3];  // from C, M, Y
        // 64 bits wide, because the product of two 16-bit samples can exceed a signed 32-bit
        // integer.
        const int64_t k = walk.Value(3);
        for (size_t c = 0; c < 3; ++c) {
            const int64_t s = walk.Value(c);
            if (walk.sampleBytes == 1) {
                // This is (255 - s) * (255 - k) / 255 multiplied out: s = 100 and k = 50 give 19 -
                // 100 - 50 + 255 = 124.
                rgb[c] = ClampToByte(s * k / 255 - s - k + 255);
            } else {
                // The same formula at 16 bits, brought down to a byte at the end: full ink, s =
                // 65535 with k = 0, gives 255 - 255 = 0.
                const int64_t e = s * k / 65535;
                rgb[c] = ClampToByte(255 - (s + k - e) * 255 / 65535);
            }
        }
        PutColour(target, rgb[2], rgb[1], rgb[0], rgbOrder);
        walk.Next();
    }
}

void TColorManager::ConvertLab(std::span<const uint8_t* const> sources, uint8_t* target, uint32_t count,
                               uint8_t passMask) const {
    TSampleWalk walk(sources, 3, FSourceBits, FSourceOptions.Contains(TConvertOption::SwapBytesOption));
    const bool scale = FSourceOptions.Contains(TConvertOption::LabScaleOption);
    const bool unsignedAb = FSourceOptions.Contains(TConvertOption::LabUnsignedOption);
    const size_t targetStep = TargetStepBytes();
    const bool rgbOrder = RgbTarget(FTargetScheme);
    // 16-bit samples are taken by their high byte, which carries the same
    // scale as an 8-bit sample.
    auto byteOf = [&](size_t k) -> uint8_t {
        return static_cast<uint8_t>(walk.sampleBytes == 2 ? walk.Value(k) >> 8 : walk.Value(k));
    };
    for (uint32_t i = 0; i < count; ++i, target += targetStep) {
        if (!Passes(passMask, i)) continue;
        const uint8_t lByte = byteOf(0), aByte = byteOf(1), bByte = byteOf(2);
        walk.Next();
        // With the scale option the byte range 0 to 255 stands for lightness 0 to 100; without it
        // the byte is the lightness itself.
        const double l = scale ? lByte / 2.55 : static_cast<double>(lByte);
        // Both encodings lead to the same range: -10 is byte 246 when signed and byte 118 when
        // offset by 128.
        const double a = unsignedAb ? aByte - 128.0 : static_cast<double>(static_cast<int8_t>(aByte));
        const double b = unsignedAb ? bByte - 128.0 : static_cast<double>(static_cast<int8_t>(bByte));
        const TLinearRgb rgb = LabToLinearSrgb(l, a, b);
        PutColour(target, SrgbByteOfLinear(rgb.Blue), SrgbByteOfLinear(rgb.Green), SrgbByteOfLinear(rgb.Red), rgbOrder);
    }
}

// Adds the table entries for the two chroma bytes to the luma. It reads one Cb and one Cr for each
// pixel, so subsampled data must have been expanded before.
void TColorManager::ConvertYCbCr(std::span<const uint8_t* const> sources, uint8_t* target, uint32_t count,
                                 uint8_t passMask) const {
    TSampleWalk walk(sources, 3, FSourceBits, FSourceOptions.Contains(TConvertOption::SwapBytesOption));
    const size_t targetStep = TargetStepBytes();
    const bool rgbOrder = RgbTarget(FTargetScheme);
    auto sample = [&](size_t k) -> int {
        return walk.sampleBytes == 2 ? ScaleTo8(walk.Value(k)) : static_cast<int>(walk.Value(k));
    };
    for (uint32_t i = 0; i < count; ++i, target += targetStep) {
        if (!Passes(passMask, i)) continue;
        // Samples are bytes by now, 16-bit ones having been scaled down, so they stay within the
        // 256-entry tables.
        const int y = sample(0), cb = sample(1), cr = sample(2);
        walk.Next();
        // Sums can leave the byte range: with a red coefficient of 0.299, y = 200 and cr = 200
        // give 200 + 101 = 301, held at 255.
        PutColour(target, ClampToByte(y + FCbToBlue[cb]), ClampToByte(y + FCbToGreen[cb] + FCrToGreen[cr]),
                  ClampToByte(y + FCrToRed[cr]), rgbOrder);
    }
}

// Builds the palette for an indexed target from file data, which must hold count entries in the
// given layout since its length is not checked. An unknown layout or missing data gives no
// entries, and these then count as black if the table is stretched.
std::vector<TRGBQuad> TColorManager::MakeColorTable(std::span<const uint8_t* const> data, int layout, int count,
                                                    bool bgrOrder) const {
    count = std::clamp(count, 0, 256);
    std::vector<TRGBQuad> table;
    table.reserve(size_t(count));
    switch (layout) {
        case ctlRgb:
        case ctlRgbx: {
            if (data.empty()) break;
            // The fourth byte of a ctlRgbx entry is skipped.
            const size_t size = layout == ctlRgb ? 3 : 4;
            for (int i = 0; i < count; ++i) {
                const uint8_t* e = data[0] + size_t(i) * size;
                const uint8_t first = Gamma(e[0]), second = Gamma(e[1]), third = Gamma(e[2]);
                table.push_back(bgrOrder ? RGBQuad(third, second, first) : RGBQuad(first, second, third));
            }
            break;
        }
        case ctlPlanar16: {
            if (data.size() < 3) break;
            const bool swap = FSourceOptions.Contains(TConvertOption::SwapBytesOption);
            for (int i = 0; i < count; ++i) {
                // Each plane holds one 16-bit value per entry, all the reds before the greens and
                // so on, hence two bytes per step.
                const size_t at = 2 * size_t(i);
                table.push_back(RGBQuad(Gamma(ScaleTo8(Read16(data[0] + at, swap))),
                                        Gamma(ScaleTo8(Read16(data[1] + at, swap))),
                                        Gamma(ScaleTo8(Read16(data[2] + at, swap)))));
            }
            break;
        }
        default:
            break;
    }
    // Converted indices are rescaled when the depths differ, so the palette has to be spread in
    // the same way.
    if (FTargetBits <= 8 && FSourceBits != FTargetBits) {
        // Entry n takes the colour of the entry its index came from; entries
        // the table does not hold are black.
        const uint64_t sourceMax = (uint64_t(1) << FSourceBits) - 1, targetMax = (uint64_t(1) << FTargetBits) - 1;
        std::vector<TRGBQuad> stretched(size_t(targetMax + 1));
        for (uint64_t n = 0; n <= targetMax; ++n) {
            // Reverses the scaling of ConvertPacked: from 4 to 8 bits index 1 becomes 17, and
            // entry 17 looks up 17 * 15 / 255 = 1.
            const uint64_t from = n * sourceMax / targetMax;
            stretched[size_t(n)] = from < table.size() ? table[size_t(from)] : TRGBQuad{};
        }
        table.swap(stretched);
    }
    return table;
}

std::vector<TRGBQuad> TColorManager::MakeGrayTable(bool zeroIsWhite) const {
    // At most 256 entries. The setters refuse values below 1, so n is at least 2 and the division
    // below has no zero divisor.
    const int n = 1 << std::min(FTargetBits * FTargetSamples, 8);
    // Four bits give 16 entries in steps of 17, one bit gives black and 255.
    const int step = 255 / (n - 1);
    std::vector<TRGBQuad> table(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const uint8_t grey = Gamma(static_cast<uint8_t>(i * step));
        // For zeroIsWhite the ramp is stored backwards, so index 0 gets the brightest entry.
        table[size_t(zeroIsWhite ? n - 1 - i : i)] = RGBQuad(grey, grey, grey);
    }
    return table;
}

// Fewer than three coefficients leave the others as they were, and extra ones are ignored. A new
// coefficient counts as a change because the YCbCr tables are derived from it; the subsampling
// values do not affect the choice of converter.
void TColorManager::SetYCbCrInfo(std::span<const float> coefficients, int hSubsampling, int vSubsampling) {
    for (size_t i = 0; i < coefficients.size() && i < 3; ++i) {
        if (FYCbCrCoefficients[i] != coefficients[i]) FYCbCrCoefficients[i] = coefficients[i], Changed();
    }
    auto valid = [](int v) { return v == 1 || v == 2 || v == 4; };
    if (!valid(hSubsampling) || !valid(vSubsampling)) throw EColorConversionError(SSubsamplingInvalid);
    // Horizontal 4 with vertical 2 is accepted, 1 with 2 is not.
    if (hSubsampling < vSubsampling) throw EColorConversionError(SSubsamplingOrder);
    FHSubsampling = hSubsampling;
    FVSubsampling = vSubsampling;
}

}  // namespace corvale
