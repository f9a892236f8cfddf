// The vector forms of the TIFF reader's row loops against the plain loops,
// on lengths around the vector width and at every alignment.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "formats/RowKernels.h"

namespace corvale {
namespace {

class TVectorsOn {
public:
    TVectorsOn() : FWas(RowKernelsVectorised()) { SetRowKernelsVectorised(true); }
    ~TVectorsOn() { SetRowKernelsVectorised(FWas); }

private:
    bool FWas;
};

std::vector<size_t> Lengths() {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 70; ++n) lengths.push_back(n);
    lengths.push_back(7440);  // a row of 2480 colour pixels
    lengths.push_back(7441);
    return lengths;
}

TEST(RowKernels, UndoneDifferencesMatchThePlainLoop) {
    TVectorsOn on;
    std::mt19937 random(7);
    for (size_t stride = 1; stride <= 6; ++stride)
        for (size_t bytes : Lengths())
            for (size_t offset = 0; offset < 3; ++offset) {
                std::vector<uint8_t> data(bytes + offset + 16);
                for (uint8_t& b : data) b = uint8_t(random());
                std::vector<uint8_t> plain = data;
                UndoByteDifferences(data.data() + offset, bytes, stride);
                UndoByteDifferencesPlain(plain.data() + offset, bytes, stride);
                ASSERT_EQ(data, plain) << "stride " << stride << ", " << bytes << " bytes at " << offset;
            }
    // Running sums, one channel of three: 1, 1+2, 1+2+3 ... modulo 256.
    std::vector<uint8_t> row(3 * 100);
    for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i % 3 == 1 ? 1 : 0);
    UndoByteDifferences(row.data(), row.size(), 3);
    for (size_t x = 0; x < 100; ++x) ASSERT_EQ(row[3 * x + 1], uint8_t(x + 1)) << x;
}

TEST(RowKernels, SwappedOuterBytesMatchThePlainLoopAndTouchNothingElse) {
    TVectorsOn on;
    std::mt19937 random(11);
    for (size_t bytes : Lengths()) {
        const size_t pixels = bytes / 3;
        for (size_t offset = 0; offset < 3; ++offset) {
            std::vector<uint8_t> source(3 * pixels + offset);
            for (uint8_t& b : source) b = uint8_t(random());
            // Guard bytes after the target show any store past its end.
            std::vector<uint8_t> target(3 * pixels + offset + 16, 0xA5), plain = target;
            SwapOuterBytes(source.data() + offset, target.data() + offset, pixels);
            SwapOuterBytesPlain(source.data() + offset, plain.data() + offset, pixels);
            ASSERT_EQ(target, plain) << pixels << " pixels at " << offset;
            if (pixels > 0) {
                EXPECT_EQ(target[offset], source[offset + 2]);
                EXPECT_EQ(target[offset + 2], source[offset]);
            }
        }
    }
}

}  // namespace
}  // namespace corvale
