/*
 * Checks the code builders and symbol tables of a deflate encoder, partly against hand-computed
 * answers and partly against properties of the result. Symbol weights become code lengths, lengths
 * become bit-reversed canonical codes, and the lengths are themselves run-length coded for a block
 * header; the tests take these steps one at a time. Random weights are judged by their Kraft sum
 * and by a plain Huffman cost, because several different codes can be equally good.
 */
#include <gtest/gtest.h>

#include <functional>
#include <queue>
#include <vector>

#include "archive/ArcDfCodes.h"

namespace corvale {
namespace {

std::vector<uint8_t> Runs(std::initializer_list<std::pair<int, int>> runs) {
    std::vector<uint8_t> v;
    for (auto [value, count] : runs) v.insert(v.end(), size_t(count), uint8_t(value));
    return v;
}

TEST(ArcDfCodes, RunLengthCodingOfCodeLengths) {
    using Items = std::vector<std::pair<int, int>>;  // symbol, repeat
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Lengths;
        Items Expected;
    };
    // The repeat is the full run length rather than the value of the extra bits, and it is 0 for a
    // plain length. Zeros use 18 for 11 to 138 and 17 for 3 to 10; a nonzero length is written
    // once and then repeated by 16, 3 to 6 at a time. Eight 5s therefore give 5, a repeat of 6 and
    // a final plain 5, since a single leftover is too short to repeat.
    const TCase cases[] = {
        {"140 zeros", Runs({{0, 140}}), {{18, 138}, {0, 0}, {0, 0}}},
        {"eight 5s", Runs({{5, 8}}), {{5, 0}, {16, 6}, {5, 0}}},
        {"139 zeros", Runs({{0, 139}}), {{18, 138}, {0, 0}}},
        {"149 zeros", Runs({{0, 149}}), {{18, 138}, {18, 11}}},
        {"11 zeros", Runs({{0, 11}}), {{18, 11}}},
        {"10 zeros", Runs({{0, 10}}), {{17, 10}}},
        {"3 zeros", Runs({{0, 3}}), {{17, 3}}},
        {"2 zeros", Runs({{0, 2}}), {{0, 0}, {0, 0}}},
        {"four 7s", Runs({{7, 4}}), {{7, 0}, {16, 3}}},
        {"three 7s", Runs({{7, 3}}), {{7, 0}, {7, 0}, {7, 0}}},
        {"thirteen 5s", Runs({{5, 13}}), {{5, 0}, {16, 6}, {16, 6}}},
        {"twelve 5s", Runs({{5, 12}}), {{5, 0}, {16, 6}, {16, 5}}},
        {"ten 5s", Runs({{5, 10}}), {{5, 0}, {16, 6}, {16, 3}}},
        {"mixed runs", Runs({{8, 2}, {0, 4}, {9, 1}, {0, 1}, {4, 7}}),
         {{8, 0}, {8, 0}, {17, 4}, {9, 0}, {0, 0}, {4, 0}, {16, 6}}},
    };
    for (const TCase& c : cases) {
        Items got;
        for (const TArcDfCodeLenItem& item : EncodeCodeLengths(c.Lengths.data(), int(c.Lengths.size())))
            got.emplace_back(item.Symbol, item.Repeat);
        EXPECT_EQ(got, c.Expected) << c.Name;
    }
}

TEST(ArcDfCodes, CanonicalCodesFollowTheRfcExample) {
    // Lengths (3, 3, 3, 3, 3, 2, 4, 4) give 010 011 100 101 110 00 1110 1111;
    // the codes come bit-reversed for output least significant bit first.
    const uint8_t lengths[] = {3, 3, 3, 3, 3, 2, 4, 4, 0};
    // The ninth symbol has length 0 and keeps the entry 0, which is also the sixth symbol's real
    // code 00; only the length tells the two apart.
    const uint16_t expected[] = {0b010, 0b110, 0b001, 0b101, 0b011, 0b00, 0b0111, 0b1111, 0};
    std::vector<uint16_t> codes = CanonicalReversedCodes(lengths, 9);
    EXPECT_EQ(codes, std::vector<uint16_t>(std::begin(expected), std::end(expected)));
}

// Cost of an optimal prefix code without a length limit, for comparison.
uint64_t HuffmanCost(const std::vector<uint32_t>& weights) {
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> q;
    for (uint32_t w : weights)
        if (w) q.push(w);
    // A lone symbol still takes a one-bit code, so its cost is its own weight.
    if (q.size() < 2) return q.empty() ? 0 : q.top();
    // Each merge adds one bit to every symbol beneath it, so summing the merged weights gives the
    // sum of weight times length without building a tree. Weights 1, 1, 2, 4 merge to 2, 4 and 8,
    // which is 14, the same as 1*3 + 1*3 + 2*2 + 4*1.
    uint64_t cost = 0;
    while (q.size() > 1) {
        uint64_t a = q.top();
        q.pop();
        uint64_t b = q.top();
        q.pop();
        cost += a + b;
        q.push(a + b);
    }
    return cost;
}

TEST(ArcDfCodes, PackageMergeSmallCasesAndTieOrder) {
    struct TCase {
        std::vector<uint32_t> Weights;
        int Max;
        std::vector<uint8_t> Expected;
    };
    const TCase cases[] = {
        {{0, 0, 0}, 15, {1, 0, 0}},          // nothing used: the first symbol
        {{0, 7, 0}, 15, {0, 1, 0}},          // one used symbol
        {{3, 0, 9}, 15, {1, 0, 1}},
        {{1, 1, 2, 4}, 15, {3, 3, 2, 1}},
        // Equal weights: the quicksort puts the last symbol first, so it
        // collects the longer code.
        {{5, 5, 5}, 15, {1, 2, 2}},
        {{1, 2, 4, 8, 16, 32}, 15, {5, 5, 4, 3, 2, 1}},
        {{1, 2, 4, 8, 16, 32}, 3, {3, 3, 3, 3, 2, 2}},
        {{1, 1, 1, 1}, 2, {2, 2, 2, 2}},
    };
    for (const TCase& c : cases) EXPECT_EQ(GenerateCodeLengths(c.Weights, c.Max), c.Expected);
}

TEST(ArcDfCodes, PackageMergeGivesCompleteOptimalCodesWithinTheLimit) {
    uint32_t seed = 5;
    // The comma operator stores the new seed first and then returns it without its low 8 bits,
    // which have short periods in a generator of this kind.
    auto next = [&seed]() { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int round = 0; round < 300; ++round) {
        const int size = 2 + int(next() % 285);
        const int max = round % 3 == 0 ? 7 + int(next() % 9) : 15;
        std::vector<uint32_t> weights(static_cast<size_t>(size));
        int used = 0;
        for (auto& w : weights) {
            uint32_t r = next();
            // Skewed weights make deep trees that the limit has to cut.
            w = (r % 4 == 0) ? 0 : (r % 3 == 0 ? 1 + r % 5 : (1u << (r % 20)) + r % 1000);
            used += w != 0;
        }
        // A limit of max bits has room for at most 2^max codes, so 7 bits cannot serve more than
        // 128 symbols. With fewer than two used symbols the code cannot be complete.
        if (used < 2 || used > (1 << max)) continue;
        std::vector<uint8_t> lengths = GenerateCodeLengths(weights, max);
        uint64_t kraft = 0, cost = 0;  // Kraft sum in units of 2^-15
        int longest = 0;
        for (int s = 0; s < size; ++s) {
            ASSERT_EQ(lengths[size_t(s)] == 0, weights[size_t(s)] == 0) << "symbol " << s;
            if (!lengths[size_t(s)]) continue;
            // A 1-bit code adds 16384 and a 15-bit code adds 1. Only a complete code reaches
            // exactly 32768; a smaller sum leaves bit patterns unused, a larger one means codes
            // collide.
            kraft += uint64_t(1) << (15 - lengths[size_t(s)]);
            cost += uint64_t(weights[size_t(s)]) * lengths[size_t(s)];
            longest = std::max<int>(longest, lengths[size_t(s)]);
        }
        EXPECT_EQ(kraft, uint64_t(1) << 15) << "round " << round;
        EXPECT_LE(longest, max);
        uint64_t huffman = HuffmanCost(weights);
        EXPECT_GE(cost, huffman);
        // Without a binding limit the code is as good as Huffman's.
        if (max == 15 && longest < 15) {
            EXPECT_EQ(cost, huffman) << "round " << round;
        }
    }
}

TEST(ArcDfCodes, TranslatorCoversTheLengthAndDistanceRanges) {
    for (bool d64 : {false, true}) {
        // Plain deflate ends at 258, while symbol 285 of Deflate64 carries 16 extra bits and so
        // reaches the longer matches.
        for (int len = 3; len <= (d64 ? 65536 : 258); ++len) {
            int s = TArcDfTranslator::LengthSymbol(len, d64);
            int extra = TArcDfTranslator::LengthExtraBits(s, d64);
            int base = TArcDfTranslator::LengthBase(s, d64);
            ASSERT_TRUE(len >= base && len - base < (1 << extra)) << len << (d64 ? " d64" : "");
        }
    }
    EXPECT_EQ(TArcDfTranslator::LengthSymbol(258, false), 285);
    EXPECT_EQ(TArcDfTranslator::LengthExtraBits(285, false), 0);
    EXPECT_EQ(TArcDfTranslator::LengthExtraBits(285, true), 16);
    for (int d = 1; d <= 65536; ++d) {
        int s = TArcDfTranslator::DistanceSymbol(d);
        int base = TArcDfTranslator::DistanceBase(s);
        ASSERT_TRUE(d >= base && d - base < (1 << TArcDfTranslator::DistanceExtraBits(s))) << d;
    }
    EXPECT_EQ(TArcDfTranslator::DistanceSymbol(32768), 29);
    // Symbols 30 and 31 are valid only in Deflate64; the translator takes no mode here, so
    // rejecting them in plain deflate is left to its callers.
    EXPECT_EQ(TArcDfTranslator::DistanceSymbol(32769), 30);
    EXPECT_EQ(TArcDfTranslator::DistanceSymbol(65536), 31);
}

}  // namespace
}  // namespace corvale
