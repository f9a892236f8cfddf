// TColorManager: turns rows of stored samples into rows of a raster pixel
// format and builds colour tables for the indexed formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/Bitmap.h"
#include "platform/EnumSet.h"
#include "platform/SysUtils.h"

namespace corvale {

// Layout and meaning of the samples of one pixel.
enum class SampleScheme : uint8_t {
    Unknown,    // not convertible
    Indexed,    // one palette index
    Gray,       // one grey level
    GrayAlpha,  // grey level (or index) followed by alpha
    Rgb,
    Rgba,
    Bgr,
    Bgra,
    Cmy,
    Cmyk,
    CieLab,
    YCbCr,
    PhotoYcc,
};

enum class TConvertOption : uint8_t {
    AlphaOption,        // the scheme carries alpha; maintained by the manager itself
    GammaOption,        // 8-bit results pass through the gamma table
    SwapBytesOption,    // 16-bit source samples are big-endian
    LabScaleOption,     // L* stored as 0..255 for 0..100
    LabUnsignedOption,  // a* and b* stored unsigned with 128 for zero
};
using TConvertOptions = TEnumSet<TConvertOption>;

class EColorConversionError : public Exception {
    using Exception::Exception;
};

// The colour table layouts MakeColorTable understands.
enum TColorTableLayout : int {
    ctlRgb = 0,            // count entries of 3 bytes
    ctlRgbx = 1,           // count entries of 4 bytes, the fourth ignored
    ctlPlanar16 = 6,       // three planes (red, green, blue) of count 16-bit values
};

class TColorManager {
public:
    TColorManager();

    // 1 to 16, else "Color depth is invalid...".
    void SetSourceBits(int bits);
    void SetTargetBits(int bits);
    // 1 to 4, else "Sample count per pixel does not correspond...".
    void SetSourceSamples(int samples);
    void SetTargetSamples(int samples);
    void SetSourceScheme(SampleScheme scheme);
    void SetTargetScheme(SampleScheme scheme);
    TConvertOptions SourceOptions() const { return FSourceOptions; }
    TConvertOptions TargetOptions() const { return FTargetOptions; }
    void SetSourceOptions(TConvertOptions options);
    void SetTargetOptions(TConvertOptions options);

    int TargetSamples() const { return FTargetSamples; }
    SampleScheme SourceScheme() const { return FSourceScheme; }

    // The raster format that holds the target bits and samples.
    TPixelFormat TargetFormat() const;

    // Converts count pixels. sources holds one pointer (interleaved samples)
    // or one per sample (planes); pixel i is converted when bit 7 - i mod 8 of
    // passMask is set. The sized form also checks that the selected converter
    // stays within sourceBytes of every source and targetBytes of the target,
    // and raises the sample count error when it would not.
    void ConvertRow(std::span<const uint8_t* const> sources, uint8_t* target, uint32_t count, uint8_t passMask);
    void ConvertRow(std::span<const uint8_t* const> sources, size_t sourceBytes, uint8_t* target, size_t targetBytes,
                    uint32_t count, uint8_t passMask);

    // A colour table of at most 256 entries from data in the given layout
    // (layouts 0 and 1 read data[0]; layout 6 reads data[0..2]). Stretched to
    // 2^target bits entries when the source and target depths differ.
    std::vector<TRGBQuad> MakeColorTable(std::span<const uint8_t* const> data, int layout, int count,
                                         bool bgrOrder) const;
    // A grey ramp of 2^min(target bits x target samples, 8) entries.
    std::vector<TRGBQuad> MakeGrayTable(bool zeroIsWhite) const;
    // Luma coefficients (red, green, blue; the first ones given are taken)
    // and the chroma subsampling, each 1, 2 or 4 with horizontal >= vertical.
    void SetYCbCrInfo(std::span<const float> coefficients, int hSubsampling, int vSubsampling);

    // Bytes the selected converter reads from each source and writes for
    // count pixels (selecting first when the settings changed).
    size_t SourceBytesNeeded(uint32_t count);
    size_t TargetBytesNeeded(uint32_t count);

    enum class TConverter : uint8_t {
        None,
        PackedIndices,
        Indexed16To16,
        Indexed16ToFewer,
        IndexedFewerTo16,
        Gray816,
        ThreeReorder,
        ThreeStraight,
        Cmyk,
        CieLab,
        YCbCr,
    };
    TConverter SelectedConverter() { return Selected(); }

private:
    void Changed() { FChanged = true; }
    // Stores value (1 to highest, else raises message) and notes a change.
    void SetChecked(int& setting, int value, int highest, const char* message);
    TConverter Selected();
    void SelectConverter();
    void BuildYCbCrTables();
    uint8_t Gamma(uint8_t v) const { return FTargetOptions.Contains(TConvertOption::GammaOption) ? FGammaTable[v] : v; }
    int SourceStepSamples(size_t planes) const;
    int TargetStepBytes() const;

    void ConvertPacked(const uint8_t* source, uint8_t* target, uint32_t count, uint8_t passMask) const;
    void ConvertIndexed16(const uint8_t* source, uint8_t* target, uint32_t count, uint8_t passMask) const;
    void ConvertGray(const uint8_t* source, uint8_t* target, uint32_t count, uint8_t passMask) const;
    void ConvertThree(std::span<const uint8_t* const> sources, uint8_t* target, uint32_t count, uint8_t passMask) const;
    void ConvertCmyk(std::span<const uint8_t* const> sources, uint8_t* target, uint32_t count, uint8_t passMask) const;
    void ConvertLab(std::span<const uint8_t* const> sources, uint8_t* target, uint32_t count, uint8_t passMask) const;
    void ConvertYCbCr(std::span<const uint8_t* const> sources, uint8_t* target, uint32_t count, uint8_t passMask) const;

    int FSourceBits = 8, FTargetBits = 8;
    int FSourceSamples = 3, FTargetSamples = 3;
    SampleScheme FSourceScheme = SampleScheme::Rgb, FTargetScheme = SampleScheme::Bgr;
    TConvertOptions FSourceOptions, FTargetOptions;
    float FYCbCrCoefficients[3] = {0.299f, 0.587f, 0.114f};
    int FHSubsampling = 1, FVSubsampling = 1;
    int FCrToRed[256] = {}, FCbToBlue[256] = {}, FCrToGreen[256] = {}, FCbToGreen[256] = {};
    uint8_t FGammaTable[256] = {};
    float FMainGamma = 1.0f, FDisplayGamma = 2.2f;
    bool FChanged = true;
    TConverter FConverter = TConverter::None;
};

}  // namespace corvale
