// ThunderScan 4-bit decoder (TIFF compression 32809).
#pragma once

#include <cstdint>

#include "formats/ImageCodecs.h"

namespace corvale {

// Decodes 4-bit pixels, two per byte with the left pixel in the high nibble.
// Each code byte is a run of the last value, deltas from it, or a raw value.
// Decoding goes in passes of 2 x width pixels (width bytes of output), each
// starting again from the value 0.
class TThunderDecoder : public TDecoder {
public:
    explicit TThunderDecoder(uint32_t width) : FWidth(width) {}
    void DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;

private:
    uint32_t FWidth;
};

}  // namespace corvale
