// TGA files written byte by byte.
#include <gtest/gtest.h>

#include "ReaderFixtures.h"
#include "formats/ImageLoading.h"
#include "formats/ImageReaders.h"
#include "platform/Classes.h"

namespace corvale {
namespace {

using Bytes = std::vector<uint8_t>;

// The header fields the tests vary. The defaults describe one uncompressed 24-bit pixel without a
// colour map, stored bottom row first, so each test sets just what it is about.
struct TgaHeader {
    uint8_t idLength = 0, colorMapType = 0, imageType = 2;
    uint16_t mapLength = 0;
    uint8_t entrySize = 0;
    uint16_t width = 1, height = 1;
    uint8_t depth = 24, descriptor = 0;
};

// Lays out the 18 header bytes, with 16-bit fields low byte first; the first map index and the
// image origin stay 0. What follows in rest must be in file order: colour map first, then pixels
// or packets.
Bytes Tga(const TgaHeader& h, const Bytes& rest = {}) {
    Bytes out{h.idLength, h.colorMapType, h.imageType, 0, 0, uint8_t(h.mapLength), uint8_t(h.mapLength >> 8),
              h.entrySize, 0, 0, 0, 0, uint8_t(h.width), uint8_t(h.width >> 8), uint8_t(h.height),
              uint8_t(h.height >> 8), h.depth, h.descriptor};
    for (uint8_t b : rest) out.push_back(b);
    return out;
}

using test::RowBytes;
using test::StreamOf;

// An exception from the reader passes through to the caller, which the failure tests depend on.
std::unique_ptr<TTargaGraphic> Load(const Bytes& bytes) { return test::LoadReader<TTargaGraphic>(bytes); }

TEST(TargaRecognition, HeaderRules) {
    // The one byte after the header matters: 18 bytes alone are not recognized, so without it
    // every case would be refused whatever its fields say.
    auto with = [](auto change) {
        TgaHeader h;
        change(h);
        return Tga(h, {0});
    };
    // Each field is judged by itself. The 16-bit map case keeps image type 2 and is still
    // accepted, while an entry size of 8 is refused even though no map is declared.
    const struct {
        const char* name;
        Bytes data;
        bool recognized;
    } cases[] = {
        {"true colour, entry size 0, no map", with([](TgaHeader&) {}), true},
        {"header alone", Tga(TgaHeader{}), false},
        {"colour map with entry size 0", with([](TgaHeader& h) { h.colorMapType = 1, h.imageType = 1; }), false},
        {"colour map of 16-bit entries", with([](TgaHeader& h) { h.colorMapType = 1, h.entrySize = 16; }), true},
        {"entry size 8", with([](TgaHeader& h) { h.entrySize = 8; }), false},
        {"colour map type 2", with([](TgaHeader& h) { h.colorMapType = 2, h.entrySize = 24; }), false},
        {"image type 0", with([](TgaHeader& h) { h.imageType = 0; }), true},
        {"image type 4", with([](TgaHeader& h) { h.imageType = 4; }), false},
        {"image type 11", with([](TgaHeader& h) { h.imageType = 11, h.depth = 8; }), true},
        {"image type 12", with([](TgaHeader& h) { h.imageType = 12; }), false},
        {"depth 15", with([](TgaHeader& h) { h.depth = 15; }), true},
        {"depth 12", with([](TgaHeader& h) { h.depth = 12; }), false},
    };
    for (const auto& c : cases) {
        TMemoryStream s = StreamOf(c.data);
        EXPECT_EQ(TTargaGraphic::RecognizesStream(s), c.recognized) << c.name;
        // The position must be back at the start whether the answer is yes or no, so that the next
        // look at the stream begins at the header.
        EXPECT_EQ(s.Position(), 0) << c.name;
    }
}

TEST(TargaReader, OrientationFollowsBitFive) {
    // Two rows of one 24-bit pixel; the first stored is A.
    const Bytes pixels{1, 2, 3, 4, 5, 6};
    TgaHeader h;
    h.height = 2;
    auto bottomUp = Load(Tga(h, pixels));
    EXPECT_EQ(bottomUp->Format(), TPixelFormat::Rgb24);
    EXPECT_EQ(RowBytes(*bottomUp, 1, 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(RowBytes(*bottomUp, 0, 3), (Bytes{4, 5, 6}));
    // With bit 0x20 set the first stored row is the top one; the same pixel bytes now land in the
    // opposite rows.
    h.descriptor = 0x20;
    auto topDown = Load(Tga(h, pixels));
    EXPECT_EQ(RowBytes(*topDown, 0, 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(RowBytes(*topDown, 1, 3), (Bytes{4, 5, 6}));
}

TEST(TargaReader, ColourMapsOfEveryEntrySize) {
    TgaHeader h;
    h.colorMapType = 1, h.imageType = 1, h.depth = 8, h.width = 2, h.descriptor = 0x20;
    // 16-bit entries 0x7FFF and 0x7C1F (red and blue at full).
    h.entrySize = 16, h.mapLength = 2;
    // Map entries widen five bits by shifting: 31 becomes 31 << 3 = 248, not 255. The entries are
    // stored low byte first, and the last two bytes are the pixels.
    auto r16 = Load(Tga(h, {0xFF, 0x7F, 0x1F, 0x7C, 1, 0}));
    EXPECT_EQ(r16->Format(), TPixelFormat::Indexed8);
    EXPECT_EQ(r16->ColorTable()[0], RGBQuad(248, 248, 248));
    EXPECT_EQ(r16->ColorTable()[1], RGBQuad(248, 0, 248));
    EXPECT_EQ(RowBytes(*r16, 0, 2), (Bytes{1, 0}));
    // 24-bit entries, 256 of them, stored blue-green-red.
    h.entrySize = 24, h.mapLength = 256;
    Bytes map24;
    // The three channels run differently, so a swapped pair would show: entry 200 is stored as
    // 200, 55, 100 and must come out as red 100, green 55, blue 200.
    for (int i = 0; i < 256; ++i) map24.insert(map24.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
    map24.insert(map24.end(), {200, 3});
    auto r24 = Load(Tga(h, map24));
    for (int i = 0; i < 256; ++i) EXPECT_EQ(r24->ColorTable()[size_t(i)], RGBQuad(uint8_t(i / 2), uint8_t(255 - i), uint8_t(i)));
    EXPECT_EQ(RowBytes(*r24, 0, 2), (Bytes{200, 3}));
    // 32-bit entries: the fourth byte is ignored; more than 256 entries are all read past.
    h.entrySize = 32, h.mapLength = 300;
    // The map takes 1200 bytes. A reader that stopped after 256 entries, at byte 1024, would take
    // zeros for the pixels instead of the two ones at the end.
    Bytes map32(300 * 4, 0);
    map32[4] = 9, map32[5] = 8, map32[6] = 7, map32[7] = 6;
    map32.insert(map32.end(), {1, 1});
    auto r32 = Load(Tga(h, map32));
    EXPECT_EQ(r32->ColorTable()[1], RGBQuad(7, 8, 9));
    EXPECT_EQ(RowBytes(*r32, 0, 2), (Bytes{1, 1}));
}

TEST(TargaReader, GreyAndHighColourPixels) {
    TgaHeader grey;
    grey.imageType = 3, grey.depth = 8, grey.width = 3, grey.descriptor = 0x20;
    auto g = Load(Tga(grey, {0, 128, 255}));
    EXPECT_EQ(g->Format(), TPixelFormat::Indexed8);
    EXPECT_EQ(g->ColorTable()[0], RGBQuad(0, 0, 0));
    EXPECT_EQ(g->ColorTable()[128], RGBQuad(128, 128, 128));
    EXPECT_EQ(RowBytes(*g, 0, 3), (Bytes{0, 128, 255}));
    // A colour map declared by a greyscale file is skipped over.
    grey.colorMapType = 1, grey.entrySize = 24, grey.mapLength = 2;
    // Two entries of three bytes are the six nines. If they were not skipped, they would show up
    // as the pixels.
    EXPECT_EQ(RowBytes(*Load(Tga(grey, {9, 9, 9, 9, 9, 9, 0, 128, 255})), 0, 3), (Bytes{0, 128, 255}));

    // Both depths load as Rgb15 with the pixel bytes unchanged, even the top bit of 0x83E0.
    // PixelColor widens 31 to 255, unlike the 248 of a 16-bit map entry.
    for (uint8_t depth : {15, 16}) {
        TgaHeader h;
        h.depth = depth, h.width = 2;
        auto r = Load(Tga(h, {0x1F, 0x7C, 0xE0, 0x83}));
        EXPECT_EQ(r->Format(), TPixelFormat::Rgb15);
        EXPECT_EQ(RowBytes(*r, 0, 4), (Bytes{0x1F, 0x7C, 0xE0, 0x83}));
        EXPECT_EQ(r->PixelColor(0, 0), RGBQuad(255, 0, 255));
    }
    TgaHeader h32;
    h32.depth = 32;
    // The fourth byte of a 32-bit pixel is kept in the row, whereas the fourth byte of a map entry
    // is dropped.
    auto r32 = Load(Tga(h32, {1, 2, 3, 77}));
    EXPECT_EQ(r32->Format(), TPixelFormat::Rgb32);
    EXPECT_EQ(RowBytes(*r32, 0, 4), (Bytes{1, 2, 3, 77}));
}

// 16-bit greyscale pixels carry a grey byte and an alpha byte: the grey
// levels are the image, raw or run-length encoded.
TEST(TargaReader, GreyWithAlphaKeepsTheGreyLevels) {
    TgaHeader raw;
    raw.imageType = 3, raw.depth = 16, raw.width = 3, raw.height = 2;
    auto plain = Load(Tga(raw, {10, 255, 20, 0, 30, 128, 40, 1, 50, 2, 60, 3}));
    EXPECT_EQ(plain->Format(), TPixelFormat::Indexed8);
    EXPECT_EQ(plain->ColorTable()[200], RGBQuad(200, 200, 200));
    EXPECT_EQ(RowBytes(*plain, 0, 3), (Bytes{40, 50, 60}));  // bottom row first in the file
    EXPECT_EQ(RowBytes(*plain, 1, 3), (Bytes{10, 20, 30}));
    TgaHeader rle = raw;
    rle.imageType = 11;
    // 0x82 repeats the pixel 7, 99 three times, filling the first stored row, which is the bottom
    // one. 0x01 announces two literal pixels, 8 and 9 with their alpha, and then the data ends one
    // pixel short.
    auto packed = Load(Tga(rle, {0x82, 7, 99, 0x01, 8, 0, 9, 0}));
    EXPECT_EQ(RowBytes(*packed, 1, 3), (Bytes{7, 7, 7}));
    EXPECT_EQ(RowBytes(*packed, 0, 3), (Bytes{8, 9, 255}));  // cut short: the rest stays white
}

// A depth that does not fit the image type would give a wrong picture.
TEST(TargaReader, DepthsThatDoNotFitTheTypeAreRefused) {
    // Types 3 and 11 are grey, 1 and 9 colour-mapped, 2 and 10 true colour; the higher number of
    // each pair is the run-length form. Raw and packed files must be refused alike.
    const struct {
        uint8_t type, depth;
    } cases[] = {{3, 24}, {11, 32}, {3, 15}, {1, 16}, {9, 24}, {2, 8}, {10, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " depth " << int(c.depth));
        TgaHeader h;
        h.imageType = c.type, h.depth = c.depth, h.width = 2, h.height = 2;
        // Mapped types get a valid one-entry map, so that the depth is the only thing wrong with
        // them. The 64 zero bytes are more than any of these 2 x 2 images needs, so missing data
        // cannot be the cause either.
        if (c.type == 1 || c.type == 9) h.colorMapType = 1, h.entrySize = 24, h.mapLength = 1;
        try {
            Load(Tga(h, Bytes(64, 0)));
            ADD_FAILURE() << "loaded";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Cannot load image. Invalid or unexpected TGA image format.");
        }
    }
}

TEST(TargaReader, RunLengthPacketsAndRows) {
    TgaHeader raw;
    raw.width = 3, raw.height = 2, raw.depth = 8, raw.imageType = 3, raw.descriptor = 0x20;
    TgaHeader rle = raw;
    rle.imageType = 11;
    const Bytes pixels{5, 5, 5, 1, 2, 3};
    auto plain = Load(Tga(raw, pixels));
    // The low seven bits of a packet header are the pixel count less one, and the high bit marks a
    // run: 0x82, 5 gives three fives, and 0x02 is followed by three literal pixels.
    auto packed = Load(Tga(rle, {0x82, 5, 0x02, 1, 2, 3}));
    EXPECT_EQ(RowBytes(*packed, 0, 3), RowBytes(*plain, 0, 3));
    EXPECT_EQ(RowBytes(*packed, 1, 3), RowBytes(*plain, 1, 3));
    // A packet that crosses the row end goes on in the next row, also when it
    // reaches past the packet buffer; past the last row the rest is ignored.
    TgaHeader narrow = rle;
    narrow.width = 1;
    // The image is one pixel wide and two high. The first packet carries 7, 8 and 9: 7 fills row
    // 0, 8 fills row 1, and 9 and the whole second packet fall past the end.
    auto crossing = Load(Tga(narrow, {0x02, 7, 8, 9, 0x00, 4}));
    EXPECT_EQ(RowBytes(*crossing, 0, 1), (Bytes{7}));
    EXPECT_EQ(RowBytes(*crossing, 1, 1), (Bytes{8}));
    // Data that ends early is not an error: what is missing keeps the white fill.
    auto cut = Load(Tga(rle, {0x82, 5}));
    EXPECT_EQ(RowBytes(*cut, 0, 3), (Bytes{5, 5, 5}));
    EXPECT_EQ(RowBytes(*cut, 1, 3), (Bytes{255, 255, 255}));
}

// Run-length data that ends before the last row keeps the rows it reached
// and says how many, through the dispatch; complete data is not damaged.
TEST(TargaReader, RunLengthDataThatEndsEarlyIsReportedDamaged) {
    TgaHeader h;
    h.imageType = 10, h.width = 2, h.height = 3, h.descriptor = 0x20;
    const Bytes whole{0x85, 1, 2, 3};  // six pixels: all three rows
    // Rows are two pixels wide and only whole ones count. 0x82 yields three pixels, so one row;
    // 0x84 yields five, and the last pixel has two of its three bytes, so two rows. 0x87 yields
    // eight where six are needed, and the surplus is no damage.
    const struct {
        const char* what;
        Bytes packets;
        bool damaged;
        int rowsDecoded;
    } cases[] = {
        {"complete", whole, false, 0},
        {"surplus after the last row", {0x87, 1, 2, 3}, false, 0},
        {"ends inside the second row", {0x82, 1, 2, 3}, true, 1},
        {"ends in the last pixel", {0x84, 1, 2, 3, 0x00, 4, 5}, true, 2},
        {"a packet header without its pixel", {0x80}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMemoryStream stream = StreamOf(Tga(h, c.packets));
        TBitmap bitmap;
        TLoadInfo info;
        // Damaged data still counts as loaded: the call returns true, and only info tells the
        // difference.
        ASSERT_TRUE(LoadImageFromStream(stream, bitmap, {}, nullptr, &info));
        EXPECT_EQ(info.Damage.Damaged, c.damaged);
        if (!c.damaged) continue;
        EXPECT_EQ(info.Damage.RowsDecoded, c.rowsDecoded);
        EXPECT_EQ(info.Damage.RowsTotal, 3);
        EXPECT_FALSE(info.Damage.Reason.empty());
    }
}

TEST(TargaReader, TypeZeroAndFailures) {
    TgaHeader none;
    none.imageType = 0, none.width = 4, none.height = 2;
    // Type 0 has no pixel data, so the header alone is enough to load and the size is kept,
    // although recognition refuses a file of this length.
    auto empty = Load(Tga(none));
    EXPECT_EQ(empty->Width(), 4);
    EXPECT_EQ(empty->Height(), 2);

    // Turns the outcome into text, so that an unexpected success appears as "loaded" in the
    // comparison instead of passing unseen.
    auto message = [](const Bytes& file) -> std::string {
        try {
            Load(file);
        } catch (const Exception& e) {
            return e.Message();
        }
        return "loaded";
    };
    TgaHeader h;
    h.width = 2, h.height = 2;
    // The pixels need 2 * 2 * 3 = 12 bytes and only 9 are there. Uncompressed data that ends early
    // is an error, unlike run-length data, which keeps the rows it reached.
    EXPECT_EQ(message(Tga(h, Bytes(9, 0))), "Erreur de lecture du flux");
    TgaHeader map = h;
    map.colorMapType = 1, map.imageType = 1, map.depth = 8, map.entrySize = 24, map.mapLength = 10;
    // Ten entries of three bytes need 30 bytes, so the 20 given run out inside the colour map.
    EXPECT_EQ(message(Tga(map, Bytes(20, 0))), "Erreur de lecture du flux");
    TgaHeader odd = h;
    odd.depth = 12;
    EXPECT_EQ(message(Tga(odd, Bytes(20, 0))), "Sample count per pixel does not correspond to the given color scheme.");
    TgaHeader huge = h;
    huge.width = 65535, huge.height = 65535, huge.depth = 32;
    // About 17 GB of pixels are declared and none supplied, yet the message is about memory, not
    // reading: the size fails before any pixel is read.
    EXPECT_EQ(message(Tga(huge)), "Mémoire insuffisante");
}

}  // namespace
}  // namespace corvale
