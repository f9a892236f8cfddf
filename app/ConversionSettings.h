// The conversion settings as plain values: the one truth that the menus edit
// and the settings file stores. The menus are read in one place
// (ReadConversionSettings) and written in one place (WriteConversionSettings),
// so a conversion needs no menu tree and can run away from the thread that
// owns the window.
#pragma once

#include "formats/ImageLoading.h"
#include "imaging/Bitmap.h"
#include "imaging/Resample.h"

namespace corvale {

class TForm1Menus;

// What a caption that is no number stands for.
struct TSettingsFallback {
    static constexpr int Height = 1100;
    static constexpr int Width = 800;
    static constexpr float FilterWidth = 3.0f;
    static constexpr int PngLevel = 7;
    static constexpr int JpegQuality = 85;
};

// What one settings group decides: colour for Rgb24 images, mono for the rest.
struct TGroupSettings {
    enum class TFixed { Height, Width, None };
    // Width also when no choice of the group is checked.
    TFixed Fixed = TFixed::Height;
    // The fixed height or width, with its fallback applied.
    int FixedValue = TSettingsFallback::Height;
    float FilterWidth = TSettingsFallback::FilterWidth;
    // Null when no filter choice is checked.
    TFilterFunction Filter = MitchellFilter;
    // The format choice: JPEG, else PNG.
    bool Jpeg = true;

    bool operator==(const TGroupSettings&) const = default;
};

// The defaults are the menu as created: the menus are built from them.
struct TConversionSettings {
    TGroupSettings Colour;
    TGroupSettings Mono{.Jpeg = false};
    // As the captions read (with their fallbacks); encoding takes the low 8
    // bits.
    int PngLevel = TSettingsFallback::PngLevel;
    int JpegQuality = TSettingsFallback::JpegQuality;
    bool ArchiveOutput = false;  // Directory1 unchecked
    bool DeleteSourceInDir = false;
    bool DeleteSourceInZip = false;
    bool DelQueue = true;
    // Queue loading leaves measuring to the run.
    bool CheckOnLoad = true;
    // Every page of a multi-page file is converted, each into an output of
    // its own (NAME.EXT-01.jpg …); otherwise the first alone.
    bool EveryPage = false;
    TLoadOptions Load;

    // The group an image of this pixel format takes.
    const TGroupSettings& GroupFor(TPixelFormat format) const {
        return format == TPixelFormat::Rgb24 ? Colour : Mono;
    }
    // Whether an output may be JPEG, respectively PNG: which of the two an
    // entry gets is known only once it is converted.
    bool MayWriteJpeg() const { return Colour.Jpeg || Mono.Jpeg; }
    bool MayWritePng() const { return !Colour.Jpeg || !Mono.Jpeg; }
    bool operator==(const TConversionSettings&) const = default;
};

// The settings as the menu holds them now. Captions that are no number give
// the fallbacks silently; nothing is raised.
TConversionSettings ReadConversionSettings(const TForm1Menus& menus);

// Sets the menu to settings: value captions, the checked choice of each
// group, option check marks. A fixed dimension of None keeps the value
// caption as it is. A group without a filter unchecks every filter choice.
void WriteConversionSettings(const TConversionSettings& settings, TForm1Menus& menus);

}  // namespace corvale
