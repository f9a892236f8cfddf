/*
 * Checks how a page is scaled or copied under given conversion settings, mostly by comparing its
 * bytes with a direct call to Resample on a copy taken beforehand. One table of cases, each a
 * change to freshly created menus, feeds both the whole-page conversion and the streamed one, so a
 * case added to it is tried on both. Further tests cover the decimal separator, sources without
 * pixels, settings built without menus, and settings read from menus and written back. The decimal
 * separator is shared by the whole program, so a test that changes it has to restore it.
 */
#include "app/ConvertImage.h"
#include "app/ConversionSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ScanPage.h"
#include "imaging/Resample.h"
#include "platform/Components.h"
#include "platform/Conversions.h"
#include "platform/SysUtils.h"

namespace corvale {
namespace {

// Acts as a user whose locale writes decimals with separator.
class DecimalSeparatorScope {
public:
    // The old separator is read in the initialiser, before the body replaces it, and the
    // destructor puts it back even when a failed ASSERT leaves the test early.
    explicit DecimalSeparatorScope(char separator) : FOld(DecimalSeparator()) { SetDecimalSeparator(separator); }
    ~DecimalSeparatorScope() { SetDecimalSeparator(FOld); }

private:
    char FOld;
};

// Indexed8 pages are built here with a colour table of their own; the other formats start from
// MakeScanPage and are switched to the wanted format last.
void MakeSource(TBitmap& b, TPixelFormat format, int width, int height) {
    if (format == TPixelFormat::Indexed8) {
        b.SetFormat(TPixelFormat::Indexed8);
        b.SetSize(width, height);
        std::vector<TRGBQuad> table(256);
        // Entry 90 is (90, 165, 30). i and 255 - i are never equal, so no entry is a grey and a
        // lost colour table shows in the resampled bytes.
        for (int i = 0; i < 256; ++i) table[size_t(i)] = RGBQuad(uint8_t(i), uint8_t(255 - i), uint8_t(i / 3));
        b.SetColorTable(0, 256, table.data());
        // The index steps by 7 across and 13 down and wraps at 256: x = 30, y = 10 gives 340 % 256
        // = 84. Neighbours differ, so a shifted row or column changes the bytes.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) b.Row(y)[x] = uint8_t((x * 7 + y * 13) % 256);
        return;
    }
    MakeScanPage(b, width, height, uint32_t(width * 31 + height));
    b.SetFormat(format);
}

std::vector<uint8_t> AllBytes(const TBitmap& b) { return {b.Bits(), b.Bits() + b.BitsSize()}; }

// Resampled expects a new 24-bit page, Copied the source's own format and bytes, Empty a result
// that has the stated size but no pixel data.
enum class TOutcome { Resampled, Copied, Empty };

// settings is applied to freshly created menus, so a case states just its differences from them.
// For Copied the fields from newWidth on keep their defaults and are not read.
struct Case {
    std::string name;
    TPixelFormat format;
    int width, height;
    std::function<void(TForm1Menus&)> settings;
    TOutcome outcome;
    int newWidth = 0, newHeight = 0;  // Resampled and Empty
    TFilterFunction filter = nullptr;  // Resampled
    float filterWidth = 0;             // Resampled
};

void UncheckAll(TMenuItem* group) {
    for (int i = 0; i < group->Count(); ++i) group->Items(i)->SetChecked(false);
}

// The free dimension keeps the page's proportions and is rounded: a 2480 by 3508 page at height
// 1100 gets width 2480 * 1100 / 3508 = 777.65, so 778. A 1 by 5000 page gets 0.22, so 0, and the
// result has no pixels. A page that already has the fixed dimension is copied instead of
// resampled.
std::vector<Case> Cases() {
    // Changes nothing, which leaves fixed height 1100, MitchellFilter and filter width 3 in both
    // groups.
    const auto created = [](TForm1Menus&) {};
    return {
        {"created settings on an A4 colour page", TPixelFormat::Rgb24, 2480, 3508, created, TOutcome::Resampled, 778,
         1100, MitchellFilter, 3.0f},
        {"8-bit page at the fixed height is copied", TPixelFormat::Indexed8, 900, 1100, created, TOutcome::Copied},
        {"mono value that is no number under Height", TPixelFormat::Indexed8, 40, 50,
         [](TForm1Menus& m) { m.MFixedValue->SetCaption("abc"); }, TOutcome::Resampled, 880, 1100, MitchellFilter,
         3.0f},
        {"mono value that is no number under Width", TPixelFormat::Indexed8, 40, 50,
         [](TForm1Menus& m) {
             // An unreadable value falls back to 800 under Width but to 1100 under Height. Here 40
             // by 50 becomes 800 by 50 * 800 / 40 = 1000.
             m.MFixedValue->SetCaption("abc");
             m.MFixedWidth->SetChecked(true);
         },
         TOutcome::Resampled, 800, 1000, MitchellFilter, 3.0f},
        {"width fallback equal to the source width copies", TPixelFormat::Rgb24, 800, 600,
         [](TForm1Menus& m) {
             m.CFixedValue->SetCaption("x");
             m.CFixedWidth->SetChecked(true);
         },
         TOutcome::Copied},
        {"accelerator marker in the value", TPixelFormat::Rgb24, 100, 200,
         [](TForm1Menus& m) { m.CFixedValue->SetCaption("&1200"); }, TOutcome::Resampled, 600, 1200,
         MitchellFilter, 3.0f},
        {"ties go to even", TPixelFormat::Rgb24, 1000, 333,
         [](TForm1Menus& m) {
             // 333 * 500 / 1000 is exactly 166.5. Rounding halves to even gives 166, where
             // rounding them up would give 167.
             m.CFixedValue->SetCaption("500");
             m.CFixedWidth->SetChecked(true);
         },
         TOutcome::Resampled, 500, 166, MitchellFilter, 3.0f},
        {"mono settings for a 32-bit source", TPixelFormat::Rgb32, 30, 40,
         [](TForm1Menus& m) {
             // The colour group is set to copy, so reading the wrong group for a 32-bit page would
             // show at once. The mono height of 20 gives 30 * 20 / 40 = 15 columns.
             m.CNoResize->SetChecked(true);
             m.MFixedValue->SetCaption("20");
             m.MF3->SetChecked(true);
             m.MFilterValue->SetCaption("2");
         },
         TOutcome::Resampled, 15, 20, BoxFilter, 2.0f},
        {"colour settings for a 24-bit source", TPixelFormat::Rgb24, 30, 40,
         [](TForm1Menus& m) {
             m.MNoResize->SetChecked(true);
             m.CFixedValue->SetCaption("60");
             m.CF0->SetChecked(true);
             m.CFilterValue->SetCaption("1");
         },
         TOutcome::Resampled, 45, 60, SplineFilter, 1.0f},
        {"no resize copies whatever the size", TPixelFormat::Rgb24, 31, 17,
         [](TForm1Menus& m) { m.CNoResize->SetChecked(true); }, TOutcome::Copied},
        {"no fixed choice reads as Width", TPixelFormat::Rgb24, 40, 20,
         [](TForm1Menus& m) {
             // Taken as a width, 10 gives 10 by 5; taken as a height it would give 20 by 10.
             UncheckAll(m.CFixed);
             m.CFixedValue->SetCaption("10");
         },
         TOutcome::Resampled, 10, 5, MitchellFilter, 3.0f},
        {"no filter chosen gives an empty result", TPixelFormat::Rgb24, 10, 10,
         [](TForm1Menus& m) { UncheckAll(m.CFilter); }, TOutcome::Empty, 0, 0},
        {"a width that rounds to 0 gives an empty result", TPixelFormat::Rgb24, 1, 5000, created, TOutcome::Empty, 0,
         1100},
    };
}

TEST(ConvertImage, SettingsDecideSizeFilterAndCopy) {
    const std::vector<Case> cases = Cases();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TComponent form;
        TForm1Menus menus(form);
        c.settings(menus);
        TBitmap source, original;
        MakeSource(source, c.format, c.width, c.height);
        // The copy has to be made before the conversion, because a resampled source is itself
        // turned into Rgb24 and can't serve as the reference afterwards.
        original.CopyFrom(source);

        std::unique_ptr<TBitmap> result = ConvertImage(menus, source);
        ASSERT_TRUE(result);
        switch (c.outcome) {
            case TOutcome::Copied:
                EXPECT_EQ(result->Format(), original.Format());
                EXPECT_EQ(result->Width(), original.Width());
                EXPECT_EQ(result->Height(), original.Height());
                // For an Indexed8 page equal bytes prove little unless the tables they index are
                // equal too.
                EXPECT_EQ(result->ColorTable(), original.ColorTable());
                EXPECT_EQ(AllBytes(*result), AllBytes(original));
                EXPECT_EQ(AllBytes(source), AllBytes(original));
                break;
            case TOutcome::Resampled: {
                TBitmap expected;
                Resample(original, expected, c.newWidth, c.newHeight, c.filter, c.filterWidth);
                EXPECT_EQ(result->Format(), TPixelFormat::Rgb24);
                EXPECT_EQ(result->Width(), c.newWidth);
                EXPECT_EQ(result->Height(), c.newHeight);
                EXPECT_TRUE(AllBytes(*result) == AllBytes(expected));
                EXPECT_EQ(source.Format(), TPixelFormat::Rgb24);
                break;
            }
            case TOutcome::Empty:
                EXPECT_EQ(result->Width(), c.newWidth);
                EXPECT_EQ(result->Height(), c.newHeight);
                EXPECT_EQ(result->BitsSize(), 0u);
                break;
        }
    }
}

// Pages that ConvertImage resamples are taken row by row as they load and
// give the same bytes; the others are left to the reader, and a page that
// makes ConvertImage raise is left without raising.
TEST(StreamedConversion, TakesThePagesConvertImageResamplesAndGivesTheirBytes) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        TComponent form;
        TForm1Menus menus(form);
        c.settings(menus);
        const TConversionSettings settings = ReadConversionSettings(menus);
        TBitmap source;
        MakeSource(source, c.format, c.width, c.height);
        TBitmap shape;
        shape.CopyShape(source);
        TStreamedConversion streamed(settings);
        // Open has to decide before it is given a single row, from the format, the size and the
        // settings. Copied and Empty cases are both refused.
        const bool taken = streamed.Open(shape, c.width, c.height);
        EXPECT_EQ(taken, c.outcome == TOutcome::Resampled);
        if (!taken) continue;
        // Bands of 100 rows, the last one first.
        for (int first = (c.height - 1) / 100 * 100; first >= 0; first -= 100) {
            TBitmap band;
            band.CopyShape(source);
            // The band at the bottom may be short: 3508 rows start at 3500 with 8 rows, and the
            // bands after it hold 100 each.
            const int rows = std::min(100, c.height - first);
            band.SetSize(c.width, rows);
            // Negating RowStep gives the byte count of a row, which relies on the step being
            // negative, as it is when rows are stored from the bottom up. A positive step would
            // become a huge size.
            for (int r = 0; r < rows; ++r) std::memcpy(band.Row(r), source.Row(first + r), size_t(-band.RowStep()));
            streamed.Rows(band, rows, first);
        }
        std::unique_ptr<TBitmap> result = streamed.Finish();
        std::unique_ptr<TBitmap> expected = ConvertImage(settings, source, TResampleSource::Unchanged);
        // This is the format of the page that was opened, not the 24-bit format of the result.
        EXPECT_EQ(streamed.SourceFormat(), c.format);
        EXPECT_EQ(result->Width(), expected->Width());
        EXPECT_EQ(result->Height(), expected->Height());
        EXPECT_TRUE(AllBytes(*result) == AllBytes(*expected));
    }
    TComponent form;
    TForm1Menus menus(form);
    TStreamedConversion streamed(ReadConversionSettings(menus));
    TBitmap shape;
    shape.SetFormat(TPixelFormat::Rgb24);
    EXPECT_FALSE(streamed.Open(shape, 40, 0));  // ConvertImage raises EInvalidOp here
    EXPECT_FALSE(streamed.Taken());
}

TEST(ConvertImage, FilterWidthUsesTheLocaleDecimalSeparator) {
    struct Case {
        char separator;
        std::string caption;
        float width;
    };
    // A caption that is no number under the current separator falls back to 3, so "2.5" means 2.5
    // with a point but 3 with a comma.
    const Case cases[] = {{',', "2,5", 2.5f}, {',', "2.5", 3.0f}, {'.', "2.5", 2.5f}, {'.', "", 3.0f}};
    TBitmap page;
    MakeSource(page, TPixelFormat::Rgb24, 200, 150);
    // Reduced by five, Lanczos3 reaches past the window of width 2.5, so the
    // two widths give other bytes.
    TBitmap narrow, wide, a, b;
    // Each Resample call works on its own copy, so page stays as it was for the loop below.
    a.CopyFrom(page);
    b.CopyFrom(page);
    Resample(a, narrow, 40, 30, Lanczos3Filter, 2.5f);
    Resample(b, wide, 40, 30, Lanczos3Filter, 3.0f);
    // If both widths gave the same bytes, the comparisons below could not tell which one had been
    // used.
    ASSERT_NE(AllBytes(narrow), AllBytes(wide));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        DecimalSeparatorScope locale(c.separator);
        TComponent form;
        TForm1Menus menus(form);
        // The page has 150 rows, so height 30 gives 200 * 30 / 150 = 40 columns, the size of both
        // references.
        menus.CFixedValue->SetCaption("30");
        menus.CF5->SetChecked(true);
        menus.CFilterValue->SetCaption(c.caption);
        TBitmap source;
        source.CopyFrom(page);
        auto result = ConvertImage(menus, source);
        // 2.5 has an exact float representation, so comparing with == is reliable here.
        EXPECT_EQ(AllBytes(*result), AllBytes(c.width == 2.5f ? narrow : wide));
    }
}

TEST(ConvertImage, EmptySourcesFailLikeFloatingPointTraps) {
    struct Case {
        int width, height;
        bool byWidth;
        std::string message;
    };
    // The divisor is the source's size along the fixed dimension. A non-zero size over 0 is a
    // division by zero, as for 5 by 0 under Height, while 0 over 0 is an invalid operation.
    const Case cases[] = {
        {0, 0, false, "Opération en virgule flottante incorrecte"},
        {5, 0, false, "Division par zéro en virgule flottante"},
        {0, 5, true, "Division par zéro en virgule flottante"},
        {0, 0, true, "Opération en virgule flottante incorrecte"},
    };
    for (const Case& c : cases) {
        TComponent form;
        TForm1Menus menus(form);
        if (c.byWidth) menus.CFixedWidth->SetChecked(true);
        TBitmap source;
        source.SetFormat(TPixelFormat::Rgb24);
        source.SetSize(c.width, c.height);
        try {
            ConvertImage(menus, source);
            ADD_FAILURE() << c.width << "x" << c.height << ": no failure";
        } catch (const EMathError& e) {
            EXPECT_EQ(e.Message(), c.message) << c.width << "x" << c.height;
        }
    }
    // Without a fixed dimension nothing is divided: the empty source is copied.
    TComponent form;
    TForm1Menus menus(form);
    // The bitmap keeps its initial format, which must belong to the mono group: the colour group
    // still has a fixed height, and 0 by 0 would raise.
    menus.MNoResize->SetChecked(true);
    TBitmap tiled;
    auto result = ConvertImage(menus, tiled);
    EXPECT_EQ(result->Width(), 0);
    EXPECT_EQ(result->Height(), 0);
}

TEST(ConvertImage, TakesPlainSettingsWithoutAMenu) {
    struct Case {
        std::string name;
        TPixelFormat format;
        TGroupSettings group;  // of the format's group; the other group says otherwise
        TOutcome outcome;
        int newWidth = 0, newHeight = 0;
    };
    using F = TGroupSettings::TFixed;
    // The page is 30 by 40. Width 20 gives 40 * 20 / 30 = 26.67, so 27 rows; height 60 gives 45
    // columns.
    const Case cases[] = {
        {"mono width", TPixelFormat::Rgb32, {F::Width, 20, 2.0f, BoxFilter, false}, TOutcome::Resampled, 20, 27},
        {"colour height", TPixelFormat::Rgb24, {F::Height, 60, 1.0f, SplineFilter, true}, TOutcome::Resampled, 45, 60},
        {"no resize", TPixelFormat::Indexed8, {F::None, 0, 3.0f, MitchellFilter, false}, TOutcome::Copied},
        {"no filter", TPixelFormat::Rgb24, {F::Height, 50, 3.0f, nullptr, true}, TOutcome::Empty, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TConversionSettings settings;
        // Read by mistake, this group would give 7 by 9, a size that no case expects.
        const TGroupSettings other{F::Width, 7, 1.0f, TriangleFilter, true};
        settings.Colour = c.format == TPixelFormat::Rgb24 ? c.group : other;
        settings.Mono = c.format == TPixelFormat::Rgb24 ? other : c.group;
        TBitmap source, original;
        MakeSource(source, c.format, 30, 40);
        original.CopyFrom(source);
        std::unique_ptr<TBitmap> result = ConvertImage(settings, source);
        if (c.outcome == TOutcome::Copied) {
            EXPECT_EQ(result->Format(), original.Format());
            EXPECT_EQ(AllBytes(*result), AllBytes(original));
            continue;
        }
        EXPECT_EQ(result->Width(), c.newWidth);
        EXPECT_EQ(result->Height(), c.newHeight);
        if (c.outcome == TOutcome::Empty) {
            EXPECT_EQ(result->BitsSize(), 0u);
            continue;
        }
        TBitmap expected;
        Resample(original, expected, c.newWidth, c.newHeight, c.group.Filter, c.group.FilterWidth);
        EXPECT_TRUE(AllBytes(*result) == AllBytes(expected));
    }
}

TEST(ConversionSettings, ReadFromTheMenuWithTheirFallbacks) {
    TComponent form;
    TForm1Menus menus(form);
    // The defaults are the menu as created.
    EXPECT_TRUE(ReadConversionSettings(menus) == TConversionSettings{});

    using F = TGroupSettings::TFixed;
    struct Case {
        std::string name;
        std::function<void(TForm1Menus&)> change;
        std::function<void(TConversionSettings&)> expect;
    };
    // Whatever expect leaves alone must keep its default. "wide" and "?" can't be read, so filter
    // width and JPG quality stay as created, while 300 is taken as the PNG level without being
    // limited.
    const Case cases[] = {
        {"width with a value that is no number", [](TForm1Menus& m) { m.CFixedWidth->SetChecked(true); m.CFixedValue->SetCaption("x"); },
         [](TConversionSettings& s) { s.Colour.Fixed = F::Width; s.Colour.FixedValue = 800; }},
        {"height with a value that is no number", [](TForm1Menus& m) { m.MFixedValue->SetCaption(""); },
         [](TConversionSettings& s) { s.Mono.FixedValue = 1100; }},
        {"no fixed choice reads as width", [](TForm1Menus& m) { UncheckAll(m.MFixed); m.MFixedValue->SetCaption("&640"); },
         [](TConversionSettings& s) { s.Mono.Fixed = F::Width; s.Mono.FixedValue = 640; }},
        {"filter, width and format", [](TForm1Menus& m) { m.MF2->SetChecked(true); m.MFilterValue->SetCaption("1.5"); m.MJPG->SetChecked(true); },
         [](TConversionSettings& s) { s.Mono.Filter = TriangleFilter; s.Mono.FilterWidth = 1.5f; s.Mono.Jpeg = true; }},
        {"no filter chosen", [](TForm1Menus& m) { UncheckAll(m.CFilter); m.CFilterValue->SetCaption("wide"); },
         [](TConversionSettings& s) { s.Colour.Filter = nullptr; }},
        {"compression captions", [](TForm1Menus& m) { m.PNGCompValue->SetCaption("300"); m.JPGCompValue->SetCaption("?"); },
         [](TConversionSettings& s) { s.PngLevel = 300; }},
        {"output and options", [](TForm1Menus& m) {
             m.Zip1->SetChecked(true); m.DelQueue->SetChecked(false); m.DeleteSourceInDir->SetChecked(true);
             m.deleteSourceInZip->SetChecked(true); m.ReadAllTiff->SetChecked(true); },
         [](TConversionSettings& s) {
             s.ArchiveOutput = true; s.DelQueue = false; s.DeleteSourceInDir = s.DeleteSourceInZip = true;
             s.Load.ReadAllTiff = true; }},
        {"measuring when queued", [](TForm1Menus& m) { m.CheckonLoad->SetChecked(false); },
         [](TConversionSettings& s) { s.CheckOnLoad = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TComponent owner;
        TForm1Menus changed(owner);
        c.change(changed);
        TConversionSettings expected;
        c.expect(expected);
        EXPECT_TRUE(ReadConversionSettings(changed) == expected);
        // The menus as its editor: written to fresh menus, it reads back the same.
        TComponent other;
        TForm1Menus written(other);
        // This covers a null Filter too: writing has to uncheck the created MitchellFilter, or it
        // would be read back as the choice.
        WriteConversionSettings(expected, written);
        EXPECT_TRUE(ReadConversionSettings(written) == expected);
    }
}

TEST(ConversionSettings, WrittenCaptionsAreWhatTheMenuShows) {
    TComponent owner;
    TForm1Menus menus(owner);
    // As created: the designed captions.
    EXPECT_EQ(menus.CFixedValue->Caption(), "1100");
    EXPECT_EQ(menus.MFilterValue->Caption(), "3");
    EXPECT_EQ(menus.JPGCompValue->Caption(), "85");
    EXPECT_EQ(menus.PNGCompValue->Caption(), "7");
    TConversionSettings s;
    s.Colour.Fixed = TGroupSettings::TFixed::None;
    s.Colour.FixedValue = 0;  // no resize keeps the caption it has
    s.Mono.FilterWidth = 2.5f;
    // The separator matters while the captions are written, where 2.5 becomes "2,5". It is put
    // back before the checks.
    const char previous = DecimalSeparator();
    SetDecimalSeparator(',');
    WriteConversionSettings(s, menus);
    SetDecimalSeparator(previous);
    EXPECT_EQ(menus.CFixedValue->Caption(), "1100");
    EXPECT_TRUE(menus.CNoResize->Checked());
    EXPECT_FALSE(menus.CFixedHeight->Checked());
    EXPECT_EQ(menus.MFilterValue->Caption(), "2,5");
}

}  // namespace
}  // namespace corvale
