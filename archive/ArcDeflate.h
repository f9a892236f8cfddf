// The deflate encoder of the archive component.
#pragma once

#include <cstdint>

#include "archive/ArcDfBase.h"
#include "platform/Classes.h"

namespace corvale {

// Compresses source from its position to its end into dest at its position
// as one raw deflate stream and returns the checksum of the bytes read
// (CRC-32, or Adler-32 with dfcUseAdler32). helper may be null: the defaults
// apply. The same input and options always give the same bytes. Sets the
// helper's InputSize and OutputSize. A short write raises EArcDeflateError.
uint32_t Deflate(TStream& source, TStream& dest, TArcDeflateHelper* helper = nullptr);

}  // namespace corvale
