/*
 * Exercises the TBitmap raster by writing pixels through Row, changing size, format, colour table
 * or key colour, and reading the result back with PixelColor or as raw bytes. SetFormat on a
 * raster that already has pixels converts them, so a test sets the format first and the size next,
 * and a later SetFormat is the conversion being checked. Two-raster operations (CopyFrom,
 * TakeFrom, DrawOnto) are checked on both sides where the source could be changed. The last test
 * leaves rasters aside and checks the allocator of large pixel blocks directly, relying on the
 * order in which blocks are released.
 */
#include "imaging/Bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/SysUtils.h"

namespace corvale {
namespace {

// Writes one Rgb24 pixel, stored as blue, green, red. The offset of 3 bytes per pixel fits no
// other format, and x is not checked here, so it must lie inside the width.
void SetRgb(TBitmap& b, int x, int y, uint8_t r, uint8_t g, uint8_t bl) {
    uint8_t* p = b.Row(y) + 3 * x;
    p[0] = bl, p[1] = g, p[2] = r;
}

TRGBQuad C(uint8_t r, uint8_t g, uint8_t b) { return RGBQuad(r, g, b); }

TEST(Bitmap, NewRasterIsEmptyDeviceFormat) {
    TBitmap b;
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_EQ(b.Format(), TPixelFormat::DeviceFormat);
    EXPECT_FALSE(b.HasKeyColor());
    EXPECT_THROW(b.Row(0), EInvalidGraphicOperation);
}

TEST(Bitmap, StrideAndRowLayout) {
    struct Case {
        TPixelFormat format;
        int width;
        size_t stride;
    };
    // Rows are rounded up to a multiple of 4 bytes. Rgb24 at width 3 needs 9 bytes and takes 12;
    // Indexed1 at width 33 needs 5 bytes and takes 8; Rgb15 at width 3 needs 6 and takes 8.
    const Case cases[] = {
        {TPixelFormat::Rgb24, 1, 4},     {TPixelFormat::Rgb24, 3, 12},    {TPixelFormat::Rgb24, 4, 12},
        {TPixelFormat::Indexed1, 1, 4},  {TPixelFormat::Indexed1, 33, 8}, {TPixelFormat::Indexed4, 9, 8},
        {TPixelFormat::Indexed8, 5, 8},  {TPixelFormat::Rgb15, 3, 8},     {TPixelFormat::Rgb16, 2, 4},
        {TPixelFormat::Rgb32, 3, 12},    {TPixelFormat::DeviceFormat, 3, 12},
    };
    for (const auto& c : cases) {
        TBitmap b;
        b.SetFormat(c.format);
        b.SetSize(c.width, 2);
        SCOPED_TRACE(c.width);
        EXPECT_EQ(b.Stride(), c.stride);
        // Going one row down the picture goes back one stride in memory, hence the negative step.
        // The cast comes before the minus sign because negating an unsigned size_t would wrap.
        EXPECT_EQ(b.RowStep(), -static_cast<ptrdiff_t>(c.stride));
        EXPECT_EQ(b.Row(1) + c.stride, b.Row(0));
        EXPECT_EQ(b.Row(1), b.Bits());  // bottom row first in memory
    }
}

TEST(Bitmap, RowOutOfRangeFails) {
    TBitmap b;
    b.SetFormat(TPixelFormat::Rgb24);
    b.SetSize(2, 3);
    // One below the range, the first row past a height of 3, and a value far outside.
    for (int y : {-1, 3, 1000}) {
        try {
            b.Row(y);
            FAIL() << y;
        } catch (const EInvalidGraphicOperation& e) {
            EXPECT_EQ(e.Message(), "Indice ligne hors limites");
        }
    }
}

TEST(Bitmap, CustomFormatCannotBeSet) {
    TBitmap b;
    b.SetFormat(TPixelFormat::Rgb24);
    b.SetSize(2, 2);
    try {
        b.SetFormat(TPixelFormat::CustomFormat);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Format de pixel incorrect");
    }
    // The refused call must leave the raster in its former format.
    EXPECT_EQ(b.Format(), TPixelFormat::Rgb24);
}

TEST(Bitmap, ResizeKeepsTopLeftAndFillsWhite) {
    TBitmap b;
    b.SetFormat(TPixelFormat::Rgb24);
    b.SetSize(2, 2);
    SetRgb(b, 0, 0, 1, 2, 3);
    SetRgb(b, 1, 0, 4, 5, 6);
    SetRgb(b, 0, 1, 7, 8, 9);
    SetRgb(b, 1, 1, 10, 11, 12);
    // Growing from 2 to 3 pixels takes the stride from 8 to 12 bytes and adds a row below, which
    // lies first in memory. The old pixels therefore have to move to keep their place in the
    // picture.
    b.SetSize(3, 3);
    EXPECT_EQ(b.PixelColor(0, 0), C(1, 2, 3));
    EXPECT_EQ(b.PixelColor(1, 1), C(10, 11, 12));
    EXPECT_EQ(b.PixelColor(2, 0), C(255, 255, 255));
    EXPECT_EQ(b.PixelColor(0, 2), C(255, 255, 255));
    // Shrinking one dimension at a time must also keep the top left pixel, although the top row is
    // the last one in memory.
    b.SetHeight(1);
    b.SetWidth(1);
    EXPECT_EQ(b.PixelColor(0, 0), C(1, 2, 3));

    TBitmap g;
    g.SetFormat(TPixelFormat::Indexed8);
    g.SetSize(1, 1);
    g.Row(0)[0] = 7;
    g.SetSize(2, 2);
    EXPECT_EQ(g.Row(0)[0], 7);
    // New pixels of an indexed raster get index 255, whatever colour the table holds there.
    EXPECT_EQ(g.Row(0)[1], 255);
    EXPECT_EQ(g.Row(1)[0], 255);

    TBitmap m;
    m.SetFormat(TPixelFormat::Indexed1);
    m.SetSize(3, 1);
    m.Row(0)[0] = 0x00;  // three black pixels
    m.SetWidth(10);
    // The leftmost pixel is the highest bit, so three kept zeros followed by five ones read 0001
    // 1111.
    EXPECT_EQ(m.Row(0)[0], 0x1F);  // kept 3 zero bits, new pixels white (1)
    // Pixels 8 and 9 are the top two bits of the second byte; the mask leaves out the bits beyond
    // width 10.
    EXPECT_EQ(m.Row(0)[1] & 0xC0, 0xC0);
    // With no width there are no bytes to hold, even though the height is 5.
    m.SetSize(0, 5);
    EXPECT_EQ(m.BitsSize(), 0u);
}

TEST(Bitmap, AllocationForOverwriteKeepsWhitePadding) {
    // Rows written whole afterwards; the bytes no pixel takes (the padding,
    // and the free bits of a last partly used byte) are white as after SetSize.
    struct Case {
        TPixelFormat format;
        int width;
        // First byte to check in a row. Five Rgb24 pixels fill bytes 0 to 14 of 16. Eleven
        // Indexed1 pixels reach three bits into byte 1, which is still wholly white before the
        // caller writes. Four Indexed8 pixels fill the row, so the loop below has nothing to check
        // there.
        size_t firstPadding;
    };
    for (const Case& c : {Case{TPixelFormat::Rgb24, 5, 15}, Case{TPixelFormat::Indexed1, 11, 1},
                          Case{TPixelFormat::Indexed8, 4, 4}}) {
        TBitmap b;
        // The raster starts with another format, size and a key colour, so the call has something
        // to replace.
        b.SetFormat(TPixelFormat::Indexed8);
        b.SetSize(3, 3);
        b.SetKeyColor(C(1, 2, 3));
        b.AllocateForOverwrite(c.format, c.width, 6);
        EXPECT_EQ(b.Format(), c.format);
        EXPECT_EQ(b.Width(), c.width);
        EXPECT_EQ(b.Height(), 6);
        EXPECT_FALSE(b.HasKeyColor());
        // The table is empty even for the two indexed formats, so a caller has to set one itself
        // before the indices stand for its colours.
        EXPECT_TRUE(b.ColorTable().empty());
        for (int y = 0; y < 6; ++y)
            for (size_t i = c.firstPadding; i < b.Stride(); ++i) EXPECT_EQ(b.Row(y)[i], 0xFF) << y << " " << i;
    }
    TBitmap custom;
    EXPECT_THROW(custom.AllocateForOverwrite(TPixelFormat::CustomFormat, 2, 2), EInvalidGraphic);
}

TEST(Bitmap, ConversionsToRgb24) {
    // Each source format with known pixels; the expected colours after the change.
    TBitmap i1;
    i1.SetFormat(TPixelFormat::Indexed1);
    i1.SetSize(9, 1);
    const TRGBQuad t1[2] = {C(10, 20, 30), C(200, 210, 220)};
    i1.SetColorTable(0, 2, t1);
    // The highest bit is the first pixel: 101 gives entries 1, 0, 1. The ninth pixel is the top
    // bit of the next byte.
    i1.Row(0)[0] = 0b10100000;
    i1.Row(0)[1] = 0b10000000;
    i1.SetFormat(TPixelFormat::Rgb24);
    EXPECT_EQ(i1.PixelColor(0, 0), t1[1]);
    EXPECT_EQ(i1.PixelColor(1, 0), t1[0]);
    EXPECT_EQ(i1.PixelColor(2, 0), t1[1]);
    EXPECT_EQ(i1.PixelColor(8, 0), t1[1]);
    EXPECT_TRUE(i1.ColorTable().empty());

    TBitmap i4;
    i4.SetFormat(TPixelFormat::Indexed4);
    i4.SetSize(3, 1);
    // The high half of a byte is the left pixel, so 0x9F holds indices 9 and 15, and the third
    // pixel is the 1 in 0x10.
    i4.Row(0)[0] = 0x9F;
    i4.Row(0)[1] = 0x10;
    i4.SetFormat(TPixelFormat::Rgb24);  // the default VGA table
    EXPECT_EQ(i4.PixelColor(0, 0), C(255, 0, 0));
    EXPECT_EQ(i4.PixelColor(1, 0), C(255, 255, 255));
    EXPECT_EQ(i4.PixelColor(2, 0), C(128, 0, 0));

    TBitmap w15;
    w15.SetFormat(TPixelFormat::Rgb15);
    w15.SetSize(2, 1);
    // Five-bit levels must spread over the full byte range: 16 becomes 132, which is (16 << 3) |
    // (16 >> 2), and 31 becomes 255. A plain shift would give 128 and 248.
    uint16_t px15[2] = {0x7FFF, (31 << 10) | (16 << 5) | 1};
    std::memcpy(w15.Row(0), px15, 4);
    w15.SetFormat(TPixelFormat::Rgb24);
    EXPECT_EQ(w15.PixelColor(0, 0), C(255, 255, 255));
    EXPECT_EQ(w15.PixelColor(1, 0), C(255, 132, 8));

    TBitmap w16;
    w16.SetFormat(TPixelFormat::Rgb16);
    w16.SetSize(1, 1);
    // Green has six bits here, so its top level is 63 and must become 255.
    uint16_t px16 = (0 << 11) | (63 << 5) | 0;
    std::memcpy(w16.Row(0), &px16, 2);
    w16.SetFormat(TPixelFormat::Rgb24);
    EXPECT_EQ(w16.PixelColor(0, 0), C(0, 255, 0));

    TBitmap w32;
    w32.SetFormat(TPixelFormat::Rgb32);
    w32.SetSize(1, 1);
    // Bytes are blue, green, red and a fourth one; the 99 must not show up in the colour.
    const uint8_t px32[4] = {1, 2, 3, 99};
    std::memcpy(w32.Row(0), px32, 4);
    w32.SetFormat(TPixelFormat::Rgb24);
    EXPECT_EQ(w32.PixelColor(0, 0), C(3, 2, 1));
}

TEST(Bitmap, TrueColourToIndexedUsesDefaultTables) {
    TBitmap b;
    b.SetFormat(TPixelFormat::Rgb24);
    b.SetSize(3, 1);
    SetRgb(b, 0, 0, 0, 0, 0);
    SetRgb(b, 1, 0, 255, 255, 255);
    SetRgb(b, 2, 0, 250, 5, 3);

    TBitmap to8;
    // Conversion changes a raster in place, so each target format starts from a fresh copy of b.
    to8.CopyFrom(b);
    to8.SetFormat(TPixelFormat::Indexed8);
    EXPECT_EQ(to8.ColorTable(), DefaultColorTable(TPixelFormat::Indexed8));
    EXPECT_EQ(to8.PixelColor(0, 0), C(0, 0, 0));
    EXPECT_EQ(to8.PixelColor(1, 0), C(255, 255, 255));
    EXPECT_EQ(to8.PixelColor(2, 0), C(255, 0, 0));
    EXPECT_EQ(DefaultColorTable(TPixelFormat::Indexed8)[255], C(255, 255, 255));

    TBitmap to1;
    to1.CopyFrom(b);
    to1.SetFormat(TPixelFormat::Indexed1);
    // The three pixels sit in the top three bits. Red goes to black because it is nearer: squared
    // distance 62534 from black against 126029 from white.
    EXPECT_EQ(to1.Row(0)[0] >> 5, 0b010);

    TBitmap to4;
    to4.CopyFrom(b);
    to4.SetFormat(TPixelFormat::Indexed4);
    EXPECT_EQ(to4.PixelColor(2, 0), C(255, 0, 0));
    EXPECT_EQ(to4.ColorTable().size(), 16u);
}

TEST(Bitmap, IndexedToWiderIndexedKeepsIndicesAndTable) {
    TBitmap b;
    b.SetFormat(TPixelFormat::Indexed1);
    b.SetSize(2, 1);
    const TRGBQuad t[2] = {C(1, 1, 1), C(9, 9, 9)};
    b.SetColorTable(0, 2, t);
    // 0x40 is 0100 0000, so the two pixels have indices 0 and 1, which must become one byte each.
    b.Row(0)[0] = 0x40;
    b.SetFormat(TPixelFormat::Indexed8);
    EXPECT_EQ(b.Row(0)[0], 0);
    EXPECT_EQ(b.Row(0)[1], 1);
    EXPECT_EQ(b.ColorTable()[1], C(9, 9, 9));
    // The table grows to the size of the new format while the entries set before keep their
    // places.
    EXPECT_EQ(b.ColorTable().size(), 256u);
}

TEST(Bitmap, CopyIsIndependent) {
    TBitmap a;
    a.SetFormat(TPixelFormat::Indexed8);
    a.SetSize(2, 2);
    std::vector<TRGBQuad> grey(256);
    for (int i = 0; i < 256; ++i) grey[size_t(i)] = C(uint8_t(i), uint8_t(i), uint8_t(i));
    a.SetColorTable(0, 256, grey.data());
    a.Row(0)[0] = 17;
    a.SetKeyColor(C(17, 17, 17));

    TBitmap copy;
    copy.CopyFrom(a);
    EXPECT_EQ(copy.Width(), 2);
    EXPECT_EQ(copy.Format(), TPixelFormat::Indexed8);
    EXPECT_TRUE(copy.HasKeyColor());
    EXPECT_EQ(copy.KeyColor(), C(17, 17, 17));
    // Converting and writing the copy must not reach the pixels, table or format of a; the checks
    // after it look at a alone.
    copy.SetFormat(TPixelFormat::Rgb24);
    copy.Row(1)[0] = 0;
    EXPECT_EQ(a.Format(), TPixelFormat::Indexed8);
    EXPECT_EQ(a.Row(0)[0], 17);
    EXPECT_EQ(a.Row(1)[0], 255);
    EXPECT_EQ(a.ColorTable()[17], C(17, 17, 17));
    // The other direction: pixel (1, 0) of the copy was converted from index 255, white in the
    // grey table, and must stay so.
    a.Row(0)[1] = 3;
    EXPECT_EQ(copy.PixelColor(1, 0), C(255, 255, 255));
}

TEST(Bitmap, TakeFromMovesEverythingAndClearsTheOther) {
    TBitmap a;
    a.SetFormat(TPixelFormat::Indexed8);
    a.SetSize(3, 2);
    const TRGBQuad table[2] = {C(1, 2, 3), C(4, 5, 6)};
    a.SetColorTable(0, 2, table);
    a.Row(1)[2] = 1;
    a.SetKeyColor(C(4, 5, 6));
    TBitmap b;
    // The target has a size, format and pixels of its own, which the move must replace.
    b.SetFormat(TPixelFormat::Rgb24);
    b.SetSize(5, 5);
    b.TakeFrom(a);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Height(), 2);
    EXPECT_EQ(b.Format(), TPixelFormat::Indexed8);
    EXPECT_EQ(b.PixelColor(2, 1), C(4, 5, 6));
    // Pixels not written since SetSize still hold index 255 after the move.
    EXPECT_EQ(b.PixelColor(0, 0), b.ColorTable()[255]);
    EXPECT_TRUE(b.HasKeyColor());
    // The source ends up in the state of a newly made raster.
    EXPECT_EQ(a.Width(), 0);
    EXPECT_EQ(a.Height(), 0);
    EXPECT_EQ(a.Format(), TPixelFormat::DeviceFormat);
    EXPECT_EQ(a.BitsSize(), 0u);
    EXPECT_TRUE(a.ColorTable().empty());
    EXPECT_FALSE(a.HasKeyColor());
}

// Rasters of a million pixels or more convert to Rgb24 in two halves at once;
// every row of both halves must come out.
TEST(Bitmap, LargeIndexedRasterConvertsEveryRow) {
    TBitmap b;
    b.SetFormat(TPixelFormat::Indexed8);
    // 1031 x 1019 is 1050589 pixels, just past the million. The odd height cannot be split into
    // equal halves, so a row lost at the seam would show.
    b.SetSize(1031, 1019);
    std::vector<TRGBQuad> table(256);
    for (int i = 0; i < 256; ++i) table[size_t(i)] = C(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7));
    b.SetColorTable(0, 256, table.data());
    // The index rises by 5 from one row to the next, so a row converted from its neighbour gives
    // wrong colours.
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) b.Row(y)[x] = uint8_t(x * 3 + y * 5);
    b.SetFormat(TPixelFormat::Rgb24);
    // Wrong pixels are counted first, so a failure gives one message and not one per pixel.
    int wrong = 0;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) wrong += b.PixelColor(x, y) == table[uint8_t(x * 3 + y * 5)] ? 0 : 1;
    EXPECT_EQ(wrong, 0);
}

// A 16x16 Rgb24 raster with n distinct colours, repeating.
void FillColours(TBitmap& b, int n) {
    b.SetFormat(TPixelFormat::Rgb24);
    b.SetSize(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The last channel, 255 - k, already differs for every k, because 16 x 16 pixels keep
            // k below 256. The other two may wrap without making two colours equal.
            int k = (y * 16 + x) % n;
            SetRgb(b, x, y, uint8_t(k * 37), uint8_t(k * 11 + 5), uint8_t(255 - k));
        }
}

TEST(Bitmap, DrawOntoIndexedIsLosslessWhenTableHoldsColours) {
    TBitmap src;
    FillColours(src, 40);
    std::vector<TRGBQuad> table(256);  // the colours in reverse order, black beyond
    // Colour k sits at index 39 - k, so the drawing has to find entries by colour; copying
    // positions would fail.
    for (int k = 0; k < 40; ++k) table[size_t(39 - k)] = C(uint8_t(k * 37), uint8_t(k * 11 + 5), uint8_t(255 - k));
    TBitmap dst;
    dst.SetFormat(TPixelFormat::Indexed8);
    dst.SetSize(16, 16);
    dst.SetColorTable(0, 256, table.data());
    src.DrawOnto(dst);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(dst.PixelColor(x, y), src.PixelColor(x, y)) << x << "," << y;

    TBitmap rgb;
    rgb.SetFormat(TPixelFormat::Rgb24);
    rgb.SetSize(16, 16);
    // Drawing back looks the indices up in the table and must restore the source bytes; 48 is 16
    // pixels of 3 bytes, a row without padding.
    dst.DrawOnto(rgb);
    for (int y = 0; y < 16; ++y) ASSERT_EQ(std::memcmp(rgb.Row(y), src.Row(y), 48), 0);
}

TEST(Bitmap, DrawOntoNearestAndTieBreak) {
    TBitmap src;
    src.SetFormat(TPixelFormat::Rgb24);
    src.SetSize(3, 1);
    SetRgb(src, 0, 0, 100, 100, 100);  // equally far from entries 1 and 2: lowest index wins
    SetRgb(src, 1, 0, 0, 0, 10);       // nearest is black (0)
    SetRgb(src, 2, 0, 255, 0, 0);      // nearest is entry 3
    std::vector<TRGBQuad> table(256, C(0, 0, 0));
    // Entries 1 and 2 are each 10 away from red 100, one below and one above.
    table[1] = C(90, 100, 100);
    table[2] = C(110, 100, 100);
    table[3] = C(200, 0, 0);
    TBitmap dst;
    dst.SetFormat(TPixelFormat::Indexed8);
    dst.SetSize(3, 1);
    dst.SetColorTable(0, 256, table.data());
    src.DrawOnto(dst);
    EXPECT_EQ(dst.Row(0)[0], 1);
    EXPECT_EQ(dst.Row(0)[1], 0);
    EXPECT_EQ(dst.Row(0)[2], 3);
}

TEST(Bitmap, DrawOntoLeavesKeyColourOut) {
    TBitmap src;
    src.SetFormat(TPixelFormat::Rgb24);
    src.SetSize(2, 1);
    SetRgb(src, 0, 0, 1, 2, 3);
    SetRgb(src, 1, 0, 9, 9, 9);
    src.SetKeyColor(C(1, 2, 3));
    TBitmap dst;
    dst.SetFormat(TPixelFormat::Rgb24);
    dst.SetSize(2, 1);
    // The target pixel has a colour unlike both the key colour and the white fill, so it shows
    // whether it was left untouched.
    SetRgb(dst, 0, 0, 50, 60, 70);
    src.DrawOnto(dst);
    EXPECT_EQ(dst.PixelColor(0, 0), C(50, 60, 70));
    EXPECT_EQ(dst.PixelColor(1, 0), C(9, 9, 9));
}

TEST(Bitmap, ReadRowAsRgb24ResolvesIndices) {
    TBitmap b;
    b.SetFormat(TPixelFormat::Indexed4);
    b.SetSize(3, 2);
    const TRGBQuad t[3] = {C(1, 2, 3), C(4, 5, 6), C(7, 8, 9)};
    b.SetColorTable(0, 3, t);
    b.Row(1)[0] = 0x21;
    b.Row(1)[1] = 0x00;
    // Three pixels of 3 bytes and no more: the row is written without the padding an Rgb24 raster
    // row of this width has.
    uint8_t buf[9];
    b.ReadRowAsRgb24(1, buf);
    // Byte 0x21 holds indices 2 and 1, followed by a 0, so the entries come out last to first,
    // each as blue, green, red.
    const uint8_t want[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(buf, want, 9), 0);
    EXPECT_THROW(b.ReadRowAsRgb24(2, buf), EInvalidGraphicOperation);
}

TEST(Bitmap, HugeSizesFailCleanly) {
    TBitmap b;
    b.SetFormat(TPixelFormat::Rgb32);
    // At 4 bytes per pixel this asks for 2^62 bytes. A product cut to 32 bits would be 0 and look
    // like a small request.
    EXPECT_THROW(b.SetSize(1 << 30, 1 << 30), EOutOfMemory);
}

// Large pixel blocks start on a 2 MB boundary, hold what is written to
// them whole, and a freed one is handed out again for the same size (the
// next page of a batch) from any thread; other sizes get blocks of their own.
TEST(Bitmap, LargePixelBlocksAreAlignedAndReused) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer pixel blocks come from the C library";
#else
    // 26099520 bytes, which take 13 units of 2 MB.
    const size_t page = size_t(2480) * 3508 * 3;  // an A4 colour page at 300 dpi
    auto* first = static_cast<uint8_t*>(AllocatePixelBlock(page));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % (size_t{2} << 20), 0u);
    std::memset(first, 0xA5, page);
    EXPECT_EQ(first[page - 1], 0xA5);
    ReleasePixelBlock(first, page);

    // Another thread asks for 4096 bytes less, which still rounds up to 13 units, so the block
    // just released fits. The join comes before again is read.
    void* again = nullptr;
    std::thread other([&] { again = AllocatePixelBlock(page - 4096); });  // same 2 MB units
    other.join();
    EXPECT_EQ(again, first);
    // A quarter page takes 4 units. The first block is still held through again at this point, so
    // the two must differ.
    void* smaller = AllocatePixelBlock(page / 4);
    EXPECT_NE(smaller, first);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(smaller) % (size_t{2} << 20), 0u);
    std::memset(smaller, 0x5A, page / 4);
    ReleasePixelBlock(smaller, page / 4);
    // Each release passes the size of the matching allocation, here the smaller one, although the
    // block was first obtained for a full page.
    ReleasePixelBlock(again, page - 4096);

    // More than is kept: every block still usable, freeing them all is safe,
    // and the one freed last is the one kept for the next page.
    std::vector<void*> many;
    for (int k = 0; k < 8; ++k) {
        many.push_back(AllocatePixelBlock(page));
        // Filling each block with its own value touches it to the last byte, so a block shorter
        // than asked for could not go unnoticed so easily.
        std::memset(many.back(), k, page);
    }
    for (void* p : many) ReleasePixelBlock(p, page);
    void* next = AllocatePixelBlock(page);
    // Blocks are released in the order of the vector, which makes its last element the one freed
    // last. Only the addresses are compared; many.back() is no longer owned here.
    EXPECT_EQ(next, many.back());
    ReleasePixelBlock(next, page);
#endif
}

}  // namespace
}  // namespace corvale
