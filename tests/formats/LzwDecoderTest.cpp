// The LZW decoder against code streams written here and against strips
// written by tiffcp, whose uncompressed copy is the expected result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DecoderTestSupport.h"
#include "FaxTestEncoder.h"
#include "formats/LzwDecoder.h"

namespace corvale {
namespace {

using Bytes = std::vector<uint8_t>;
using test::TempDir;

constexpr uint32_t kClear = 256, kEnd = 257;

// Codes of the given widths, most significant bit first.
Bytes PackCodes(const std::vector<std::pair<uint32_t, int>>& codes) {
    test::BitWriter w;
    for (auto [code, width] : codes) {
        std::string bits;
        for (int i = width - 1; i >= 0; --i) bits += (code >> i) & 1 ? '1' : '0';
        w.Put(bits);
    }
    return w.Take(false);
}

std::vector<std::pair<uint32_t, int>> NineBit(std::initializer_list<uint32_t> codes) {
    std::vector<std::pair<uint32_t, int>> out;
    for (uint32_t c : codes) out.push_back({c, 9});
    return out;
}

Bytes Decode(const Bytes& packed, size_t size, uint8_t fill = 0xEE) {
    TLZWDecoder decoder;
    decoder.StartDecoding();
    Bytes out = test::DecodeGuarded(decoder, packed, size, fill);
    decoder.FinishDecoding();
    return out;
}

TEST(LzwDecoder, CodeStreamsWrittenByHand) {
    const Bytes ab = {'a', 'b'};
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, int>> codes;
        size_t size;
        Bytes expected;
    };
    const Case cases[] = {
        {"a string of the table", NineBit({kClear, 'a', 'b', 258, kEnd}), 4, {'a', 'b', 'a', 'b'}},
        // The code being defined: the previous string plus its first byte.
        {"code not yet in the table", NineBit({kClear, 'a', 258, 259, kEnd}), 6, {'a', 'a', 'a', 'a', 'a', 'a'}},
        {"output full before the data ends", NineBit({kClear, 'a', 'b', 258, kEnd}), 3, {'a', 'b', 'a'}},
        {"data ending without an end code", NineBit({kClear, 'x', 'y'}), 4, {'x', 'y', 0xEE, 0xEE}},
        {"codes after the end code ignored", NineBit({kClear, 'a', kEnd, 'b'}), 2, {'a', 0xEE}},
        {"first clear code missing", NineBit({'a', 'b', 258}), 4, {'a', 'b', 'a', 'b'}},
        // A clear code empties the table: 258 is then no string.
        {"clear code in the middle", NineBit({kClear, 'a', 'b', kClear, 258, 'c'}), 4, {'a', 'b', 0xEE, 0xEE}},
        {"code past the table's end", NineBit({kClear, 'a', 'b', 300, 'c'}), 4, {'a', 'b', 0xEE, 0xEE}},
        {"string code right after a clear", NineBit({kClear, 258, 'c'}), 2, {0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Decode(PackCodes(c.codes), c.size), c.expected);
    }
}

// 10-bit codes begin once entry 510 is made, one code before 9 bits run out.
TEST(LzwDecoder, CodeWidthGrowsOneCodeEarly) {
    std::vector<std::pair<uint32_t, int>> codes = {{kClear, 9}};
    Bytes expected;
    // 254 single bytes make entries 258 to 510.
    for (uint32_t i = 0; i < 254; ++i) {
        codes.push_back({i, 9});
        expected.push_back(uint8_t(i));
    }
    codes.push_back({258, 10});  // bytes 0 and 1
    codes.push_back({510, 10});  // bytes 252 and 253
    codes.push_back({kEnd, 10});
    expected.insert(expected.end(), {0, 1, 252, 253});
    EXPECT_EQ(Decode(PackCodes(codes), expected.size()), expected);
}

// Codes of the given widths, least significant bit first, as early writers
// packed them.
Bytes PackCodesOldLayout(const std::vector<std::pair<uint32_t, int>>& codes) {
    Bytes out;
    uint64_t acc = 0;
    int n = 0;
    for (auto [code, width] : codes) {
        acc |= uint64_t(code) << n;
        for (n += width; n >= 8; n -= 8, acc >>= 8) out.push_back(uint8_t(acc));
    }
    if (n > 0) out.push_back(uint8_t(acc));
    return out;
}

// The old layout widens codes once entry 511 is made: one code later than
// the standard one, whose reading of the same codes breaks.
TEST(LzwDecoder, OldLayoutWidensOneCodeLater) {
    std::vector<std::pair<uint32_t, int>> codes = {{kClear, 9}};
    Bytes expected;
    for (uint32_t i = 0; i < 255; ++i) {
        codes.push_back({i, 9});
        expected.push_back(uint8_t(i));
    }
    codes.push_back({258, 10});  // bytes 0 and 1
    codes.push_back({511, 10});  // bytes 253 and 254
    codes.push_back({kEnd, 10});
    expected.insert(expected.end(), {0, 1, 253, 254});
    const Bytes packed = PackCodesOldLayout(codes);
    TLZWDecoder decoder;
    EXPECT_EQ(test::DecodeGuarded(decoder, packed, expected.size(), 0xEE), expected);
    EXPECT_TRUE(decoder.OldStyle());
    EXPECT_EQ(decoder.ShortOutput(), -1);
    // A standard stream of the same start is read as standard.
    EXPECT_EQ(Decode(PackCodes(NineBit({kClear, 'a', 'b', 258, kEnd})), 4), (Bytes{'a', 'b', 'a', 'b'}));
}

// A block is decoded in the layout its first clear code is written in, or,
// without one, in the layout that decodes it; one that breaks both ways is
// refused rather than turned into a made-up picture; one that breaks after
// a sound start keeps what it decoded and says how far it got.
TEST(LzwDecoder, LayoutsAndDamage) {
    struct Case {
        const char* name;
        Bytes packed;
        size_t size;
        Bytes expected;  // empty: refused
        int64_t shortOutput;
    };
    const Case cases[] = {
        {"old layout, clear code first", PackCodesOldLayout(NineBit({kClear, 'a', 'b', 258, kEnd})), 4,
         {'a', 'b', 'a', 'b'}, -1},
        {"old layout, no clear code", PackCodesOldLayout(NineBit({'q', 'r', 258, 259, 260, kEnd})), 10,
         {'q', 'r', 'q', 'r', 'r', 'q', 'q', 'r', 'r', 0xEE}, 9},
        {"breaks both ways", Bytes(6, 0xFF), 4, {}, 0},
        {"broken after a sound start", PackCodes(NineBit({kClear, 'x', 'y', 400, 'z'})), 4, {'x', 'y', 0xEE, 0xEE}, 2},
        {"ends before the output is full", PackCodes(NineBit({kClear, 'x', 'y'})), 5, {'x', 'y', 0xEE, 0xEE, 0xEE}, 2},
        {"no data", {}, 3, {0xEE, 0xEE, 0xEE}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLZWDecoder decoder;
        if (c.expected.empty()) {
            try {
                test::DecodeGuarded(decoder, c.packed, c.size, 0xEE);
                ADD_FAILURE() << "decoded";
            } catch (const EGraphicCompression& e) {
                EXPECT_STREQ(e.what(), TLZWDecoder::NeitherLayout);
            }
            continue;
        }
        EXPECT_EQ(test::DecodeGuarded(decoder, c.packed, c.size, 0xEE), c.expected);
        EXPECT_EQ(decoder.ShortOutput(), c.shortOutput);
    }
}

// Pages tiffcp compresses with LZW, with and without horizontal
// differencing, 8- and 16-bit samples, in several strips and in one.
class LzwTiffcpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = new TempDir;
        // A scan-like grey page and a colour picture, each at 8 and 16 bits;
        // the noise fills the table often enough to need clear codes.
        ASSERT_EQ(test::Run("convert logo: -resize 400x -colorspace gray -attenuate 0.3 +noise Gaussian -depth 8 "
                            "-compress none " + *Dir / "grey8.tif"), 0);
        ASSERT_EQ(test::Run("convert logo: -resize 300x -depth 16 -attenuate 0.5 +noise Gaussian -compress none " +
                            *Dir / "grey16.tif" + " && convert " + *Dir / "grey16.tif" +
                            " -colorspace gray " + *Dir / "grey16.tif"), 0);
        ASSERT_EQ(test::Run("convert rose: -resize 300x -depth 8 -type truecolor -compress none " + *Dir / "rgb8.tif"), 0);
        ASSERT_EQ(test::Run("convert rose: -resize 200x -depth 16 -type truecolor -compress none " + *Dir / "rgb16.tif"),
                  0);
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    static TempDir* Dir;
};
TempDir* LzwTiffcpTest::Dir = nullptr;

// The rows as horizontal differencing stores them: each sample minus the
// one a pixel before, modulo its size, in the file's byte order.
Bytes Differenced(const Bytes& rows, size_t rowBytes, const test::TiffStripFile& f, bool bigEndian) {
    Bytes out = rows;
    const size_t stride = f.samplesPerPixel;
    for (size_t row = 0; row + rowBytes <= rows.size(); row += rowBytes) {
        if (f.bitsPerSample == 8) {
            for (size_t i = stride; i < rowBytes; ++i) out[row + i] = uint8_t(rows[row + i] - rows[row + i - stride]);
        } else {
            auto get = [&](size_t i) {
                const uint8_t* p = rows.data() + row + 2 * i;
                return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
            };
            for (size_t i = stride; i < rowBytes / 2; ++i) {
                const uint16_t d = uint16_t(get(i) - get(i - stride));
                out[row + 2 * i + (bigEndian ? 0 : 1)] = uint8_t(d >> 8);
                out[row + 2 * i + (bigEndian ? 1 : 0)] = uint8_t(d);
            }
        }
    }
    return out;
}

TEST_F(LzwTiffcpTest, StripsDecodeToLibtiffsPixels) {
    for (const char* source : {"grey8.tif", "grey16.tif", "rgb8.tif", "rgb16.tif"}) {
        for (const char* options : {"-c lzw -L", "-c lzw:2 -L", "-c lzw:2 -B", "-c lzw -r 1000000 -L",
                                    "-c lzw:2 -r 1000000 -L"}) {
            SCOPED_TRACE(std::string(source) + " " + options);
            const std::string lzw = *Dir / "lzw.tif", plain = *Dir / "plain.tif";
            const bool big = std::string(options).ends_with("-B");
            ASSERT_EQ(test::Run("tiffcp " + std::string(options) + " " + *Dir / source + " " + lzw), 0);
            ASSERT_EQ(test::Run("tiffcp -c none " + std::string(big ? "-B " : "-L ") + lzw + " " + plain), 0);
            const test::TiffStripFile f = test::ReadTiffStrips(lzw);
            ASSERT_EQ(f.compression, 5u);
            const bool predictor = std::string(options).find("lzw:2") != std::string::npos;
            if (std::string(options).find("-r") != std::string::npos) ASSERT_EQ(f.strips.size(), 1u);
            else ASSERT_GT(f.strips.size(), 1u);
            const size_t rowBytes = size_t(f.width) * f.samplesPerPixel * f.bitsPerSample / 8;
            Bytes expected = test::ReadUncompressedRows(plain, rowBytes);
            if (predictor) expected = Differenced(expected, rowBytes, f, big);
            Bytes decoded;
            for (size_t s = 0; s < f.strips.size(); ++s) {
                const size_t rows = std::min<size_t>(f.rowsPerStrip, f.height - s * f.rowsPerStrip);
                const Bytes strip = Decode(f.strips[s], rows * rowBytes, 0);
                decoded.insert(decoded.end(), strip.begin(), strip.end());
            }
            EXPECT_TRUE(decoded == expected) << "decoded bytes differ from libtiff's";
        }
    }
}

}  // namespace
}  // namespace corvale
