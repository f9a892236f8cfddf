// Code tables shared by the deflate encoder and decoder: the length and
// distance symbols, canonical prefix codes, code-length generation and the
// run-length coding of code lengths.
#pragma once

#include <cstdint>
#include <vector>

namespace corvale {

// Raises EAssertionFailed; the check itself stays inline so that hot loops
// build no message unless it fails.
[[noreturn]] void ArcAssertFailed(const char* message, const char* unit, int line);
#define CORVALE_ARC_ASSERT(cond, msg)                                          \
    do {                                                                       \
        if (!(cond)) [[unlikely]] ::corvale::ArcAssertFailed(msg, kUnit, __LINE__); \
    } while (0)

constexpr int ArcDfLitLenSymbols = 286;   // literal/length symbols that a block may use
constexpr int ArcDfFixedLitLenSymbols = 288;
constexpr int ArcDfDistSymbols = 32;      // 30 in plain deflate
constexpr int ArcDfCodeLenSymbols = 19;
constexpr int ArcDfEndOfBlock = 256;

// The order in which the code-length code lengths are written.
extern const uint8_t ArcDfCodeLenOrder[ArcDfCodeLenSymbols];

// Length and distance symbols, with their base values and extra bits.
class TArcDfTranslator {
public:
    // Length symbol (257..285) of a match length.
    static int LengthSymbol(int length, bool deflate64);
    // Distance symbol (0..31) of a distance 1..65536.
    static int DistanceSymbol(int distance);

    static int LengthBase(int symbol, bool deflate64);
    static int LengthExtraBits(int symbol, bool deflate64);
    static int DistanceBase(int symbol);
    static int DistanceExtraBits(int symbol);
};

// Code lengths by package-merge: weights of an alphabet of 1..286 symbols,
// no code longer than maxLength (1..15). Unused symbols get length 0; with
// fewer than two used symbols the single used one (or symbol 0) gets 1.
std::vector<uint8_t> GenerateCodeLengths(const std::vector<uint32_t>& weights, int maxLength);

// Canonical codes of a set of code lengths, bit-reversed for output least
// significant bit first.
std::vector<uint16_t> CanonicalReversedCodes(const uint8_t* lengths, int count);

// One entry of the run-length coded code lengths: a length 0..15 itself, or
// 16 (repeat the previous length), 17 or 18 (zeros) with its repeat count.
struct TArcDfCodeLenItem {
    uint8_t Symbol;
    uint8_t Repeat;  // 3..6 for 16, 3..10 for 17, 11..138 for 18; else 0
};
// Run-length codes a sequence of code lengths.
std::vector<TArcDfCodeLenItem> EncodeCodeLengths(const uint8_t* lengths, int count);

// Lengths of the fixed codes: 288 literal/length symbols and 32 distances.
extern const uint8_t ArcDfFixedLitLenLengths[ArcDfFixedLitLenSymbols];
extern const uint8_t ArcDfFixedDistLengths[ArcDfDistSymbols];

}  // namespace corvale
