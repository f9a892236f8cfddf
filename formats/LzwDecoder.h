// LZW strips (TIFF compression 5).
#pragma once

#include <cstdint>
#include <vector>

#include "formats/ImageCodecs.h"

namespace corvale {

// Codes of 9 to 12 bits; 256 clears the table, 257 ends the data. Each block
// is one strip and starts with a fresh table.
//
// Two code layouts are in use. The standard one packs codes most significant
// bit first and widens them one code early (10 bits once the next free entry
// is 511, 11 at 1023, 12 at 2047). The old one, which early writers used,
// packs them least significant bit first and widens them when the next free
// entry is 512, 1024 and 2048. Writers of both begin every strip with a
// clear code, which tells the layouts apart; a strip that begins otherwise is
// decoded in the layout that takes it whole. A strip that neither layout
// can decode at all raises EGraphicCompression: its picture would be made up.
//
// Decoding stops at the end of the input or of the output, at the end code,
// and at a code that cannot be decoded (damaged data: ShortOutput says how
// far it went); output not reached keeps its contents. The predictor is
// undone by the caller on the decoded rows. Leaves both pointers as they were.
class TLZWDecoder : public TDecoder {
public:
    TLZWDecoder();
    void DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;

    // The layout of the last block decoded.
    bool OldStyle() const { return FOldStyle; }

    static constexpr const char* NeitherLayout = "LZW data that decodes in neither code layout.";

private:
    enum class TEnd { Full, EndCode, InputEnd, Broken };
    // Decodes one block in one layout; written receives the output bytes.
    TEnd Decode(bool oldStyle, const uint8_t* source, int64_t packedSize, uint8_t* target, uint64_t outSize,
                uint64_t& written);

    // Every string of the table was written to the output once: entry k is
    // the FLength[k] bytes at FOffset[k] of the block's output.
    std::vector<uint64_t> FOffset;
    std::vector<uint16_t> FLength;
    bool FOldStyle = false;
};

}  // namespace corvale
