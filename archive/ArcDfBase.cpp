/*
 * Changes the deflate settings so that the preset letter stays truthful. A single setter clamps
 * its value and marks the settings as custom with '?'. A preset instead writes the fields directly
 * and stores its letter last. The early return for a letter already held is therefore harmless, as
 * any single change has cleared it.
 */
#include "archive/ArcDfBase.h"

#include <cctype>

namespace corvale {

namespace {

// Limits set one by one: at least 4, except -1 for unlimited.
int ClampLimit(int value) { return (value != -1 && value < 4) ? 4 : value; }

}  // namespace

void TArcDeflateHelper::SetOptions(int32_t value) {
    FOptions = value;
    FPresetLetter = '?';
}

void TArcDeflateHelper::SetSufficientLength(int value) {
    FSufficientLength = ClampLimit(value);
    FPresetLetter = '?';
}

void TArcDeflateHelper::SetChainLimit(int value) {
    FChainLimit = ClampLimit(value);
    FPresetLetter = '?';
}

void TArcDeflateHelper::SetLazyLimit(int value) {
    FLazyLimit = ClampLimit(value);
    FPresetLetter = '?';
}

void TArcDeflateHelper::SetPresetLetter(char letter) {
    letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    if (letter == FPresetLetter) return;
    struct TPreset {
        char Letter;
        int32_t Mask, Bits;  // the low option bits the preset sets
        int Sufficient, Chain, Lazy;
    };
    static constexpr TPreset kPresets[] = {
        {'0', 0xF, 0x1, 8, 32, 16},   {'2', 0xF, 0xF, 8, 32, 16},     {'f', 0x7, 0x7, 4, 32, 6},
        {'n', 0xF, 0xF, 16, 32, 24}, {'s', 0x7, 0x7, 4, 4, 4}, {'x', 0xF, 0xF, 64, 4096, 258},
    };
    for (const TPreset& p : kPresets) {
        if (p.Letter != letter) continue;
        // Bits outside the mask survive a preset: options 0x2F with '0' become 0x21, so the
        // Adler-32 choice stays.
        FOptions = (FOptions & ~p.Mask) | p.Bits;
        FSufficientLength = p.Sufficient;
        FChainLimit = p.Chain;
        FLazyLimit = p.Lazy;
        FPresetLetter = letter;
        return;
    }
}

}  // namespace corvale
