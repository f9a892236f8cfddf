// Controls of the window model: plain objects holding what a desktop widget
// holds (position, size, lines, selection, picture ...). Every change is
// reported to the application's host, which mirrors it on screen when there is
// a screen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Components.h"

namespace corvale {

class TWinControl;

// Key and button modifiers of input events.
enum TShiftFlag : unsigned { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32 };
using TShiftState = unsigned;

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// Colours as 0x00BBGGRR; the system colours the design names get their own values.
using TColor = uint32_t;
constexpr TColor clWindow = 0x00FFFFFF;
constexpr TColor clBtnFace = 0x00F0F0F0;
constexpr TColor cl3DLight = 0x00E3E3E3;

struct TFont {
    std::string Name = "MS Sans Serif";
    int Height = -9;  // negative: character height in pixels without leading
};

class TControl : public TComponent {
public:
    // Registers with owner for lookup by name and with parent for layout.
    TControl(TComponent* owner, TWinControl* parent, std::string name);
    ~TControl() override;

    TWinControl* Parent() const { return FParent; }

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int value) { SetBounds(value, FTop, FWidth, FHeight); }
    void SetTop(int value) { SetBounds(FLeft, value, FWidth, FHeight); }
    void SetWidth(int value) { SetBounds(FLeft, FTop, value, FHeight); }
    void SetHeight(int value) { SetBounds(FLeft, FTop, FWidth, value); }
    virtual void SetBounds(int left, int top, int width, int height);

    bool Visible() const { return FVisible; }
    void SetVisible(bool value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    TColor Color() const { return FColor; }
    void SetColor(TColor value);

    // Draws the control again at once.
    void Repaint();

protected:
    // Tells the host that the control's state changed.
    void Changed();

private:
    TWinControl* FParent;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    bool FVisible = true;
    bool FEnabled = true;
    TColor FColor = clBtnFace;
};

// A control that holds other controls.
class TWinControl : public TControl {
public:
    using TControl::TControl;

    const std::vector<TControl*>& Controls() const { return FControls; }
    // Moves every child control by dx, dy: the content scrolls, the window stays.
    void ScrollBy(int dx, int dy);

private:
    friend class TControl;
    std::vector<TControl*> FControls;
};

class TScrollBox : public TWinControl {
public:
    using TWinControl::TWinControl;
};

class TProgressBar : public TControl {
public:
    using TControl::TControl;

    int Min() const { return FMin; }
    int Max() const { return FMax; }
    int Position() const { return FPosition; }
    void SetMin(int value);
    void SetMax(int value);
    // Kept within Min .. Max.
    void SetPosition(int value);
    void StepBy(int delta) { SetPosition(FPosition + delta); }

private:
    int FMin = 0, FMax = 100, FPosition = 0;
};

// A list of text lines with a selection state per line and a current line
// (the one with the focus). Extended multiple selection: a plain click selects
// one line, Ctrl toggles one, Shift selects the range from the anchor.
class TListBox : public TControl {
public:
    TListBox(TComponent* owner, TWinControl* parent, std::string name);

    int Count() const { return static_cast<int>(FLines.size()); }
    const std::string& Line(int index) const;
    const std::vector<std::string>& Lines() const { return FLines; }
    void SetLine(int index, std::string text);
    // A line's tooltip; empty for none. Lines added start without one.
    const std::string& LineHint(int index) const;
    const std::vector<std::string>& LineHints() const { return FHints; }
    void SetLineHint(int index, std::string hint);
    void Add(std::string text);
    void Delete(int index);
    void Clear();

    bool Selected(int index) const;
    // Selecting a line also makes it the current line.
    void SetSelected(int index, bool value);
    int SelCount() const;

    // The current line, -1 when there is none.
    int ItemIndex() const { return FItemIndex; }
    void SetItemIndex(int index);

    int ItemHeight() const { return FItemHeight; }
    void SetItemHeight(int value);
    TFont& Font() { return FFont; }
    const TFont& Font() const { return FFont; }
    bool MultiSelect = true;
    bool ExtendedSelect = true;

    // Width of text drawn in this list box's font.
    int TextWidth(const std::string& text) const;

    // The popup menu shown on a right click; nullptr for none.
    TComponent* PopupMenu = nullptr;
    TNotifyEvent OnClick;

    // What a user's click on line index does to the selection, then the click
    // event; hosts and tests call it.
    void UserClick(int index, TShiftState shift);
    void Click();
    // The keyboard's way: the selection changes as for a click, then
    // OnSelect runs instead of the click event.
    void UserSelect(int index, TShiftState shift);
    TNotifyEvent OnSelect;

private:
    void CheckIndex(int index) const;
    void SelectAsClicked(int index, TShiftState shift);
    std::vector<std::string> FLines;
    std::vector<std::string> FHints;
    std::vector<bool> FSelected;
    int FItemIndex = -1;
    int FAnchor = -1;
    int FItemHeight = 13;
    TFont FFont;
};

class TEdit : public TControl {
public:
    using TControl::TControl;

    const std::string& Text() const { return FText; }
    void SetText(std::string value);
    bool ReadOnly = false;

private:
    std::string FText;
};

// A line of text.
class TLabel : public TControl {
public:
    using TControl::TControl;

    const std::string& Caption() const { return FCaption; }
    void SetCaption(std::string value);

private:
    std::string FCaption;
};

// Anything an image control can show.
class TGraphic {
public:
    virtual ~TGraphic() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
};

using TMouseEvent = std::function<void(TComponent* Sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(TComponent* Sender, TShiftState shift, int x, int y)>;

// Shows a picture at its natural size from its top-left corner.
class TImage : public TControl {
public:
    using TControl::TControl;

    const TGraphic* Picture() const { return FPicture.get(); }
    void SetPicture(std::unique_ptr<TGraphic> picture);

    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;

    // Pointer events in the image's own coordinates; hosts and tests call them.
    void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
    void MouseMove(TShiftState shift, int x, int y);
    void MouseUp(TMouseButton button, TShiftState shift, int x, int y);

private:
    std::unique_ptr<TGraphic> FPicture;
};

}  // namespace corvale
