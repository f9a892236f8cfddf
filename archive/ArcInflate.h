// The deflate decoder of the archive component.
#pragma once

#include <cstdint>

#include "archive/ArcDfBase.h"
#include "platform/Classes.h"

namespace corvale {

// Decodes one raw deflate stream (Deflate64 with dfcUseDeflate64) from
// source's position into dest and returns the checksum of the bytes written
// (CRC-32, or Adler-32 with dfcUseAdler32). source is left right after the
// stream's last byte. With dfcTestOnly nothing is written. Returns 0 when
// the helper's PartSize stopped the decoding or its progress event asked to
// stop. Invalid data raises EArcInflateError after the bytes decoded before
// it have been written. Sets the helper's InputSize and OutputSize.
uint32_t Inflate(TStream& source, TStream& dest, TArcDeflateHelper* helper = nullptr);

}  // namespace corvale
