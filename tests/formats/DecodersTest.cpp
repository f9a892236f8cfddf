#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "formats/ImageCodecs.h"

namespace corvale {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes PackBits(const Bytes& packed, size_t unpackedSize, uint8_t fill = 0xEE) {
    Bytes out(unpackedSize, fill);
    TPackbitsRLEDecoder decoder;
    const uint8_t* source = packed.data();
    uint8_t* target = out.data();
    decoder.DecodeBlock(source, target, int64_t(packed.size()), int64_t(out.size()));
    return out;
}

TEST(PackBitsDecoder, DecodesRunsAndLiteralsWithinBothBuffers) {
    const struct {
        const char* name;
        Bytes packed;
        size_t size;
        Bytes expected;
    } cases[] = {
        {"run then literal", {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A}, 6, {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A}},
        {"no-operation byte skipped", {0x80, 0x01, 0x05, 0x06}, 2, {0x05, 0x06}},
        {"literal cut at the output size", {0x04, 1, 2, 3, 4, 5}, 3, {1, 2, 3}},
        {"run cut at the output size", {0x81, 9}, 4, {9, 9, 9, 9}},
        {"literal cut at the input end", {0x04, 1, 2}, 5, {1, 2, 0xEE, 0xEE, 0xEE}},
        {"run without its byte", {0xFD}, 2, {0xEE, 0xEE}},
    };
    for (const auto& c : cases) EXPECT_EQ(PackBits(c.packed, c.size), c.expected) << c.name;
}

Bytes Compress(const Bytes& data) {
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    compress(out.data(), &size, data.data(), uLong(data.size()));
    out.resize(size);
    return out;
}

TEST(DeflateDecoder, EachBlockIsOneZlibStream) {
    Bytes first(1000), second(700);
    for (size_t i = 0; i < first.size(); ++i) first[i] = uint8_t(i * 7 + i / 13);
    for (size_t i = 0; i < second.size(); ++i) second[i] = uint8_t(i % 5);
    TLZ77Decoder decoder(1, true);
    decoder.StartDecoding();
    for (const Bytes* strip : {&first, &second}) {
        const Bytes packed = Compress(*strip);
        Bytes out(strip->size(), 0);
        const uint8_t* source = packed.data();
        uint8_t* target = out.data();
        decoder.DecodeBlock(source, target, int64_t(packed.size()), int64_t(out.size()));
        EXPECT_EQ(out, *strip);
        EXPECT_EQ(target, out.data() + out.size());
        EXPECT_EQ(source, packed.data() + packed.size());
    }
    decoder.FinishDecoding();
}

TEST(DeflateDecoder, TruncatedOrCorruptDataFillsWhatItYieldsWithoutError) {
    Bytes data(4000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i * 2654435761u) >> 13);
    Bytes packed = Compress(data);
    TLZ77Decoder decoder(1, true);
    decoder.StartDecoding();
    const size_t cut = packed.size() / 2;
    Bytes out(data.size(), 0xEE);
    const uint8_t* source = packed.data();
    uint8_t* target = out.data();
    EXPECT_NO_THROW(decoder.DecodeBlock(source, target, int64_t(cut), int64_t(out.size())));
    const size_t produced = size_t(target - out.data());
    EXPECT_GT(produced, 0u);
    EXPECT_LT(produced, data.size());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + long(produced), data.begin()));
    EXPECT_EQ(out.back(), 0xEE);

    packed[2] ^= 0xFF;  // a broken first block header
    source = packed.data();
    target = out.data();
    EXPECT_NO_THROW(decoder.DecodeBlock(source, target, int64_t(packed.size()), int64_t(out.size())));
    EXPECT_LT(decoder.LastResult(), 0);
    // The next strip decodes again after the reset.
    const Bytes good = Compress(Bytes(10, 4));
    Bytes small(10, 0);
    source = good.data();
    target = small.data();
    decoder.DecodeBlock(source, target, int64_t(good.size()), 10);
    EXPECT_EQ(small, Bytes(10, 4));
    decoder.FinishDecoding();
}

// A zlib stream made with the parameters given; dictionary, when not empty,
// is preset (the stream then asks for it).
Bytes Deflate(const Bytes& data, int windowBits, const Bytes& dictionary = {}) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    if (!dictionary.empty()) deflateSetDictionary(&z, dictionary.data(), uInt(dictionary.size()));
    Bytes out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(DeflateDecoder, WholeStreamsDecodeAsZlibAloneDecodesThem) {
    // The decoder told that its targets come cleared inflates sound strips
    // with libdeflate; every block, sound or not, must come out as zlib
    // alone gives it: bytes, how far source and target moved, the result.
    Bytes page(20000);
    for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i % 251 < 120 ? 255 : (i * 2654435761u) >> 24);
    const Bytes sound = Deflate(page, 15);
    auto with = [&](Bytes packed, auto change) {
        change(packed);
        return packed;
    };
    const struct {
        const char* name;
        Bytes packed;
        size_t outSize;
    } cases[] = {
        {"sound, exactly the strip", sound, page.size()},
        {"sound, strip larger than the data", sound, page.size() + 77},
        {"sound, strip smaller than the data", sound, page.size() - 1},
        {"small window", Deflate(page, 9), page.size()},
        {"trailing bytes after the stream", with(sound, [](Bytes& p) { p.insert(p.end(), {1, 2, 3, 4}); }), page.size()},
        {"checksum wrong", with(sound, [](Bytes& p) { p.back() ^= 1; }), page.size()},
        {"checksum missing", with(sound, [](Bytes& p) { p.resize(p.size() - 4); }), page.size()},
        {"cut in the middle", with(sound, [](Bytes& p) { p.resize(p.size() / 2); }), page.size()},
        {"garbage in the middle", with(sound, [](Bytes& p) { for (size_t i = p.size() / 3; i < p.size() / 2; ++i) p[i] ^= uint8_t(i); }), page.size()},
        {"broken header", with(sound, [](Bytes& p) { p[1] ^= 0x01; }), page.size()},
        {"preset dictionary", Deflate(page, 15, Bytes(300, 255)), page.size()},
        {"empty", Bytes{}, page.size()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes outs[2];
        size_t consumed[2], produced[2];
        int results[2];
        for (int cleared = 0; cleared < 2; ++cleared) {
            // The clearing decoder gets an output of other bytes: it must
            // leave zero where zlib's cleared output keeps zero.
            TLZ77Decoder decoder(1, true, cleared == 1);
            EXPECT_EQ(decoder.ClearsOutput(), cleared == 1);
            decoder.StartDecoding();
            Bytes out(c.outSize, cleared ? 0xEE : 0);
            const uint8_t* source = c.packed.data();
            uint8_t* target = out.data();
            decoder.DecodeBlock(source, target, int64_t(c.packed.size()), int64_t(out.size()));
            consumed[cleared] = size_t(source - c.packed.data());
            produced[cleared] = size_t(target - out.data());
            results[cleared] = decoder.LastResult();
            outs[cleared] = std::move(out);
            decoder.FinishDecoding();
        }
        EXPECT_TRUE(outs[1] == outs[0]);
        EXPECT_EQ(consumed[1], consumed[0]);
        EXPECT_EQ(produced[1], produced[0]);
        EXPECT_EQ(results[1], results[0]);
    }
    // The sound case is what it says.
    Bytes out(page.size(), 0);
    TLZ77Decoder decoder(1, true, true);
    decoder.StartDecoding();
    const uint8_t* source = sound.data();
    uint8_t* target = out.data();
    decoder.DecodeBlock(source, target, int64_t(sound.size()), int64_t(out.size()));
    EXPECT_EQ(out, page);
    EXPECT_EQ(decoder.LastResult(), Z_STREAM_END);
    decoder.FinishDecoding();
}

Bytes TargaRow(int depth, const Bytes& packets, int64_t pixels, size_t* consumed = nullptr,
               int64_t* overrun = nullptr) {
    TTargaRLEDecoder decoder(depth);
    Bytes out(size_t(pixels) * size_t((depth + 7) / 8), 0xEE);
    const uint8_t* source = packets.data();
    uint8_t* target = out.data();
    decoder.DecodeBlock(source, target, int64_t(packets.size()), pixels);
    if (consumed) *consumed = size_t(source - packets.data());
    if (overrun) *overrun = decoder.Overrun();
    return out;
}

TEST(TargaRleDecoder, RepeatAndRawPackets) {
    size_t consumed;
    EXPECT_EQ(TargaRow(24, {0x82, 1, 2, 3}, 3, &consumed), (Bytes{1, 2, 3, 1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(consumed, 4u);
    EXPECT_EQ(TargaRow(16, {0x01, 1, 2, 3, 4, 0x80, 9, 9}, 3, &consumed), (Bytes{1, 2, 3, 4, 9, 9}));
    EXPECT_EQ(consumed, 8u);
    // A packet running past the row writes the row only; the source moves past all of it.
    EXPECT_EQ(TargaRow(8, {0x03, 1, 2, 3, 4, 0x7F}, 2, &consumed), (Bytes{1, 2}));
    EXPECT_EQ(consumed, 5u);
    EXPECT_EQ(TargaRow(8, {0x85, 7, 0x00, 1}, 3, &consumed), (Bytes{7, 7, 7}));
    EXPECT_EQ(consumed, 2u);
}

TEST(TargaRleDecoder, StopsAtTheEndOfItsInput) {
    size_t consumed;
    int64_t overrun;
    // A raw packet of four 24-bit pixels with only one and a half of them present.
    EXPECT_EQ(TargaRow(24, {0x03, 1, 2, 3, 4, 5}, 4, &consumed, &overrun),
              (Bytes{1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(consumed, 6u);
    EXPECT_EQ(overrun, 7);
    EXPECT_EQ(TargaRow(32, {0x80, 1, 2}, 1, &consumed, &overrun), (Bytes{0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(overrun, 2);
    EXPECT_EQ(TargaRow(8, {}, 2, &consumed), (Bytes{0xEE, 0xEE}));
}

}  // namespace
}  // namespace corvale
