// Byte loops the TIFF reader runs over every row of a page, with vector
// forms chosen at run time where the processor has them; results are the
// same whichever form runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvale {

// Undoes 8-bit horizontal differencing in place: each byte from stride on
// becomes itself plus the byte stride places before it (already undone), so
// every channel holds its running sum modulo 256.
void UndoByteDifferences(uint8_t* row, size_t bytes, size_t stride);

// Copies pixels of three bytes from source to target with the first and the
// third byte of each exchanged (red-green-blue to blue-green-red and back).
// The two may not overlap.
void SwapOuterBytes(const uint8_t* source, uint8_t* target, size_t pixels);

// Reverses the order of the bits of each byte in place (FillOrder 2 data).
void ReverseBitsOfBytes(uint8_t* bytes, size_t count);

// The plain loops, always run on the last bytes; tests hold the vector forms to them.
void UndoByteDifferencesPlain(uint8_t* row, size_t bytes, size_t stride);
void SwapOuterBytesPlain(const uint8_t* source, uint8_t* target, size_t pixels);

// Whether the vector forms run on this processor; tests may turn them off.
bool RowKernelsVectorised();
void SetRowKernelsVectorised(bool on);

}  // namespace corvale
