/*
 * Turns match lengths, distances and symbol weights into what a deflate block stores, and gives
 * the decoder the same tables to reverse it. Lookup tables are computed at compile time from the
 * base and extra-bit arrays, so both directions rest on one source. For a block with its own
 * codes, weights become code lengths, from which the bit patterns follow alone; the lengths
 * themselves are then run-length coded. Nothing here keeps state between calls, and equal input
 * gives equal output.
 */
#include "archive/ArcDfCodes.h"

#include <array>

#include "platform/SysUtils.h"

namespace corvale {

// Lengths at the end of this order are the least likely to be used, so a block can send just the
// first 4 to 19 entries; Inflate leaves the rest at 0.
const uint8_t ArcDfCodeLenOrder[ArcDfCodeLenSymbols] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};

namespace {

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint32_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};

// Length symbol offsets (symbol - 257) of the lengths 3..258.
constexpr std::array<uint8_t, 256> MakeLengthCodes() {
    std::array<uint8_t, 256> codes{};
    for (int s = 0; s < 28; ++s)
        for (int len = kLengthBase[s]; len < kLengthBase[s] + (1 << kLengthExtra[s]) && len <= 258; ++len)
            codes[static_cast<size_t>(len - 3)] = static_cast<uint8_t>(s);
    // The loop files 258 under offset 27, whose range is 227..258. This overwrites it, so that 258
    // takes symbol 285, which has no extra bits.
    codes[255] = 28;
    return codes;
}
constexpr std::array<uint8_t, 256> kLengthCodes = MakeLengthCodes();

// Distance symbols: the first 256 entries for distances 1..256, the rest by
// (distance - 1) / 128 for the longer ones.
constexpr std::array<uint8_t, 768> MakeDistCodes() {
    // From distance 257 on, every symbol range starts one past a multiple of 128, so one slot per
    // 128 distances is exact. Distance 257 lands in slot 256 + 2 and 65536 in slot 767, the last;
    // slots 256 and 257 stay unused.
    std::array<uint8_t, 768> codes{};
    for (int s = 0; s < 32; ++s) {
        uint32_t first = kDistBase[s], last = s == 31 ? 65536 : kDistBase[s + 1] - 1;
        for (uint32_t d = first; d <= last; ++d) {
            if (d <= 256) codes[d - 1] = static_cast<uint8_t>(s);
            else codes[256 + ((d - 1) >> 7)] = static_cast<uint8_t>(s);
        }
    }
    return codes;
}
constexpr std::array<uint8_t, 768> kDistCodes = MakeDistCodes();

constexpr std::array<uint8_t, ArcDfFixedLitLenSymbols> MakeFixedLitLen() {
    std::array<uint8_t, ArcDfFixedLitLenSymbols> l{};
    for (int i = 0; i < 288; ++i) l[static_cast<size_t>(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return l;
}
constexpr auto kFixedLitLen = MakeFixedLitLen();

const char* const kUnit = "ArcDfCodes";

}  // namespace

void ArcAssertFailed(const char* message, const char* unit, int line) { throw EAssertionFailed(message, unit, line); }

// Copies the computed table into an array with external linkage, eight entries a row; 36 rows make
// the 288 entries.
const uint8_t ArcDfFixedLitLenLengths[ArcDfFixedLitLenSymbols] = {
#define CORVALE_ROW(i) kFixedLitLen[i], kFixedLitLen[i + 1], kFixedLitLen[i + 2], kFixedLitLen[i + 3], \
    kFixedLitLen[i + 4], kFixedLitLen[i + 5], kFixedLitLen[i + 6], kFixedLitLen[i + 7]
    CORVALE_ROW(0),   CORVALE_ROW(8),   CORVALE_ROW(16),  CORVALE_ROW(24),  CORVALE_ROW(32),  CORVALE_ROW(40),
    CORVALE_ROW(48),  CORVALE_ROW(56),  CORVALE_ROW(64),  CORVALE_ROW(72),  CORVALE_ROW(80),  CORVALE_ROW(88),
    CORVALE_ROW(96),  CORVALE_ROW(104), CORVALE_ROW(112), CORVALE_ROW(120), CORVALE_ROW(128), CORVALE_ROW(136),
    CORVALE_ROW(144), CORVALE_ROW(152), CORVALE_ROW(160), CORVALE_ROW(168), CORVALE_ROW(176), CORVALE_ROW(184),
    CORVALE_ROW(192), CORVALE_ROW(200), CORVALE_ROW(208), CORVALE_ROW(216), CORVALE_ROW(224), CORVALE_ROW(232),
    CORVALE_ROW(240), CORVALE_ROW(248), CORVALE_ROW(256), CORVALE_ROW(264), CORVALE_ROW(272), CORVALE_ROW(280),
#undef CORVALE_ROW
};

const uint8_t ArcDfFixedDistLengths[ArcDfDistSymbols] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
                                                         5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};

// Length 20 gives symbol 269, whose base is 19 with two extra bits, so the extra value is 1. The
// result depends on the variant only from 258 up, where symbol 285 changes its meaning.
int TArcDfTranslator::LengthSymbol(int length, bool deflate64) {
    CORVALE_ARC_ASSERT(length >= 3 && length <= (deflate64 ? 65536 : 258), "TArcDfTranslator.Translate: length should be 3..65536");
    if (length > 258) return 285;  // only reached by the 64 KiB variant
    if (deflate64 && length == 258) return 284;  // 227 + 31: five extra bits instead of sixteen
    return 257 + kLengthCodes[static_cast<size_t>(length - 3)];
}

int TArcDfTranslator::DistanceSymbol(int distance) {
    CORVALE_ARC_ASSERT(distance >= 1 && distance <= 65536, "TArcDfTranslator.Translate: distance should be 1..65536");
    return distance <= 256 ? kDistCodes[static_cast<size_t>(distance - 1)]
                           : kDistCodes[256 + static_cast<size_t>((distance - 1) >> 7)];
}

// The symbol must be 257..285, as it indexes the table unchecked. In the 64 KiB variant 285 means
// base 3 plus 16 extra bits.
int TArcDfTranslator::LengthBase(int symbol, bool deflate64) {
    return (deflate64 && symbol == 285) ? 3 : kLengthBase[symbol - 257];
}

int TArcDfTranslator::LengthExtraBits(int symbol, bool deflate64) {
    return (deflate64 && symbol == 285) ? 16 : kLengthExtra[symbol - 257];
}

int TArcDfTranslator::DistanceBase(int symbol) { return static_cast<int>(kDistBase[symbol]); }

// Matches the gaps in kDistBase: symbol 10 gives 4 bits, covering 33..48, and symbol 11 starts at
// 49.
int TArcDfTranslator::DistanceExtraBits(int symbol) { return symbol < 4 ? 0 : symbol / 2 - 1; }

namespace {

// A leaf (one used symbol) or a package of two nodes, from a pool freed as a
// whole.
struct TArcNode {
    // 64 bits wide, because packages add up 32-bit weights and count the same leaf again at
    // further levels.
    uint64_t Weight;
    int Symbol;  // -1 for a package
    int Left, Right;
};

// Nodes refer to each other by index, not by pointer, since adding a node may move the whole
// vector.
class TArcNodeManager {
public:
    int Leaf(uint64_t weight, int symbol) {
        FNodes.push_back({weight, symbol, -1, -1});
        return static_cast<int>(FNodes.size()) - 1;
    }
    int Package(int left, int right) {
        FNodes.push_back({FNodes[size_t(left)].Weight + FNodes[size_t(right)].Weight, -1, left, right});
        return static_cast<int>(FNodes.size()) - 1;
    }
    const TArcNode& operator[](int i) const { return FNodes[size_t(i)]; }

private:
    std::vector<TArcNode> FNodes;
};

// Sorts node indexes by weight: quicksort around the middle element. Equal
// weights keep the order this particular partitioning gives them, which
// decides which of two equal symbols gets the longer code.
void QuickSort(std::vector<int>& items, const TArcNodeManager& nodes, int lo, int hi) {
    int i;
    do {
        i = lo;
        int j = hi;
        uint64_t pivot = nodes[items[size_t((lo + hi) >> 1)]].Weight;
        do {
            while (nodes[items[size_t(i)]].Weight < pivot) ++i;
            while (nodes[items[size_t(j)]].Weight > pivot) --j;
            // Equal weights are swapped too, and both indexes move on, so the partition ends even
            // when all weights are the same.
            if (i <= j) {
                std::swap(items[size_t(i)], items[size_t(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        // Only the lower part recurses; the upper part is handled by the outer loop. A library
        // sort here could order equal weights differently and so change the compressed bytes.
        if (lo < j) QuickSort(items, nodes, lo, j);
        lo = i;
    } while (i < hi);
}

// Adds one to a symbol's length for each time its leaf occurs under the node. The same leaf may be
// reached through several packages, and that repetition is the result wanted. The depth stays
// below maxLength, as each level adds one layer of packages.
void CountLeaves(const TArcNodeManager& nodes, int node, std::vector<uint8_t>& lengths) {
    const TArcNode& n = nodes[node];
    if (n.Symbol >= 0) {
        ++lengths[size_t(n.Symbol)];
        return;
    }
    CountLeaves(nodes, n.Left, lengths);
    CountLeaves(nodes, n.Right, lengths);
}

}  // namespace

// Each level pairs the cheapest items of the previous list and merges the pairs with the original
// leaves; a symbol's length is how often it occurs in the first 2n - 2 items of the last list.
// Weights {1, 1, 2} with maxLength 2 give the list a, b, c, (ab); the first four items count a and
// b twice and c once, so the lengths are {2, 2, 1}.
std::vector<uint8_t> GenerateCodeLengths(const std::vector<uint32_t>& weights, int maxLength) {
    CORVALE_ARC_ASSERT(maxLength >= 1 && maxLength <= 15, "GenerateCodeLengths: the maximum code length should be in the range 1..15");
    const int count = static_cast<int>(weights.size());
    CORVALE_ARC_ASSERT(count >= 1 && count <= 286, "GenerateCodeLengths: the weight array must have 1..286 elements");
    std::vector<uint8_t> lengths(weights.size(), 0);

    TArcNodeManager nodes;
    std::vector<int> leaves;
    for (int s = 0; s < count; ++s)
        if (weights[size_t(s)] != 0) leaves.push_back(nodes.Leaf(weights[size_t(s)], s));
    if (leaves.empty()) {
        lengths[0] = 1;
        return lengths;
    }
    if (leaves.size() == 1) {
        lengths[size_t(nodes[leaves[0]].Symbol)] = 1;
        return lengths;
    }
    const int n = static_cast<int>(leaves.size());
    // A binary code of at most maxLength bits has room for 2^maxLength symbols, 128 for a limit of
    // 7.
    CORVALE_ARC_ASSERT(n <= (1 << maxLength), "GenerateCodeLengths: the package-merge algorithm should always be feasible");
    QuickSort(leaves, nodes, 0, n - 1);

    std::vector<int> list = leaves, packages, merged;
    for (int level = 1; level < maxLength; ++level) {
        packages.clear();
        // An odd item at the end, the heaviest, finds no partner and is left out of this level.
        for (size_t i = 0; i + 1 < list.size(); i += 2) packages.push_back(nodes.Package(list[i], list[i + 1]));
        merged.clear();
        size_t li = 0, pi = 0;
        while (li < leaves.size() || pi < packages.size()) {
            // The strict comparison puts a leaf before a package of equal weight. Like the sort
            // order, this choice affects the lengths and has to stay fixed for repeatable output.
            bool takePackage = pi < packages.size() &&
                               (li == leaves.size() || nodes[packages[pi]].Weight < nodes[leaves[li]].Weight);
            merged.push_back(takePackage ? packages[pi++] : leaves[li++]);
        }
        list.swap(merged);
    }
    CORVALE_ARC_ASSERT(static_cast<int>(list.size()) >= 2 * n - 2,
           "GenerateCodeLengths: the package-merge algorithm should always be feasible");
    for (int i = 0; i < 2 * n - 2; ++i) CountLeaves(nodes, list[size_t(i)], lengths);
    return lengths;
}

// Codes of one length are consecutive in symbol order, and each length starts where the shorter
// ones leave off. Lengths {2, 1, 3, 3} give the codes 10, 0, 110 and 111, returned reversed as 1,
// 0, 3 and 7. Each length must be at most 15, and an unused symbol gets 0.
std::vector<uint16_t> CanonicalReversedCodes(const uint8_t* lengths, int count) {
    int blCount[16] = {};
    for (int i = 0; i < count; ++i) ++blCount[lengths[i]];
    // Unused symbols were counted too; left in, they would shift the first code of every length.
    blCount[0] = 0;
    int nextCode[16] = {};
    int code = 0;
    for (int bits = 1; bits <= 15; ++bits) {
        code = (code + blCount[bits - 1]) << 1;
        nextCode[bits] = code;
    }
    std::vector<uint16_t> codes(size_t(count), 0);
    for (int i = 0; i < count; ++i) {
        int len = lengths[i];
        if (len == 0) continue;
        int c = nextCode[len]++, r = 0;
        for (int b = 0; b < len; ++b) r |= ((c >> b) & 1) << (len - 1 - b);
        codes[size_t(i)] = static_cast<uint16_t>(r);
    }
    return codes;
}

// Splits the input into runs of equal values and codes each greedily. Nine 8s become an 8, a
// repeat of six and two more 8s; 150 zeros become two entries of symbol 18, for 138 and 12.
std::vector<TArcDfCodeLenItem> EncodeCodeLengths(const uint8_t* lengths, int count) {
    std::vector<TArcDfCodeLenItem> out;
    int i = 0;
    while (i < count) {
        const uint8_t value = lengths[i];
        int run = 1;
        while (i + run < count && lengths[i + run] == value) ++run;
        i += run;
        if (value == 0) {
            while (run >= 11) {
                int n = run < 138 ? run : 138;
                out.push_back({18, static_cast<uint8_t>(n)});
                run -= n;
            }
            if (run >= 3) {
                out.push_back({17, static_cast<uint8_t>(run)});
                run = 0;
            }
        } else {
            // Symbol 16 repeats the length before it, so the value has to be written once first.
            out.push_back({value, 0});
            --run;
            while (run >= 3) {
                int n = run < 6 ? run : 6;
                out.push_back({16, static_cast<uint8_t>(n)});
                run -= n;
            }
        }
        // One or two values left over are too few for a repeat and are written singly.
        for (; run > 0; --run) out.push_back({value, 0});
    }
    return out;
}

}  // namespace corvale
