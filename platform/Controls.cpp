/*
 * Holds the state behind the window's controls and reports changes to it. Setters store the new
 * value and then call Changed, which hands the control to the application's host when there is
 * one; several return early on an equal value, so the host hears nothing. The list box keeps text,
 * hint and selection in three parallel vectors that grow, shrink and clear together, so one index
 * check covers them all. User input on a list box updates the selection first and runs the handler
 * afterwards, so the handler sees the new state.
 */
#include "platform/Controls.h"

#include <algorithm>

#include "platform/Application.h"
#include "platform/SysUtils.h"

namespace corvale {

TControl::TControl(TComponent* owner, TWinControl* parent, std::string name) : TComponent(owner), FParent(parent) {
    SetName(std::move(name));
    if (FParent) FParent->FControls.push_back(this);
}

TControl::~TControl() {
    if (FParent) std::erase(FParent->FControls, this);
}

// The four single-value setters end here too, so moving and resizing in one call reports one
// change instead of up to four.
void TControl::SetBounds(int left, int top, int width, int height) {
    if (left == FLeft && top == FTop && width == FWidth && height == FHeight) return;
    FLeft = left, FTop = top, FWidth = width, FHeight = height;
    Changed();
}

void TControl::SetVisible(bool value) {
    if (value == FVisible) return;
    FVisible = value;
    Changed();
}

void TControl::SetEnabled(bool value) {
    if (value == FEnabled) return;
    FEnabled = value;
    Changed();
}

void TControl::SetColor(TColor value) {
    if (value == FColor) return;
    FColor = value;
    Changed();
}

void TControl::Repaint() {
    if (Application().HasHost()) Application().Host().Repaint(*this);
}

void TControl::Changed() {
    if (Application().HasHost()) Application().Host().Changed(*this);
}

void TWinControl::ScrollBy(int dx, int dy) {
    if (dx == 0 && dy == 0) return;
    for (TControl* c : FControls) c->SetBounds(c->Left() + dx, c->Top() + dy, c->Width(), c->Height());
}

void TProgressBar::SetMin(int value) {
    FMin = value;
    // A minimum above the maximum drags the maximum along, because std::clamp needs an ordered
    // range: from 0..100 at 30, SetMin(120) gives 120..120 at 120.
    FMax = std::max(FMax, FMin);
    FPosition = std::clamp(FPosition, FMin, FMax);
    Changed();
}

void TProgressBar::SetMax(int value) {
    FMax = value;
    // The mirror of SetMin: a maximum below the minimum pulls the minimum down before the position
    // is clamped.
    FMin = std::min(FMin, FMax);
    FPosition = std::clamp(FPosition, FMin, FMax);
    Changed();
}

void TProgressBar::SetPosition(int value) {
    value = std::clamp(value, FMin, FMax);
    if (value == FPosition) return;
    FPosition = value;
    Changed();
}

TListBox::TListBox(TComponent* owner, TWinControl* parent, std::string name)
    : TControl(owner, parent, std::move(name)) {
    SetColor(clWindow);
}

void TListBox::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) throw Exception(Format(SListIndexError, index));
}

const std::string& TListBox::Line(int index) const {
    CheckIndex(index);
    return FLines[index];
}

void TListBox::SetLine(int index, std::string text) {
    CheckIndex(index);
    FLines[index] = std::move(text);
    Changed();
}

const std::string& TListBox::LineHint(int index) const {
    CheckIndex(index);
    return FHints[index];
}

void TListBox::SetLineHint(int index, std::string hint) {
    CheckIndex(index);
    if (FHints[index] == hint) return;
    FHints[index] = std::move(hint);
    Changed();
}

void TListBox::Add(std::string text) {
    FLines.push_back(std::move(text));
    FHints.emplace_back();
    FSelected.push_back(false);
    Changed();
}

void TListBox::Delete(int index) {
    CheckIndex(index);
    FLines.erase(FLines.begin() + index);
    FHints.erase(FHints.begin() + index);
    FSelected.erase(FSelected.begin() + index);
    auto follow = [&](int& line) {
        if (index < line) --line;
        line = std::min(line, Count() - 1);
    };
    follow(FItemIndex);
    follow(FAnchor);
    Changed();
}

void TListBox::Clear() {
    FLines.clear();
    FHints.clear();
    FSelected.clear();
    FItemIndex = FAnchor = -1;
    Changed();
}

bool TListBox::Selected(int index) const {
    CheckIndex(index);
    return FSelected[index];
}

void TListBox::SetSelected(int index, bool value) {
    CheckIndex(index);
    FSelected[index] = value;
    // Other lines keep their state, and deselecting a line leaves the current line and the anchor
    // where they were.
    if (value) FItemIndex = FAnchor = index;
    Changed();
}

int TListBox::SelCount() const { return static_cast<int>(std::count(FSelected.begin(), FSelected.end(), true)); }

void TListBox::SetItemIndex(int index) {
    // -1 is let through to mean no current line. The selection and the anchor are not touched.
    if (index != -1) CheckIndex(index);
    FItemIndex = index;
    Changed();
}

void TListBox::SetItemHeight(int value) {
    FItemHeight = value;
    Changed();
}

int TListBox::TextWidth(const std::string& text) const { return Application().Host().TextWidth(FFont, text); }

void TListBox::UserClick(int index, TShiftState shift) {
    SelectAsClicked(index, shift);
    Click();
}

void TListBox::UserSelect(int index, TShiftState shift) {
    SelectAsClicked(index, shift);
    if (OnSelect) OnSelect(this);
}

// The index is checked before anything changes, so a bad one throws with the selection intact and
// no handler run. With MultiSelect off, the modifiers are ignored and the click selects just that
// line.
void TListBox::SelectAsClicked(int index, TShiftState shift) {
    CheckIndex(index);
    if (MultiSelect && ExtendedSelect && (shift & ssShift)) {
        const int anchor = FAnchor < 0 ? index : FAnchor;
        if (!(shift & ssCtrl)) std::fill(FSelected.begin(), FSelected.end(), false);
        for (int i = std::min(anchor, index); i <= std::max(anchor, index); ++i) FSelected[i] = true;
        // The anchor stays put so that later Shift clicks pivot on it: with anchor 2, Shift on 5
        // selects 2..5, then Shift on 1 selects 1..2. Adding Ctrl keeps what was selected outside
        // the range.
        FAnchor = anchor;
    } else if (MultiSelect && (shift & ssCtrl || !ExtendedSelect)) {
        // Without ExtendedSelect a plain click toggles too. The line becomes the anchor even when
        // it has just been switched off.
        FSelected[index] = !FSelected[index];
        FAnchor = index;
    } else {
        std::fill(FSelected.begin(), FSelected.end(), false);
        FSelected[index] = true;
        FAnchor = index;
    }
    FItemIndex = index;
    Changed();
}

void TListBox::Click() {
    if (OnClick) OnClick(this);
}

void TLabel::SetCaption(std::string value) {
    if (value == FCaption) return;
    FCaption = std::move(value);
    Changed();
}

void TEdit::SetText(std::string value) {
    if (value == FText) return;
    FText = std::move(value);
    Changed();
}

void TImage::SetPicture(std::unique_ptr<TGraphic> picture) {
    // Takes ownership and destroys the previous picture, so pointers obtained earlier from
    // Picture() become invalid. Null leaves the image without a picture.
    FPicture = std::move(picture);
    Changed();
}

void TImage::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}

void TImage::MouseMove(TShiftState shift, int x, int y) {
    if (OnMouseMove) OnMouseMove(this, shift, x, y);
}

void TImage::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}

}  // namespace corvale
