// The one limit on what decoding an image may allocate, shared by every
// reader.
#pragma once

#include <cstdint>

namespace corvale {

// An image may decode into at most MaxExpansion bytes per byte of its encoded
// data, or MinDecodedLimit bytes whatever the data, and never into more than
// DecodedMemoryLimit(). The best compressions of real pages stay far below the
// ratio (deflate of blank rows, CCITT white lines, JPEG flat blocks,
// run-length packets); a header whose size is out of all proportion to its
// data is damaged or hostile. Arithmetic-coded JPEG data holds no such ratio
// (a flat image of any size codes to about a hundred bytes, while real pages
// stay below 400 even at quality 1), so for images without content only the
// floor applies: it covers a blank A4 page at 300 dpi in grey.
inline constexpr uint64_t MaxExpansion = 4096;
inline constexpr uint64_t MinDecodedLimit = uint64_t(16) << 20;

// Half the machine's memory: filling more would end in the system killing
// the program rather than in a failed allocation the loader can report.
uint64_t DecodedMemoryLimit();

// What an image decoded from dataBytes of encoded data may take.
uint64_t DecodedImageLimit(uint64_t dataBytes);

// Raises EOutOfMemory, before anything is allocated, when decodedBytes (the
// raster and any whole-image buffer the decoder keeps besides) exceed
// DecodedImageLimit(dataBytes).
void CheckDecodedImage(uint64_t decodedBytes, uint64_t dataBytes);

}  // namespace corvale
