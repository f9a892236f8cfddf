#include "formats/CcittDecoders.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace corvale {
namespace {

// A code of ITU-T T.4: its bits, first transmitted bit most significant.
struct T4Code {
    uint16_t bits;
    uint8_t length;
};

// Terminating codes, runs 0 to 63.
constexpr T4Code kWhiteTerminating[64] = {
    {0b00110101, 8}, {0b000111, 6}, {0b0111, 4}, {0b1000, 4}, {0b1011, 4}, {0b1100, 4},
    {0b1110, 4}, {0b1111, 4}, {0b10011, 5}, {0b10100, 5}, {0b00111, 5}, {0b01000, 5},
    {0b001000, 6}, {0b000011, 6}, {0b110100, 6}, {0b110101, 6}, {0b101010, 6}, {0b101011, 6},
    {0b0100111, 7}, {0b0001100, 7}, {0b0001000, 7}, {0b0010111, 7}, {0b0000011, 7}, {0b0000100, 7},
    {0b0101000, 7}, {0b0101011, 7}, {0b0010011, 7}, {0b0100100, 7}, {0b0011000, 7}, {0b00000010, 8},
    {0b00000011, 8}, {0b00011010, 8}, {0b00011011, 8}, {0b00010010, 8}, {0b00010011, 8}, {0b00010100, 8},
    {0b00010101, 8}, {0b00010110, 8}, {0b00010111, 8}, {0b00101000, 8}, {0b00101001, 8}, {0b00101010, 8},
    {0b00101011, 8}, {0b00101100, 8}, {0b00101101, 8}, {0b00000100, 8}, {0b00000101, 8}, {0b00001010, 8},
    {0b00001011, 8}, {0b01010010, 8}, {0b01010011, 8}, {0b01010100, 8}, {0b01010101, 8}, {0b00100100, 8},
    {0b00100101, 8}, {0b01011000, 8}, {0b01011001, 8}, {0b01011010, 8}, {0b01011011, 8}, {0b01001010, 8},
    {0b01001011, 8}, {0b00110010, 8}, {0b00110011, 8}, {0b00110100, 8},
};
constexpr T4Code kBlackTerminating[64] = {
    {0b0000110111, 10}, {0b010, 3}, {0b11, 2}, {0b10, 2}, {0b011, 3}, {0b0011, 4},
    {0b0010, 4}, {0b00011, 5}, {0b000101, 6}, {0b000100, 6}, {0b0000100, 7}, {0b0000101, 7},
    {0b0000111, 7}, {0b00000100, 8}, {0b00000111, 8}, {0b000011000, 9}, {0b0000010111, 10}, {0b0000011000, 10},
    {0b0000001000, 10}, {0b00001100111, 11}, {0b00001101000, 11}, {0b00001101100, 11}, {0b00000110111, 11},
    {0b00000101000, 11}, {0b00000010111, 11}, {0b00000011000, 11}, {0b000011001010, 12}, {0b000011001011, 12},
    {0b000011001100, 12}, {0b000011001101, 12}, {0b000001101000, 12}, {0b000001101001, 12}, {0b000001101010, 12},
    {0b000001101011, 12}, {0b000011010010, 12}, {0b000011010011, 12}, {0b000011010100, 12}, {0b000011010101, 12},
    {0b000011010110, 12}, {0b000011010111, 12}, {0b000001101100, 12}, {0b000001101101, 12}, {0b000011011010, 12},
    {0b000011011011, 12}, {0b000001010100, 12}, {0b000001010101, 12}, {0b000001010110, 12}, {0b000001010111, 12},
    {0b000001100100, 12}, {0b000001100101, 12}, {0b000001010010, 12}, {0b000001010011, 12}, {0b000000100100, 12},
    {0b000000110111, 12}, {0b000000111000, 12}, {0b000000100111, 12}, {0b000000101000, 12}, {0b000001011000, 12},
    {0b000001011001, 12}, {0b000000101011, 12}, {0b000000101100, 12}, {0b000001011010, 12}, {0b000001100110, 12},
    {0b000001100111, 12},
};
// Make-up codes, runs 64 to 1728 in steps of 64.
constexpr T4Code kWhiteMakeUp[27] = {
    {0b11011, 5}, {0b10010, 5}, {0b010111, 6}, {0b0110111, 7}, {0b00110110, 8}, {0b00110111, 8},
    {0b01100100, 8}, {0b01100101, 8}, {0b01101000, 8}, {0b01100111, 8}, {0b011001100, 9}, {0b011001101, 9},
    {0b011010010, 9}, {0b011010011, 9}, {0b011010100, 9}, {0b011010101, 9}, {0b011010110, 9}, {0b011010111, 9},
    {0b011011000, 9}, {0b011011001, 9}, {0b011011010, 9}, {0b011011011, 9}, {0b010011000, 9}, {0b010011001, 9},
    {0b010011010, 9}, {0b011000, 6}, {0b010011011, 9},
};
constexpr T4Code kBlackMakeUp[27] = {
    {0b0000001111, 10}, {0b000011001000, 12}, {0b000011001001, 12}, {0b000001011011, 12}, {0b000000110011, 12},
    {0b000000110100, 12}, {0b000000110101, 12}, {0b0000001101100, 13}, {0b0000001101101, 13}, {0b0000001001010, 13},
    {0b0000001001011, 13}, {0b0000001001100, 13}, {0b0000001001101, 13}, {0b0000001110010, 13}, {0b0000001110011, 13},
    {0b0000001110100, 13}, {0b0000001110101, 13}, {0b0000001110110, 13}, {0b0000001110111, 13}, {0b0000001010010, 13},
    {0b0000001010011, 13}, {0b0000001010100, 13}, {0b0000001010101, 13}, {0b0000001011010, 13}, {0b0000001011011, 13},
    {0b0000001100100, 13}, {0b0000001100101, 13},
};
// Extended make-up codes shared by both colours, runs 1792 to 2560.
constexpr T4Code kExtendedMakeUp[13] = {
    {0b00000001000, 11}, {0b00000001100, 11}, {0b00000001101, 11}, {0b000000010010, 12}, {0b000000010011, 12},
    {0b000000010100, 12}, {0b000000010101, 12}, {0b000000010110, 12}, {0b000000010111, 12}, {0b000000011100, 12},
    {0b000000011101, 12}, {0b000000011110, 12}, {0b000000011111, 12},
};

constexpr std::array<uint8_t, 256> MakeBitReverseTable() {
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b)) r |= 0x80 >> b;
        table[size_t(i)] = uint8_t(r);
    }
    return table;
}
// FillOrder 2 stores the first pixel in the least significant bit.
constexpr std::array<uint8_t, 256> kBitReverse = MakeBitReverseTable();

void AddCode(std::vector<CodeState>& tree, uint32_t code, int length, int32_t value) {
    size_t node = 0;
    for (int i = length - 1; i >= 0; --i) {
        int bit = (code >> i) & 1;
        if (tree[node].next[bit] == 0) {
            tree[node].next[bit] = uint16_t(tree.size());
            tree.emplace_back();
        }
        node = tree[node].next[bit];
    }
    tree[node].value = value;
}

std::vector<CodeState> BuildTree(const T4Code (&terminating)[64], const T4Code (&makeUp)[27]) {
    std::vector<CodeState> tree(1);
    for (int i = 0; i < 64; ++i) AddCode(tree, terminating[i].bits, terminating[i].length, i);
    int32_t run = 64;
    for (const T4Code& c : makeUp) {
        AddCode(tree, c.bits, c.length, run);
        run += 64;
    }
    for (const T4Code& c : kExtendedMakeUp) {
        AddCode(tree, c.bits, c.length, run);
        run += 64;
    }
    AddCode(tree, 0b000000000001, 12, -1);  // end of line
    // Zero runs that no valid code begins with.
    AddCode(tree, 0b000000001, 9, -2);
    AddCode(tree, 0b0000000001, 10, -2);
    AddCode(tree, 0b00000000001, 11, -2);
    AddCode(tree, 0b000000000000, 12, -2);
    return tree;
}

// Sets output bits [from, to), the first pixel in the most significant bit.
void SetBits(uint8_t* out, uint64_t from, uint64_t to) {
    if (from >= to) return;
    uint64_t firstByte = from >> 3, lastByte = (to - 1) >> 3;
    uint8_t head = uint8_t(0xFF >> (from & 7));
    uint8_t tail = uint8_t(0xFF << (7 - ((to - 1) & 7)));
    if (firstByte == lastByte) {
        out[firstByte] |= head & tail;
        return;
    }
    out[firstByte] |= head;
    if (lastByte > firstByte + 1) std::memset(out + firstByte + 1, 0xFF, lastByte - firstByte - 1);
    out[lastByte] |= tail;
}

// Two-dimensional mode codes, looked up by the next 7 input bits.
enum class TMode : uint8_t { Pass, Horizontal, Vertical, Extension, Invalid };
struct ModeEntry {
    TMode mode;
    uint8_t length;  // code bits
    int8_t shift;    // a1 - b1 for the vertical modes
};
constexpr std::array<ModeEntry, 128> MakeModeTable() {
    std::array<ModeEntry, 128> table{};
    for (int bits = 0; bits < 128; ++bits) {
        ModeEntry e{TMode::Invalid, 0, 0};
        if (bits >= 0b1000000) e = {TMode::Vertical, 1, 0};
        else if (bits >= 0b0110000) e = {TMode::Vertical, 3, 1};
        else if (bits >= 0b0100000) e = {TMode::Vertical, 3, -1};
        else if (bits >= 0b0010000) e = {TMode::Horizontal, 3, 0};
        else if (bits >= 0b0001000) e = {TMode::Pass, 4, 0};
        else if (bits >= 0b0000110) e = {TMode::Vertical, 6, 2};
        else if (bits >= 0b0000100) e = {TMode::Vertical, 6, -2};
        else if (bits == 0b0000011) e = {TMode::Vertical, 7, 3};
        else if (bits == 0b0000010) e = {TMode::Vertical, 7, -3};
        // 0000001xxx: uncompressed mode and undefined extensions. Seven
        // zeros begin an end-of-line code or fill, never a mode.
        else if (bits == 0b0000001) e = {TMode::Extension, 7, 0};
        table[size_t(bits)] = e;
    }
    return table;
}
constexpr std::array<ModeEntry, 128> kModes = MakeModeTable();

}  // namespace

TCCITTDecoder::TCCITTDecoder(uint32_t options, bool reverseBits, bool wordAligned, uint32_t width)
    : FOptions(options), FReverseBits(reverseBits), FWordAligned(wordAligned), FWidth(width),
      FWhiteTree(BuildTree(kWhiteTerminating, kWhiteMakeUp)),
      FBlackTree(BuildTree(kBlackTerminating, kBlackMakeUp)),
      FWhiteLookup(BuildLookup(FWhiteTree)),
      FBlackLookup(BuildLookup(FBlackTree)) {}

std::vector<TCCITTDecoder::LookupEntry> TCCITTDecoder::BuildLookup(const std::vector<CodeState>& tree) {
    std::vector<LookupEntry> lookup(size_t(1) << LookupBits);
    for (uint32_t bits = 0; bits < lookup.size(); ++bits) {
        uint16_t node = 0;
        int taken = 0;
        while (taken < LookupBits) {
            const CodeState& s = tree[node];
            if (s.next[0] == 0 && s.next[1] == 0) break;
            uint16_t next = s.next[(bits >> (LookupBits - 1 - taken)) & 1];
            if (next == 0) break;
            node = next;
            ++taken;
        }
        lookup[bits] = {node, uint8_t(taken)};
    }
    return lookup;
}

void TCCITTDecoder::BeginBlock(const uint8_t* source, uint8_t* target, int64_t packedSize, int64_t unpackedSize) {
    size_t inSize = source && packedSize > 0 ? size_t(packedSize) : 0;
    FInput.resize(inSize + 8);
    if (FReverseBits)
        for (size_t i = 0; i < inSize; ++i) FInput[i] = kBitReverse[source[i]];
    else if (inSize > 0)
        std::memcpy(FInput.data(), source, inSize);
    std::memset(FInput.data() + inSize, 0, 8);
    FInPos = 0;
    FInEnd = uint64_t(inSize) * 8;

    FOutput = target;
    FOutSize = target ? std::max<int64_t>(unpackedSize, 0) : 0;
    if (FOutSize > 0) std::memset(FOutput, 0, size_t(FOutSize));
    FRowBytes = (int64_t(FWidth) + 7) / 8;
    FRowStart = 0;
    FBitPos = 0;
    FMissing = FWidth;
    FLastRowCut = false;
    FShortOutput = -1;
    FBlackColour = false;
    FLastBlack = false;
    FChanges.clear();
    ResetReference();
    // Rows without pixels never complete: nothing to decode.
    if (FRowBytes == 0) FRowStart = FOutSize;
}

void TCCITTDecoder::ResetReference() {
    FReference.assign(3, FWidth);
}

uint32_t TCCITTDecoder::Peek(int n) const {
    uint64_t word;
    std::memcpy(&word, FInput.data() + (FInPos >> 3), 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return uint32_t((word << (FInPos & 7)) >> (64 - n));
}

bool TCCITTDecoder::ReadBit() {
    if (FInPos >= FInEnd) return false;
    bool bit = (FInput[FInPos >> 3] >> (7 - (FInPos & 7))) & 1;
    ++FInPos;
    return bit;
}

int TCCITTDecoder::ZeroBitsRead() const {
    int zeros = 0;
    for (uint64_t pos = FInPos; zeros < 12 && pos > 0; ++zeros) {
        --pos;
        if ((FInput[pos >> 3] >> (7 - (pos & 7))) & 1) break;
    }
    return zeros;
}

int64_t TCCITTDecoder::Run(const CodeState* tree, const LookupEntry* lookup) {
    int64_t sum = 0;
    for (;;) {
        const CodeState* node = tree;
        // Most codes are found with one look-up; longer ones and the last
        // few bits of the block go on bit by bit.
        if (FInEnd - FInPos >= LookupBits) {
            LookupEntry e = lookup[Peek(LookupBits)];
            FInPos += e.bits;
            node = tree + e.node;
        }
        while (node->next[0] != 0 || node->next[1] != 0) {
            // Input ending inside a code adds nothing for that code.
            if (FInPos >= FInEnd) return sum;
            uint16_t next = node->next[(FInput[FInPos >> 3] >> (7 - (FInPos & 7))) & 1];
            // A bit no code continues with ends the code at an inner node
            // (value 0) and stays for the next run.
            if (next == 0) return sum + node->value;
            ++FInPos;
            node = tree + next;
        }
        // A complete code. Make-up codes continue with the next code of the
        // same colour; anything else ends the run.
        sum += node->value;
        if (node->value < 64) return sum;
    }
}

bool TCCITTDecoder::WriteRun(int64_t n) {
    if (n > FMissing) n = FMissing;
    if (n > 0) {
        if (FBlackColour != FLastBlack) {
            FChanges.push_back(uint32_t(int64_t(FWidth) - FMissing));
            FLastBlack = FBlackColour;
        }
        if (FBlackColour) {
            uint64_t limit = uint64_t(FOutSize) * 8;
            SetBits(FOutput, std::min(FBitPos, limit), std::min(FBitPos + uint64_t(n), limit));
        }
        FBitPos += uint64_t(n);
        FMissing -= n;
    }
    return FMissing == 0;
}

void TCCITTDecoder::NoteShortOutput() {
    if (OutputFull() || FOutSize <= 0) return;
    FShortOutput = std::max<int64_t>(0, FRowStart - (FLastRowCut ? FRowBytes : 0));
}

void TCCITTDecoder::EndRow() {
    // A row cut short (end of line or invalid code before its last pixel)
    // still takes its place, so that the rows after it are not shifted.
    if (FMissing != int64_t(FWidth)) {
        FLastRowCut = FMissing > 0;
        FRowStart += FRowBytes;
        FBitPos = uint64_t(FRowStart) * 8;
        // The row as it stands, its missing pixels white, is the reference
        // of the next.
        if (FLastBlack && FMissing > 0) FChanges.push_back(uint32_t(int64_t(FWidth) - FMissing));
        std::swap(FReference, FChanges);
        FReference.insert(FReference.end(), 3, FWidth);
        FChanges.clear();
    }
    FLastBlack = false;
    FMissing = FWidth;
}

TCCITTDecoder::TRowEnd TCCITTDecoder::DecodeRow2D() {
    const uint32_t* ref = FReference.data();
    const int64_t width = FWidth;
    // a0 starts on an imaginary white pixel before the first; the reference
    // index j follows it, never more than a few elements back.
    int64_t a0 = -1;
    size_t j = 0;
    bool black = false;
    while (FMissing > 0) {
        if (FInPos >= FInEnd) return TRowEnd::InputEnd;
        const int64_t pos = width - FMissing;
        // b1: the first element right of a0 of the colour opposite to a0's;
        // elements alternate colours, black at even indices.
        while (j > 0 && int64_t(ref[j - 1]) > a0) --j;
        while (int64_t(ref[j]) <= a0) ++j;
        if ((j & 1) != size_t(black)) ++j;
        const int64_t b1 = ref[j], b2 = ref[j + 1];

        const ModeEntry mode = kModes[Peek(7)];
        if (mode.mode == TMode::Invalid || mode.mode == TMode::Extension) return TRowEnd::Damaged;
        if (FInEnd - FInPos < mode.length) {
            FInPos = FInEnd;
            return TRowEnd::InputEnd;
        }
        FInPos += mode.length;
        FBlackColour = black;
        switch (mode.mode) {
            case TMode::Pass:
                WriteRun(b2 - pos);
                a0 = b2;
                break;
            case TMode::Horizontal: {
                // Both runs are read before either is written: a first run
                // that completes the row is still followed by its partner.
                const int64_t first = black ? BlackRun() : WhiteRun();
                if (first < 0) return first == EndOfLine ? TRowEnd::EndOfLine : TRowEnd::Damaged;
                const int64_t second = black ? WhiteRun() : BlackRun();
                WriteRun(first);
                if (second < 0) return second == EndOfLine ? TRowEnd::EndOfLine : TRowEnd::Damaged;
                FBlackColour = !black;
                WriteRun(second);
                a0 = width - FMissing;
                break;
            }
            default: {
                const int64_t a1 = b1 + mode.shift;
                if (a1 < pos || a1 > width) return TRowEnd::Damaged;
                WriteRun(a1 - pos);
                a0 = a1;
                black = !black;
                break;
            }
        }
    }
    return TRowEnd::Complete;
}

void TCCITTDecoder::AlignRowStart() {
    FInPos = (FInPos + 7) & ~uint64_t(7);
    if (FWordAligned && ((FInPos >> 3) & 1)) FInPos += 8;
    FInPos = std::min(FInPos, FInEnd);
}

void TCCITTMHDecoder::DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize,
                                  int64_t unpackedSize) {
    BeginBlock(source, target, packedSize, unpackedSize);
    while (HasBits() && !OutputFull()) {
        int64_t run = FBlackColour ? BlackRun() : WhiteRun();
        if (run > 0 && WriteRun(run)) {
            EndRow();
            AlignRowStart();
            FBlackColour = true;  // every row begins with a white run
        }
        FBlackColour = !FBlackColour;
    }
    NoteShortOutput();
}

void TCCITTFax3Decoder::SyncToEol(int eolCount) {
    // A row that ended on an end-of-line code is followed by the next row's
    // codes at once: skipping up to another 1 bit would eat into them.
    if (eolCount > 0) return;
    // Zeros read just before count towards the end-of-line code: a row cut
    // short by fill bits and its end-of-line code has read some of them.
    int zeros = std::min(ZeroBitsRead(), 11);
    while (zeros < 11 && HasBits()) zeros = ReadBit() ? 0 : zeros + 1;
    while (HasBits() && !ReadBit()) {
    }
}

void TCCITTFax3Decoder::DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize,
                                    int64_t unpackedSize) {
    BeginBlock(source, target, packedSize, unpackedSize);
    const bool twoDimensional = Options() & 1;
    int eolCount = 0;
    while (HasBits() && !OutputFull()) {
        SyncToEol(eolCount);
        eolCount = 0;
        FBlackColour = false;
        if (twoDimensional && !ReadBit()) {
            if (DecodeRow2D() == TRowEnd::EndOfLine) ++eolCount;
        } else {
            while (HasBits()) {
                int64_t run = FBlackColour ? BlackRun() : WhiteRun();
                if (run == EndOfLine) {
                    ++eolCount;
                    break;
                }
                if (run < 0 || WriteRun(run)) break;
                FBlackColour = !FBlackColour;
            }
        }
        EndRow();
    }
    NoteShortOutput();
}

void TCCITTFax4Decoder::DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize,
                                    int64_t unpackedSize) {
    BeginBlock(source, target, packedSize, unpackedSize);
    while (HasBits() && !OutputFull()) {
        const TRowEnd end = DecodeRow2D();
        EndRow();
        if (end != TRowEnd::Complete) break;
    }
    NoteShortOutput();
}

}  // namespace corvale
