/*
 * Shows the current queue entry as it will look after resizing, in a window that the user can
 * scroll and page from. The form hooks itself into the queue browser's navigation actions: page
 * keys move the browser's selection and ask it for a new preview, while line keys and dragging
 * scroll the picture. ShowEntry loads and converts an entry, and ShowPicture displays the result
 * or a page with the reason for a failure. The browser must outlive the form, whose destructor
 * unhooks it.
 */
#include "preview/FormPreview.h"

#include <algorithm>
#include <exception>

#include "app/ConvertImage.h"
#include "app/QueueBrowser.h"

namespace corvale {

TForm2::TForm2(TQueueBrowser& main) : TForm("Form2"), Edit1(this, this, "Edit1"), Image1(this, this, "Image1"), FMain(main) {
    SetCaption("Corvale - Preview");
    SetBounds(188, 20, 696, 482);
    Edit1.SetBounds(0, 0, 681, 21);
    Edit1.SetEnabled(false);
    Edit1.ReadOnly = true;
    Image1.SetBounds(-1, 24, 105, 105);
    Image1.OnMouseDown = [this](TComponent* s, TMouseButton b, TShiftState sh, int x, int y) {
        Image1MouseDown(s, b, sh, x, y);
    };
    Image1.OnMouseMove = [this](TComponent* s, TShiftState sh, int x, int y) { Image1MouseMove(s, sh, x, y); };
    Image1.OnMouseUp = [this](TComponent* s, TMouseButton b, TShiftState sh, int x, int y) {
        Image1MouseUp(s, b, sh, x, y);
    };
    // These actions come from the browser, not from this form, so the handlers capturing this must
    // be removed in the destructor.
    const auto [prevFile, nextFile, lineUp, lineDown] = FMain.NavigationActions();
    prevFile->OnExecute = [this](TComponent* s) { aPrevFileExecute(s); };
    nextFile->OnExecute = [this](TComponent* s) { aNextFileExecute(s); };
    lineUp->OnExecute = [this](TComponent* s) { aLineUpExecute(s); };
    lineDown->OnExecute = [this](TComponent* s) { aLineDownExecute(s); };
    FMain.SetPreview(this);
    // Must follow the SetBounds call on Image1, whose top of 24 FormCreate records as the scroll
    // origin.
    FormCreate();
}

TForm2::~TForm2() {
    FMain.SetPreview(nullptr);
    // Left in place, the handlers would call into a destroyed form at the next shortcut.
    for (TAction* action : FMain.NavigationActions()) action->OnExecute = nullptr;
}

void TForm2::FormCreate() {
    const auto [prevFile, nextFile, lineUp, lineDown] = FMain.NavigationActions();
    SetActionShortcuts(*prevFile, VK_PRIOR);
    SetActionShortcuts(*nextFile, VK_NEXT);
    SetActionShortcuts(*lineUp, VK_UP);
    SetActionShortcuts(*lineDown, VK_DOWN);
    Dragging = false;
    InitialImageTop = Image1.Top();
}

void TForm2::SetActionShortcuts(TAction& action, uint16_t key) {
    action.ShortCut = ShortCut(key, 0);
    action.SecondaryShortCuts.clear();
    // With the plain key above, these seven cover each combination of Ctrl, Shift and Alt, so the
    // key works whichever of them are held. Clearing the list first keeps a repeated call from
    // adding duplicates.
    for (TShiftState shift : {TShiftState(ssCtrl), TShiftState(ssShift), TShiftState(ssAlt), TShiftState(ssShift | ssCtrl),
                              TShiftState(ssAlt | ssCtrl), TShiftState(ssShift | ssAlt),
                              TShiftState(ssShift | ssAlt | ssCtrl)})
        action.SecondaryShortCuts.push_back(ShortCut(key, shift));
}

bool TForm2::ShowEntry(int index) {
    std::unique_ptr<TBitmap> loaded;
    std::string reason;
    bool ok;
    try {
        ok = FMain.LoadQueueEntry(index, loaded, &reason);
    } catch (const std::exception& e) {
        // The error is shown in place of the picture, then passed on for the caller to handle.
        ShowPicture(std::make_unique<TBlankPage>(e.what()), FMain.Queue()[index].Path);
        throw;
    }
    if (!ok) {
        // A refusal without an exception counts as shown: the reason becomes the page and the
        // result is true.
        ShowPicture(std::make_unique<TBlankPage>(reason), FMain.Queue()[index].Path);
        return true;
    }
    // The resized image, before palette reduction and encoding.
    std::unique_ptr<TBitmap> converted = ConvertImage(FMain.Settings(), *loaded, TResampleSource::Unchanged);
    // The source bitmap is no longer needed and is released before the window takes the converted
    // one.
    loaded.reset();
    ShowPicture(std::make_unique<TBitmapGraphic>(std::move(converted)), FMain.Queue()[index].Path);
    return true;
}

void TForm2::ShowPicture(std::unique_ptr<TGraphic> picture, const std::string& path) {
    // The size is read first because the move below leaves picture null.
    const int width = picture->Width(), height = picture->Height();
    Image1.SetPicture(std::move(picture));
    Image1.SetWidth(width);
    Image1.SetHeight(height);
    Image1.Repaint();
    Edit1.SetText(path);
    // Scrolling back comes before sizing, since the height limit depends on Image1.Top(). With a
    // screen height of 1080, a form top of 20 and an image top of 24, the limit is 1021, so the
    // window gets at most 1031; a picture 300 high gives 310.
    ScrollToTop();
    SetHeight(std::min(Application().ScreenHeight() - Top() - Image1.Top() - 15, height) + 10);
    SetWidth(std::min(Application().ScreenWidth() - Left() - Image1.Left() - 10, width) + 25);
    Show();
}

void TForm2::ShowNothing() {
    Image1.SetPicture(nullptr);
    Edit1.SetText(std::string());
}

void TForm2::ScrollToTop() { ScrollContent(InitialImageTop - Image1.Top()); }

void TForm2::ScrollToBottom() {
    // Leaves the picture's lower edge just inside the client area. With an origin and top of 24, a
    // client height of 400 and a picture height of 1000, the shift is -625: the top moves to -601
    // and the bottom to 399.
    ScrollContent(ClientHeight() + InitialImageTop - Image1.Top() - Image1.Height() - 25);
}

void TForm2::ScrollClamped(int dy) {
    // For that same picture at the top, dy = -700 would put the bottom at 324, so it goes to the
    // bottom position; dy = 50 would put the top at 74, so it returns to 24; dy = -100 passes
    // unchanged.
    if (Image1.Top() + Image1.Height() + dy < ClientHeight())
        ScrollToBottom();
    else if (Image1.Top() + dy > InitialImageTop)
        ScrollToTop();
    else
        ScrollContent(dy);
}

void TForm2::aLineUpExecute(TComponent*) {
    for (int i = 0; i < 16; ++i) ScrollLineUp();
}

void TForm2::aLineDownExecute(TComponent*) {
    for (int i = 0; i < 16; ++i) ScrollLineDown();
}

void TForm2::MoveCurrentEntry(int step) {
    TQueueSelection& selection = FMain.Selection();
    const int index = selection.Current();
    const int next = index + step;
    // With no current entry, index is -1 and a step of +1 gives 0, which would pass the range test
    // alone; hence the check on index. At either end of the queue the selection stays, but the
    // preview is still requested again.
    if (index >= 0 && next >= 0 && next < FMain.Queue().Count()) selection.Select(next);
    FMain.PreviewCurrent();
}

void TForm2::aPrevFileExecute(TComponent*) { MoveCurrentEntry(-1); }

void TForm2::aNextFileExecute(TComponent*) { MoveCurrentEntry(+1); }

// The wheel changes files instead of scrolling, sharing the handlers of the page keys.
void TForm2::FormMouseWheelDown(TComponent* Sender) { aNextFileExecute(Sender); }

void TForm2::FormMouseWheelUp(TComponent* Sender) { aPrevFileExecute(Sender); }

void TForm2::Image1MouseDown(TComponent*, TMouseButton button, TShiftState, int x, int y) {
    if (button != TMouseButton::mbLeft) return;
    Dragging = true;
    DragStartX = x;
    DragStartY = y;
}

void TForm2::Image1MouseMove(TComponent*, TShiftState, int, int y) {
    // The shift is measured from the point where the button went down, not from the previous move,
    // as DragStartY stays fixed during a drag.
    if (Dragging) ScrollClamped(y - DragStartY);
}

void TForm2::Image1MouseUp(TComponent*, TMouseButton button, TShiftState, int, int) {
    if (button == TMouseButton::mbLeft) Dragging = false;
}

}  // namespace corvale
