/*
 * Feeds hand-made packed data to the PackBits, deflate and Targa decoders and checks the bytes
 * written and, for the last two, how far the input was consumed. DecodeBlock advances the source
 * and target pointers it is given, so the tests pass local copies and measure the distance
 * afterwards. Damaged or short input must end a block early without an exception. The deflate
 * decoder needs StartDecoding before its first block and FinishDecoding after the last, and starts
 * a new stream with each block; the Targa decoder instead carries an unfinished packet into the
 * next one.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "formats/ImageCodecs.h"

namespace corvale {
namespace {

using Bytes = std::vector<uint8_t>;

// DecodeBlock moves its pointer arguments, hence the two locals. Output that the packed data does
// not reach keeps the fill value, which lets a case tell a short result from decoded zeros.
Bytes PackBits(const Bytes& packed, size_t unpackedSize, uint8_t fill = 0xEE) {
    Bytes out(unpackedSize, fill);
    TPackbitsRLEDecoder decoder;
    const uint8_t* source = packed.data();
    uint8_t* target = out.data();
    decoder.DecodeBlock(source, target, int64_t(packed.size()), int64_t(out.size()));
    return out;
}

TEST(PackBitsDecoder, DecodesRunsAndLiteralsWithinBothBuffers) {
    // A header above 0x80 repeats the next byte 257 - header times: 0xFE gives 3 copies, and 0x81
    // asks for 128, of which 4 fit. A header below 0x80 announces header + 1 literal bytes, so
    // 0x04 wants 5 and copies just the 2 present. 0xFD has no byte to repeat and must write
    // nothing.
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
    // compressBound gives the worst-case size; compress then replaces it with the real length, to
    // which the buffer is cut so that the decoder sees no stray bytes.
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
    // Started once for both strips: the second is a complete zlib stream of its own, so it decodes
    // only if the inflate state is reset between blocks.
    decoder.StartDecoding();
    for (const Bytes* strip : {&first, &second}) {
        const Bytes packed = Compress(*strip);
        Bytes out(strip->size(), 0);
        const uint8_t* source = packed.data();
        uint8_t* target = out.data();
        decoder.DecodeBlock(source, target, int64_t(packed.size()), int64_t(out.size()));
        EXPECT_EQ(out, *strip);
        // Both pointers must end exactly at their buffer ends, which shows that the stream's
        // trailing checksum was consumed too.
        EXPECT_EQ(target, out.data() + out.size());
        EXPECT_EQ(source, packed.data() + packed.size());
    }
    decoder.FinishDecoding();
}

TEST(DeflateDecoder, TruncatedOrCorruptDataFillsWhatItYieldsWithoutError) {
    Bytes data(4000);
    // Irregular bytes keep the compressed stream long, so half of it yields a part of the data but
    // not all.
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
    // This decoder was not told to clear its output, so the part beyond the produced bytes stays
    // as the caller left it.
    EXPECT_EQ(out.back(), 0xEE);

    // Bytes 0 and 1 are the zlib header; damage at index 2 passes the header check and fails
    // inside the deflate data.
    packed[2] ^= 0xFF;  // a broken first block header
    source = packed.data();
    target = out.data();
    EXPECT_NO_THROW(decoder.DecodeBlock(source, target, int64_t(packed.size()), int64_t(out.size())));
    // zlib's error codes are negative, so the failure is reported here and not by an exception.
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
    // The dictionary has to be set after deflateInit2 and before the first deflate call. It also
    // lengthens the stream header, so deflateBound is asked only afterwards.
    if (!dictionary.empty()) deflateSetDictionary(&z, dictionary.data(), uInt(dictionary.size()));
    Bytes out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // One call finishes the stream because the output has the size deflateBound promised;
    // total_out is then the real length.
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
    // Of every 251 bytes, 120 are 255 and the rest are irregular, so the stream holds long matches
    // as well as literals.
    for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i % 251 < 120 ? 255 : (i * 2654435761u) >> 24);
    const Bytes sound = Deflate(page, 15);
    // The stream is taken by value, so each case damages its own copy and sound stays intact.
    auto with = [&](Bytes packed, auto change) {
        change(packed);
        return packed;
    };
    // The last four bytes of a zlib stream are its checksum, which the cases alter or drop while
    // the data stays whole. Changing the second byte breaks the header's own check. The decoder is
    // given no dictionary, so that stream cannot be inflated either way.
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
        // Index 0 holds what zlib alone gives and index 1 what the clearing decoder gives.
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
            // The distances are taken before out is moved away below, since afterwards out.data()
            // no longer points to the buffer that target runs through.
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
    // The comparisons above would also hold if both decoders failed alike, so the sound stream is
    // checked against the original page.
    EXPECT_EQ(out, page);
    EXPECT_EQ(decoder.LastResult(), Z_STREAM_END);
    decoder.FinishDecoding();
}

// Decodes rows of width pixels one block each, as the TGA reader does: each
// block's input starts at the first byte the previous block left unconsumed.
// Bytes never written hold 0xEE; consumed is where the input stands after.
Bytes TargaRows(int depth, const Bytes& packets, int64_t width, int rows, size_t* consumed = nullptr) {
    // One decoder serves all rows, because the rest of a packet that crosses a row end is kept
    // inside it.
    TTargaRLEDecoder decoder(depth);
    // Depths round up to whole bytes, so 15 bits take 2.
    const size_t rowBytes = size_t(width) * size_t((depth + 7) / 8);
    Bytes out(rowBytes * size_t(rows), 0xEE);
    const uint8_t* source = packets.data();
    for (int r = 0; r < rows; ++r) {
        uint8_t* target = out.data() + rowBytes * size_t(r);
        // The output size is given in pixels here, not in bytes as for the other decoders. Target
        // is set anew for each row, so a row that ends early does not shift the ones after it.
        decoder.DecodeBlock(source, target, int64_t(packets.data() + packets.size() - source), width);
    }
    if (consumed) *consumed = size_t(source - packets.data());
    return out;
}

TEST(TargaRleDecoder, PacketsWithinAndAcrossRows) {
    // The low seven bits of a packet header plus 1 are the pixel count, and the top bit marks a
    // run. 0x85 is a run of 6: with width 4 it fills row one and half of row two, where the raw
    // packet 0x01 adds the last 2 pixels. 0x84 gives 5 pixels for 6 places, so the last pixel
    // keeps 0xEE.
    const struct {
        const char* what;
        int depth;
        Bytes packets;
        int64_t width;
        int rows;
        Bytes pixels;
        size_t consumed;
    } cases[] = {
        {"run of a 24-bit pixel", 24, {0x82, 1, 2, 3}, 3, 1, {1, 2, 3, 1, 2, 3, 1, 2, 3}, 4},
        {"raw then run", 16, {0x01, 1, 2, 3, 4, 0x80, 9, 9}, 3, 1, {1, 2, 3, 4, 9, 9}, 8},
        {"raw packet runs on into the next row", 8, {0x03, 1, 2, 3, 4, 0x81, 5}, 3, 2, {1, 2, 3, 4, 5, 5}, 7},
        {"run packet runs on into the next row", 8, {0x85, 7, 0x01, 1, 2}, 4, 2, {7, 7, 7, 7, 7, 7, 1, 2}, 5},
        {"a run spans three rows", 24, {0x84, 1, 2, 3}, 2, 3, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 0xEE, 0xEE, 0xEE}, 4},
        {"the rest of a raw packet is left in the input", 8, {0x03, 1, 2, 3, 4}, 2, 1, {1, 2}, 3},
        {"surplus after the last row is not written", 8, {0x87, 6}, 3, 1, {6, 6, 6}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t consumed = 0;
        EXPECT_EQ(TargaRows(c.depth, c.packets, c.width, c.rows, &consumed), c.pixels);
        EXPECT_EQ(consumed, c.consumed);
    }
}

TEST(TargaRleDecoder, StopsAtTheEndOfItsInput) {
    // Consumption stops at whole pixels. The cut raw packet uses its header and one pixel, 4 of 6
    // bytes. A run whose pixel is incomplete uses nothing, not even its header, so that it can be
    // read again once more input is there.
    const struct {
        const char* what;
        int depth;
        Bytes packets;
        int64_t width;
        Bytes pixels;
        size_t consumed;
    } cases[] = {
        // Whole pixels are written; the half pixel waits for more input.
        {"raw packet cut inside its second pixel", 24, {0x03, 1, 2, 3, 4, 5}, 4,
         {1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, 4},
        {"run packet without its whole pixel", 32, {0x80, 1, 2}, 1, {0xEE, 0xEE, 0xEE, 0xEE}, 0},
        {"header alone", 8, {0x81}, 2, {0xEE, 0xEE}, 0},
        {"no input", 8, {}, 2, {0xEE, 0xEE}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t consumed = 0;
        EXPECT_EQ(TargaRows(c.depth, c.packets, c.width, 1, &consumed), c.pixels);
        EXPECT_EQ(consumed, c.consumed);
    }
    // A raw packet whose input comes in two blocks goes on where it stopped.
    TTargaRLEDecoder decoder(8);
    const Bytes packets{0x03, 1, 2, 3, 4};
    Bytes out(4, 0xEE);
    const uint8_t* source = packets.data();
    uint8_t* target = out.data();
    // Three bytes are the header and two of its four pixels, so two remain pending although four
    // were asked for.
    decoder.DecodeBlock(source, target, 3, 4);
    EXPECT_EQ(source - packets.data(), 3);
    EXPECT_EQ(decoder.Pending(), 2);
    target = out.data() + 2;
    // Source goes on from where the first call left it. The bytes 3 and 4 must be taken as pixels
    // of the open packet; read as a header, 3 would announce four new pixels.
    decoder.DecodeBlock(source, target, 2, 2);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(decoder.Pending(), 0);
}

}  // namespace
}  // namespace corvale
