// LZW strips (TIFF compression 5).
#pragma once

#include <cstdint>
#include <vector>

#include "formats/ImageCodecs.h"

namespace corvale {

// Codes of 9 to 12 bits, most significant bit first, the width growing one
// code early (10 bits once the next free entry is 511, 11 at 1023, 12 at
// 2047); 256 clears the table, 257 ends the data. Each block is one strip
// and starts with a fresh table. Decoding stops at the end of the input or
// of the output, at the end code, and quietly at a code that cannot be
// decoded; output not reached keeps its contents. The predictor is undone
// by the caller on the decoded rows. Leaves both pointers as they were.
class TLZWDecoder : public TDecoder {
public:
    TLZWDecoder();
    void DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;

private:
    // Every string of the table was written to the output once: entry k is
    // the FLength[k] bytes at FOffset[k] of the block's output.
    std::vector<uint64_t> FOffset;
    std::vector<uint16_t> FLength;
};

}  // namespace corvale
