// Bilevel fax decoders: modified Huffman rows (TIFF compression 2 and its
// word-aligned twin 32771) and one-dimensional Group 3 (compression 3).
#pragma once

#include <cstdint>
#include <vector>

#include "formats/ImageCodecs.h"

namespace corvale {

// One node of a run-length code tree. Node 0 is the root; a successor index
// of 0 means "none". Only the node a complete code ends at carries a value:
// a run length, -1 for the end-of-line code, -2 for an invalid pattern.
struct CodeState {
    uint16_t next[2] = {0, 0};
    int32_t value = 0;
};

// Shared machinery of the two fax decoders: the code trees, a bit reader
// over the compressed block and a run writer into the cleared output, which
// holds rows of `width` pixels, one bit each (1 = black), each row starting
// on a byte boundary.
class TCCITTDecoder : public TDecoder {
public:
    TCCITTDecoder(uint32_t options, bool reverseBits, bool wordAligned, uint32_t width);

    // T4Options as found in the file; every image is decoded one-dimensionally.
    uint32_t Options() const { return FOptions; }

protected:
    static constexpr int32_t EndOfLine = -1;
    static constexpr int32_t InvalidCode = -2;

    // Clears the output and points the reader and the writer at the block.
    void BeginBlock(const uint8_t* source, uint8_t* target, int64_t packedSize, int64_t unpackedSize);
    // Whether unread input bits remain (loaded or not).
    bool HasBits() const { return FBitsLeft > 0 || FIn < FInSize; }
    // The next bit; false once the input is exhausted.
    bool ReadBit();
    // The length of the next run of that colour, make-up codes summed with
    // their terminating code; the value of an end-of-line or invalid code
    // ends the sum. 0 for an unexpected bit sequence, which stays unread.
    int64_t WhiteRun() { return Run(FWhiteTree.data()); }
    int64_t BlackRun() { return Run(FBlackTree.data()); }
    // Writes n pixels of the current colour, clipped to the row; answers
    // whether the row is complete.
    bool WriteRun(int64_t n);
    // Moves to the next output row once the current one has any pixels.
    void EndRow();
    // Drops the unread bits of a partly read input byte; with word alignment
    // also an input byte that would start the next row at an odd offset.
    void AlignRowStart();
    bool OutputFull() const { return FRowStart >= FOutSize; }
    // Zero bits read in a row just before the next unread bit (at most 12).
    int ZeroBitsRead() const { return FZeroBits; }

    bool FBlackColour = false;  // colour of the next run

private:
    int64_t Run(const CodeState* tree);
    bool LoadByte();

    uint32_t FOptions;
    bool FReverseBits;
    bool FWordAligned;
    uint32_t FWidth;
    std::vector<CodeState> FWhiteTree, FBlackTree;

    // Bit reader.
    const uint8_t* FInput = nullptr;
    int64_t FInSize = 0, FIn = 0;  // bytes in the block, next byte to load
    uint8_t FByte = 0, FMask = 0;
    int FBitsLeft = 0;
    int FZeroBits = 0;

    // Run writer.
    uint8_t* FOutput = nullptr;
    int64_t FOutSize = 0, FRowBytes = 0, FRowStart = 0;
    uint64_t FBitPos = 0;   // absolute output bit of the next pixel
    int64_t FMissing = 0;   // pixels still missing in the current row
};

// Modified Huffman: each row coded on its own and byte-aligned, no
// end-of-line codes; with word alignment each row starts at an even offset.
class TCCITTMHDecoder : public TCCITTDecoder {
public:
    using TCCITTDecoder::TCCITTDecoder;
    void DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;
};

// Group 3, one-dimensional: every row follows an end-of-line code, possibly
// after fill bits; the trailing return-to-control codes yield no rows.
class TCCITTFax3Decoder : public TCCITTDecoder {
public:
    using TCCITTDecoder::TCCITTDecoder;
    void DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;

private:
    // Skips to just after the next end-of-line code, unless the row before
    // ended on one.
    void SyncToEol(int eolCount);
};

}  // namespace corvale
