// Bilevel fax decoders: modified Huffman rows (TIFF compression 2 and its
// word-aligned twin 32771), Group 3 with one- and two-dimensional rows
// (compression 3) and Group 4 (compression 4).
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

// Shared machinery of the fax decoders: the code trees, a bit reader over
// the compressed block, a run writer into the cleared output, which holds
// rows of `width` pixels, one bit each (1 = black), each row starting on a
// byte boundary, and the two-dimensional row decoder, which codes each row
// against the one before it.
class TCCITTDecoder : public TDecoder {
public:
    TCCITTDecoder(uint32_t options, bool reverseBits, bool wordAligned, uint32_t width);

    // T4Options (T6Options for Group 4) as found in the file.
    uint32_t Options() const { return FOptions; }

protected:
    static constexpr int32_t EndOfLine = -1;
    static constexpr int32_t InvalidCode = -2;

    // How a two-dimensional row ended.
    enum class TRowEnd {
        Complete,   // all its pixels decoded
        EndOfLine,  // cut short by an end-of-line code, which was read
        Damaged,    // a code that cannot be decoded (uncompressed mode among them), left unread
        InputEnd,   // the input ran out
    };

    // Clears the output and points the reader and the writer at the block.
    void BeginBlock(const uint8_t* source, uint8_t* target, int64_t packedSize, int64_t unpackedSize);
    // Whether unread input bits remain.
    bool HasBits() const { return FInPos < FInEnd; }
    // The next bit; false once the input is exhausted.
    bool ReadBit();
    // The length of the next run of that colour, make-up codes summed with
    // their terminating code; the value of an end-of-line or invalid code
    // ends the sum. 0 for an unexpected bit sequence, which stays unread.
    int64_t WhiteRun() { return Run(FWhiteTree.data(), FWhiteLookup.data()); }
    int64_t BlackRun() { return Run(FBlackTree.data(), FBlackLookup.data()); }
    // Writes n pixels of the current colour, clipped to the row; answers
    // whether the row is complete.
    bool WriteRun(int64_t n);
    // Moves to the next output row once the current one has any pixels.
    void EndRow();
    // Drops the unread bits of a partly read input byte; with word alignment
    // also an input byte that would start the next row at an odd offset.
    void AlignRowStart();
    bool OutputFull() const { return FRowStart >= FOutSize; }
    // At the end of a block: when the data ended before the output was full,
    // ShortOutput becomes the bytes of the rows decoded whole.
    void NoteShortOutput();
    // Zero bits read in a row just before the next unread bit (at most 12).
    int ZeroBitsRead() const;
    // Decodes the codes of one row coded against the reference row (the
    // last row ended, all white at the start of a block). A row cut short
    // keeps the pixels decoded so far; EndRow makes the rest white.
    TRowEnd DecodeRow2D();

    bool FBlackColour = false;  // colour of the next run

private:
    // Where a walk from the root over the next LookupBits input bits ends:
    // the node reached and the bits it took (fewer at a complete code or at
    // a bit no code continues with).
    struct LookupEntry {
        uint16_t node;
        uint8_t bits;
    };
    static constexpr int LookupBits = 9;
    static std::vector<LookupEntry> BuildLookup(const std::vector<CodeState>& tree);

    int64_t Run(const CodeState* tree, const LookupEntry* lookup);
    // The next n (at most 32) input bits, first bit most significant; 0 bits
    // past the end.
    uint32_t Peek(int n) const;

    uint32_t FOptions;
    bool FReverseBits;
    bool FWordAligned;
    uint32_t FWidth;
    std::vector<CodeState> FWhiteTree, FBlackTree;
    std::vector<LookupEntry> FWhiteLookup, FBlackLookup;

    // Bit reader over a copy of the block (bit order corrected, 8 zero bytes
    // after it), so that any bit position can be read a word at a time.
    std::vector<uint8_t> FInput;
    uint64_t FInPos = 0, FInEnd = 0;  // next unread bit, bits in the block

    // Run writer.
    uint8_t* FOutput = nullptr;
    int64_t FOutSize = 0, FRowBytes = 0, FRowStart = 0;
    uint64_t FBitPos = 0;   // absolute output bit of the next pixel
    int64_t FMissing = 0;   // pixels still missing in the current row

    // Changing elements (pixels whose colour differs from the one before,
    // white before the first) of the row being written and of the reference
    // row; the reference ends with three entries equal to the width, where
    // the elements past the row's end are taken to lie.
    std::vector<uint32_t> FChanges, FReference;
    bool FLastBlack = false;  // colour of the last pixel written in the row
    bool FLastRowCut = false;  // the last row EndRow moved past lacked pixels
    void ResetReference();
};

// Modified Huffman: each row coded on its own and byte-aligned, no
// end-of-line codes; with word alignment each row starts at an even offset.
class TCCITTMHDecoder : public TCCITTDecoder {
public:
    using TCCITTDecoder::TCCITTDecoder;
    void DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;
};

// Group 3: every row follows an end-of-line code, possibly after fill bits;
// the trailing return-to-control codes yield no rows. With T4Options bit 0 a
// tag bit after each end-of-line code says whether the row is coded
// one-dimensionally (1) or against the row above (0); a damaged row ends
// white and the next end-of-line code resynchronises.
class TCCITTFax3Decoder : public TCCITTDecoder {
public:
    using TCCITTDecoder::TCCITTDecoder;
    void DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;

private:
    // Skips to just after the next end-of-line code, unless the row before
    // ended on one.
    void SyncToEol(int eolCount);
};

// Group 4: every row coded against the row above, the first against an all
// white row, without end-of-line codes. Nothing marks where a row starts, so
// an end-of-facsimile-block, a damaged code or the end of the input ends the
// block; the rows not reached stay white. Options are the T6Options.
class TCCITTFax4Decoder : public TCCITTDecoder {
public:
    TCCITTFax4Decoder(uint32_t options, bool reverseBits, uint32_t width)
        : TCCITTDecoder(options, reverseBits, false, width) {}
    void DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;
};

}  // namespace corvale
