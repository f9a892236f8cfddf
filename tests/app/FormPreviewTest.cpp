#include <gtest/gtest.h>

#include "MainWindowFixture.h"

namespace corvale::test {
namespace {

using Preview = MainWindowTest;

TEST_F(Preview, WindowSizeFollowsThePictureAndTheScreen) {
    struct Case {
        int screenWidth, screenHeight, pictureWidth, pictureHeight;
        int height, width;
    };
    const Case cases[] = {
        {1024, 768, 778, 1100, 719, 803},   // min(768 - 20 - 24 - 15, 1100) + 10; min(1024 - 188 + 1 - 10, 778) + 25
        {1024, 768, 200, 100, 110, 225},    // small pictures take their own size
        {1600, 1200, 1500, 300, 310, 1428}, // wide: the screen limits the width only
        {1024, 768, 200, 4, 30, 225},       // never below the platform's minimum height (30 here)
    };
    for (const Case& c : cases) {
        Host.Screen[0] = c.screenWidth;
        Host.Screen[1] = c.screenHeight;
        SavePng(*BandedRgb(c.pictureWidth, c.pictureHeight, 3), Dir / "p.tif");
        TForm1& form = Create({Dir / "p.tif"});
        ApplySettingsLine(form, "CFixed=CNoResize");
        form.ListBox1.UserClick(0, 0);
        ASSERT_TRUE(Form2->Visible());
        EXPECT_EQ(Form2->Left(), 188);
        EXPECT_EQ(Form2->Top(), 20);
        EXPECT_EQ(Form2->Height(), c.height) << c.pictureWidth << "x" << c.pictureHeight;
        EXPECT_EQ(Form2->Width(), c.width) << c.pictureWidth << "x" << c.pictureHeight;
        EXPECT_EQ(Form2->Image1.Width(), c.pictureWidth);
        EXPECT_EQ(Form2->Image1.Height(), c.pictureHeight);
        EXPECT_EQ(Form2->Image1.Top(), 24);
        EXPECT_EQ(Form2->Edit1.Text(), Dir / "p.tif");
        TearDown();
    }
}

TEST_F(Preview, ShowsTheImageResizedAsTheRunWould) {
    SavePng(*BandedRgb(300, 600, 3), Dir / "p.tif");
    TForm1& form = Create({Dir / "p.tif"});
    form.preview1->Click();  // the popup's Preview: no current line yet, nothing shown
    EXPECT_FALSE(Form2->Visible());
    form.ListBox1.UserClick(0, 0);
    auto* picture = dynamic_cast<const TBitmapGraphic*>(Form2->Image1.Picture());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Width(), 550);  // height 1100 as created
    EXPECT_EQ(picture->Height(), 1100);
    EXPECT_EQ(picture->Bitmap().Format(), TPixelFormat::Rgb24);
    EXPECT_EQ(form.ListBox3.Line(0), "300x600");
}

TEST_F(Preview, ScrollingStopsAtTheTopAndBottomLimits) {
    SavePng(*BandedRgb(778, 1100, 3), Dir / "p.tif");
    TForm1& form = Create({Dir / "p.tif"});
    form.ListBox1.UserClick(0, 0);
    TForm2& preview = *Form2;
    ASSERT_EQ(preview.ClientHeight(), 719 - 30);
    const auto tops = [&] { return std::make_pair(preview.Edit1.Top(), preview.Image1.Top()); };

    EXPECT_TRUE(Application().IsShortCut(VK_UP));  // Up at the top changes nothing
    EXPECT_EQ(tops(), std::make_pair(0, 24));
    form.aLineDown.Execute();
    EXPECT_EQ(tops(), std::make_pair(-16, 8));
    for (int i = 0; i < 40; ++i) Application().IsShortCut(ShortCut(VK_DOWN, ssCtrl));
    // The picture's bottom edge one pixel above the client area's bottom.
    EXPECT_EQ(preview.Image1.Top() + preview.Image1.Height(), preview.ClientHeight() - 1);
    EXPECT_EQ(tops(), std::make_pair(-436, -412));
    form.aLineUp.Execute();
    EXPECT_EQ(tops(), std::make_pair(-420, -396));

    // Dragging: only with the left button, and only vertically.
    preview.Image1.MouseDown(TMouseButton::mbRight, ssRight, 10, 500);
    preview.Image1.MouseMove(ssRight, 10, 300);
    EXPECT_EQ(tops(), std::make_pair(-420, -396));
    preview.Image1.MouseDown(TMouseButton::mbLeft, ssLeft, 10, 500);
    preview.Image1.MouseMove(ssLeft, 200, 530);
    EXPECT_EQ(tops(), std::make_pair(-390, -366));
    preview.Image1.MouseMove(ssLeft, 200, 900);  // far past the top: clamped
    EXPECT_EQ(tops(), std::make_pair(0, 24));
    preview.Image1.MouseUp(TMouseButton::mbLeft, 0, 200, 900);
    preview.Image1.MouseMove(0, 200, 100);
    EXPECT_EQ(tops(), std::make_pair(0, 24));
}

TEST_F(Preview, ASmallPictureGoesToTheBottomLimitOnAnyStep) {
    Host.Metrics.MinHeight = 100;  // the window cannot shrink to the picture
    SavePng(*BandedRgb(200, 20, 3), Dir / "p.tif");
    TForm1& form = Create({Dir / "p.tif"});
    ApplySettingsLine(form, "CFixed=CNoResize");
    form.ListBox1.UserClick(0, 0);
    ASSERT_EQ(Form2->Height(), 100);
    Form2->ScrollLineUp();
    EXPECT_EQ(Form2->Image1.Top(), 70 + 24 - 20 - 25);  // below InitialImageTop
    Form2->ScrollToTop();
    Form2->ScrollLineDown();
    EXPECT_EQ(Form2->Image1.Top(), 49);
}

TEST_F(Preview, PagingMovesTheCurrentEntryOnly) {
    const std::vector<std::string> paths = WritePages(4, 10, 10);
    TForm1& form = Create(paths);
    ApplySettingsLine(form, "MFixed=MNoResize");
    form.ListBox1.UserClick(0, 0);
    Host.SetKey(VK_CONTROL, true);
    form.ListBox1.UserClick(2, ssCtrl);
    Host.SetKey(VK_CONTROL, false);
    EXPECT_TRUE(Application().IsShortCut(VK_NEXT));
    for (const TListBox* list : {&form.ListBox1, &form.ListBox2, &form.ListBox3}) EXPECT_EQ(Selection(*list), "x..x");
    EXPECT_EQ(Form2->Edit1.Text(), paths[3]);
    EXPECT_EQ(Form2->Image1.Width(), 13);

    // At the last entry the same entry is shown again, from its top.
    form.aLineDown.Execute();
    ASSERT_NE(Form2->Image1.Top(), 24);
    Form2->FormMouseWheelDown(Form2.get());
    EXPECT_EQ(Form2->Edit1.Text(), paths[3]);
    EXPECT_EQ(Form2->Image1.Top(), 24);
    EXPECT_EQ(Selection(form.ListBox1), "x..x");

    form.aPrevFile.Execute();
    EXPECT_EQ(Form2->Edit1.Text(), paths[2]);
    EXPECT_EQ(Selection(form.ListBox3), "x.x.");

    // The wheel pages whether or not the actions are enabled.
    form.Activate();
    EXPECT_FALSE(Application().IsShortCut(VK_PRIOR));
    Form2->FormMouseWheelUp(Form2.get());
    EXPECT_EQ(Form2->Edit1.Text(), paths[1]);
    EXPECT_TRUE(form.aPrevFile.Enabled());  // a successful preview enables them again
}

TEST_F(Preview, EveryModifierCombinationTriggersTheActions) {
    TForm1& form = Create();
    const std::pair<TAction*, uint16_t> actions[] = {
        {&form.aPrevFile, 33}, {&form.aNextFile, 34}, {&form.aLineUp, 38}, {&form.aLineDown, 40}};
    for (auto [action, key] : actions) {
        EXPECT_EQ(action->ShortCut, key);
        EXPECT_EQ(action->SecondaryShortCuts,
                  (std::vector<TShortCut>{TShortCut(scCtrl | key), TShortCut(scShift | key), TShortCut(scAlt | key),
                                          TShortCut(scShift | scCtrl | key), TShortCut(scAlt | scCtrl | key),
                                          TShortCut(scShift | scAlt | key), TShortCut(scShift | scAlt | scCtrl | key)}));
    }
    EXPECT_FALSE(Form2->Dragging);
    EXPECT_EQ(Form2->InitialImageTop, 24);
    EXPECT_EQ(Form2->Caption(), "Corvale - Preview");
    EXPECT_FALSE(Form2->Visible());
}

// An entry that does not load shows a blank page with its reason instead of
// the page shown before, and the preview shows nothing once the queue is
// empty, however it was emptied.
TEST_F(Preview, AnEntryThatDoesNotLoadShowsABlankPageWithItsReason) {
    struct Case {
        const char* name;
        std::function<void(TForm1&)> empty;
    };
    const Case cases[] = {
        {"Remove", [](TForm1& form) {
             for (int i = 0; i < form.QueueCount(); ++i) form.ListBox1.SetSelected(i, true);
             form.Delete1->Click();
         }},
        {"Clear Queue", [](TForm1& form) { form.ClearQueue1->Click(); }},
        {"a run", [this](TForm1& form) {
             // The run takes the good page off the queue, the last entry left.
             SavePng(*BandedRgb(30, 20, 3), Dir / "good.tif");
             form.Queue().Remove(0);
             form.Process->Click();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileText(Dir / "bad.tif", "no image");
        SavePng(*BandedRgb(30, 20, 3), Dir / "good.tif");
        TForm1& form = Create({Dir / "bad.tif", Dir / "good.tif"});
        form.ListBox1.UserClick(1, 0);
        ASSERT_NE(dynamic_cast<const TBitmapGraphic*>(Form2->Image1.Picture()), nullptr);
        form.ListBox1.UserClick(0, 0);
        auto* blank = dynamic_cast<const TBlankPage*>(Form2->Image1.Picture());
        ASSERT_NE(blank, nullptr);
        EXPECT_EQ(blank->Text(), SNoImageReader);
        EXPECT_EQ(Form2->Image1.Width(), TBlankPage::PageWidth);
        EXPECT_EQ(Form2->Edit1.Text(), Dir / "bad.tif");
        EXPECT_TRUE(Form2->Visible());
        EXPECT_TRUE(form.aNextFile.Enabled());  // paging goes on past it
        // A file gone since it was queued: the error box, and a blank page too.
        DeleteFile(Dir / "good.tif");
        Dispatch([&] { form.ListBox1.UserClick(1, 0); });
        EXPECT_EQ(Host.Errors, (std::vector<std::string>{"Impossible d'ouvrir le fichier " + Dir / "good.tif"}));
        blank = dynamic_cast<const TBlankPage*>(Form2->Image1.Picture());
        ASSERT_NE(blank, nullptr);
        EXPECT_EQ(blank->Text(), Host.Errors.front());
        EXPECT_EQ(Form2->Edit1.Text(), Dir / "good.tif");
        Host.Errors.clear();

        c.empty(form);
        EXPECT_EQ(form.QueueCount(), 0);
        EXPECT_EQ(Form2->Image1.Picture(), nullptr);
        EXPECT_EQ(Form2->Edit1.Text(), "");
        TearDown();
    }
}

}  // namespace
}  // namespace corvale::test
