// The conversion settings of a batch run as plain values, read from the menu
// in one place, so that a conversion needs no menu tree and can run away from
// the thread that owns the window.
#pragma once

#include "formats/ImageLoading.h"
#include "imaging/Bitmap.h"
#include "imaging/Resample.h"

namespace corvale {

class TForm1Menus;

// What one settings group decides: colour for Rgb24 images, mono for the rest.
struct TGroupSettings {
    enum class TFixed { Height, Width, None };
    // Width also when no choice of the group is checked.
    TFixed Fixed = TFixed::Height;
    // The fixed height or width, with its fallback (1100, 800) applied.
    int FixedValue = 1100;
    float FilterWidth = 3.0f;
    // Null when no filter choice is checked.
    TFilterFunction Filter = MitchellFilter;
    // The format choice: JPEG, else PNG.
    bool Jpeg = true;

    bool operator==(const TGroupSettings&) const = default;
};

// The defaults are the menu as created.
struct TConversionSettings {
    TGroupSettings Colour;
    TGroupSettings Mono{.Jpeg = false};
    // As the captions read (with the fallbacks 7 and 85); encoding takes the
    // low 8 bits.
    int PngLevel = 7;
    int JpegQuality = 85;
    bool ArchiveOutput = false;  // Directory1 unchecked
    bool DeleteSourceInDir = false;
    bool DeleteSourceInZip = false;
    bool DelQueue = true;
    TLoadOptions Load;

    // The group an image of this pixel format takes.
    const TGroupSettings& GroupFor(TPixelFormat format) const {
        return format == TPixelFormat::Rgb24 ? Colour : Mono;
    }
    bool operator==(const TConversionSettings&) const = default;
};

// The settings as the menu holds them now. Captions that are no number give
// the fallbacks silently; nothing is raised.
TConversionSettings ReadConversionSettings(const TForm1Menus& menus);

}  // namespace corvale
