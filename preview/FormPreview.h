// The preview window: one queue entry as the batch run would resize it, paged
// with Page Up / Page Down or the wheel and scrolled with the arrow keys or a
// left-button drag. Its navigation keys are shortcuts of the main window's
// four actions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/Bitmap.h"
#include "platform/Actions.h"
#include "platform/Controls.h"
#include "platform/Forms.h"

namespace corvale {

class TQueueBrowser;

// A raster as the picture of an image control.
class TBitmapGraphic : public TGraphic {
public:
    explicit TBitmapGraphic(std::unique_ptr<TBitmap> bitmap) : FBitmap(std::move(bitmap)) {}
    int Width() const override { return FBitmap->Width(); }
    int Height() const override { return FBitmap->Height(); }
    const TBitmap& Bitmap() const { return *FBitmap; }

private:
    std::unique_ptr<TBitmap> FBitmap;
};

// What the preview shows for an entry that does not load: a blank page of
// fixed size with the reason written on it.
class TBlankPage : public TGraphic {
public:
    static constexpr int PageWidth = 420;
    static constexpr int PageHeight = 594;

    explicit TBlankPage(std::string text) : FText(std::move(text)) {}
    int Width() const override { return PageWidth; }
    int Height() const override { return PageHeight; }
    const std::string& Text() const { return FText; }

private:
    std::string FText;
};

class TForm2 : public TForm {
public:
    // Created hidden, after the main window, whose actions it configures;
    // it reaches the queue through main.
    explicit TForm2(TQueueBrowser& main);
    ~TForm2() override;

    TEdit Edit1;
    TImage Image1;

    bool Dragging = false;
    int DragStartX = 0;
    int DragStartY = 0;
    int InitialImageTop = 0;  // the upper scroll limit

    void FormCreate();
    // The primary shortcut is key alone; the secondary ones are key with each
    // of the seven modifier combinations.
    static void SetActionShortcuts(TAction& action, uint16_t key);

    // Shows queue entry index resized, or, when it does not load, a blank
    // page with the reason (an exception raised by the loading is shown that
    // way and then passed on). True when the entry is shown either way.
    bool ShowEntry(int index);
    // No page and no path: the queue is empty.
    void ShowNothing();

    // Moves the window's content (path field and image) down by dy pixels.
    void ScrollContent(int dy) { ScrollBy(0, dy); }
    void ScrollClamped(int dy);
    void ScrollToTop();
    void ScrollToBottom();
    void ScrollLineUp() { ScrollClamped(+1); }
    void ScrollLineDown() { ScrollClamped(-1); }

    void aPrevFileExecute(TComponent* Sender);
    void aNextFileExecute(TComponent* Sender);
    void aLineUpExecute(TComponent* Sender);
    void aLineDownExecute(TComponent* Sender);
    void FormMouseWheelDown(TComponent* Sender);
    void FormMouseWheelUp(TComponent* Sender);
    void Image1MouseDown(TComponent* Sender, TMouseButton button, TShiftState shift, int x, int y);
    void Image1MouseMove(TComponent* Sender, TShiftState shift, int x, int y);
    void Image1MouseUp(TComponent* Sender, TMouseButton button, TShiftState shift, int x, int y);

private:
    // Puts picture and the entry's path in the window, sized as designed.
    void ShowPicture(std::unique_ptr<TGraphic> picture, const std::string& path);
    // Moves the current line of every queue column by step.
    void MoveCurrentEntry(int step);

    TQueueBrowser& FMain;
};

}  // namespace corvale
