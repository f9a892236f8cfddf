#include <gtest/gtest.h>

#include <random>

#include "DecoderTestSupport.h"
#include "formats/ImageReaders.h"
#include "formats/ThunderDecoder.h"
#include "platform/Classes.h"

namespace corvale {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ThunderDecoder, CodesDecodeToTheirNibbles) {
    struct Case {
        const char* name;
        uint32_t width;
        Bytes input;
        size_t unpackedSize;
        Bytes expected;  // bytes not reached keep the prefill 0xEE
    };
    const Case cases[] = {
        {"raw 7 then a run of 2", 4, {0xC7, 0x02}, 4, {0x77, 0x70, 0xEE, 0xEE}},
        {"runs of 0 and 3, raw at odd and even counts", 4, {0xC3, 0x00, 0xC9, 0x03, 0xC1}, 4, {0x39, 0x99, 0x91, 0xEE}},
        // Pass 1: raw 5, run 3, 2-bit deltas +1 -1 skip, 3-bit deltas +3 -3,
        // skip -1, run 4 from an odd count, raw 0, 2-bit deltas -1 -1 -1 of
        // which the last does not fit. Pass 2 starts again from 0: deltas 0 0
        // +1, run 2, run 63 clipped to the pass; the last byte is left over.
        {"every code kind over two passes", 8,
         {0xC5, 0x03, 0x5E, 0x9D, 0xA7, 0x04, 0xF0, 0x7F, 0x41, 0x02, 0x3F, 0xC9},
         16,
         {0x55, 0x55, 0x65, 0x85, 0x44, 0x44, 0x40, 0xFE, 0x00, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}},
        {"output shorter than a pass", 8, {0xC1, 0x3F, 0xC2}, 3, {0x11, 0x11, 0x11}},
        {"input ends inside a pass", 8, {0xC3, 0x01}, 8, {0x33, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TThunderDecoder d(c.width);
        EXPECT_EQ(test::DecodeGuarded(d, c.input, c.unpackedSize, 0xEE), c.expected);
    }
}

TEST(ThunderDecoder, GarbageStaysInsideTheOutput) {
    std::mt19937 rng(3);
    Bytes random(5000);
    for (uint8_t& b : random) b = uint8_t(rng());
    for (uint32_t width : {0u, 1u, 3u, 8u, 101u})
        for (const Bytes& in : {random, Bytes(300, 0x3F), Bytes(300, 0x00), Bytes{}})
            for (size_t size : {size_t(0), size_t(1), size_t(width * 3 + 1), size_t(777)}) {
                TThunderDecoder d(width);
                test::DecodeGuarded(d, in, size);
            }
}

// Through the TIFF reader: a 4-bit grey file of compression 32809 loads as
// Indexed4 with the decoded nibbles, two rows per pass.
TEST(ThunderDecoder, FileLoadsThroughTheTiffReader) {
    test::TempDir dir;
    const Bytes codes = {0xC5, 0x03, 0x5E, 0x9D, 0xA7, 0x04, 0xF0, 0x7F, 0x41, 0x02, 0x3F};
    test::WriteTiff(dir / "thunder.tif",
                    {{256, 3, {8}}, {257, 3, {4}}, {258, 3, {4}}, {259, 3, {32809}}, {262, 3, {1}}, {277, 3, {1}},
                     {278, 3, {4}}},
                    {codes});
    TTIFFGraphic reader;
    TMemoryStream stream;
    stream.LoadFromFile(dir / "thunder.tif");
    reader.ReadImage(stream);
    EXPECT_EQ(reader.Format(), TPixelFormat::Indexed4);
    const Bytes expected[4] = {{0x55, 0x55, 0x65, 0x85}, {0x44, 0x44, 0x40, 0xFE}, {0x00, 0x11, 0x11, 0x11},
                               {0x11, 0x11, 0x11, 0x11}};
    for (int y = 0; y < 4; ++y) EXPECT_EQ(Bytes(reader.Row(y), reader.Row(y) + 4), expected[y]) << "row " << y;
}

}  // namespace
}  // namespace corvale
