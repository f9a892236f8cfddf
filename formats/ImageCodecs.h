// The decompressor family the TIFF and TGA readers hand compressed data to.
#pragma once

#include <cstdint>

namespace corvale {

class TDecoder {
public:
    virtual ~TDecoder() = default;

    // Decompresses packedSize bytes at source into unpackedSize units at
    // target (bytes; pixels for the TGA run-length decoder). Both pointers
    // are advanced past what was consumed and produced.
    virtual void DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) = 0;
    // Called once after the last block.
    virtual void FinishDecoding() {}
    // Called once before the first block.
    virtual void StartDecoding() {}
};

}  // namespace corvale
