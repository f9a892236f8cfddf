// Settings and errors shared by the deflate encoder and decoder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/SysUtils.h"

namespace corvale {

// Bits of TArcDeflateHelper::Options.
constexpr int32_t dfcCanUseStored = 0x01;   // stored blocks
constexpr int32_t dfcCanUseStatic = 0x02;   // blocks with the fixed codes
constexpr int32_t dfcCanUseDynamic = 0x04;  // blocks with their own codes
constexpr int32_t dfcUseLazyMatch = 0x08;   // lazy matching
constexpr int32_t dfcUseDeflate64 = 0x10;   // the 64 KiB window variant
constexpr int32_t dfcUseAdler32 = 0x20;     // Adler-32 instead of CRC-32
constexpr int32_t dfcTestOnly = 0x40000000;  // inflate: compute checksum and size, write nothing

// Progress in percent; setting abort to true asks the operation to stop.
using TArcProgressEvent = std::function<void(int percent, bool& abort)>;

// Options of one Deflate or Inflate call, and the byte counts it reports.
class TArcDeflateHelper {
public:
    TArcDeflateHelper() = default;

    int32_t Options() const { return FOptions; }
    void SetOptions(int32_t value);  // sets PresetLetter to '?'

    // A match this long ends the search.
    int SufficientLength() const { return FSufficientLength; }
    // Hash chain candidates examined per search; -1 is unlimited.
    int ChainLimit() const { return FChainLimit; }
    // A match this long is emitted without looking one position further.
    int LazyLimit() const { return FLazyLimit; }
    // Each setter raises values below 4 to 4 (-1 stays -1: unlimited) and
    // sets PresetLetter to '?'.
    void SetSufficientLength(int value);
    void SetChainLimit(int value);
    void SetLazyLimit(int value);

    // Bytes of history: 32768, or 65536 with dfcUseDeflate64.
    int WindowSize() const { return (FOptions & dfcUseDeflate64) ? 65536 : 32768; }

    // The last preset applied ('0', '2', 'f', 'n', 's', 'x') or '?'.
    char PresetLetter() const { return FPresetLetter; }
    // Applies a preset, case-insensitive; nothing happens for the letter
    // already applied or for a letter that names no preset.
    void SetPresetLetter(char letter);

    // Size of the input, for progress only (0: unknown).
    int64_t StreamSize() const { return FStreamSize; }
    void SetStreamSize(int64_t value) { FStreamSize = value; }
    // Inflate stops after this many output bytes (0: no limit).
    int64_t PartSize() const { return FPartSize; }
    void SetPartSize(int64_t value) { FPartSize = value; }
    // Inflate fails with EArcInflateError when the data decodes to more
    // than this many bytes; the bytes up to it are written (-1: no limit).
    int64_t OutputLimit() const { return FOutputLimit; }
    void SetOutputLimit(int64_t value) { FOutputLimit = value; }

    TArcProgressEvent OnProgress;

    // Results of the last call: bytes consumed and bytes produced.
    int64_t InputSize() const { return FInputSize; }
    int64_t OutputSize() const { return FOutputSize; }
    void SetInputSize(int64_t value) { FInputSize = value; }
    void SetOutputSize(int64_t value) { FOutputSize = value; }

private:
    int32_t FOptions = 15;
    int FSufficientLength = 8;
    int FChainLimit = 32;
    int FLazyLimit = 16;
    char FPresetLetter = 'n';
    int64_t FStreamSize = 0;
    int64_t FPartSize = 0;
    int64_t FOutputLimit = -1;
    int64_t FInputSize = 0;
    int64_t FOutputSize = 0;
};

// Invalid compressed data met by Inflate; the message names the check.
class EArcInflateError : public Exception {
    using Exception::Exception;
};

// Deflate could not write its output.
class EArcDeflateError : public Exception {
    using Exception::Exception;
};

}  // namespace corvale
