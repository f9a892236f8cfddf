/*
 * Keeps a window's bounds, caption and shortcuts, and answers queries about dropped files. A form
 * registers with the application on construction and unregisters on destruction. Its size rules
 * use frame metrics fetched anew on each call.
 */
#include "platform/Forms.h"

#include <algorithm>
#include <new>

#include "platform/SysUtils.h"

namespace corvale {

namespace {
// Without a host the struct's defaults apply: SetBounds raises a width of 50 to 120, and
// ClientWidth then gives 120 - 8 = 112.
TFrameMetrics Metrics(const TForm& form) {
    return Application().HasHost() ? Application().Host().FrameMetrics(form) : TFrameMetrics{};
}
}  // namespace

TForm::TForm(std::string name) : TWinControl(nullptr, nullptr, std::move(name)) {
    SetVisible(false);
    Application().RegisterForm(this);
}

TForm::~TForm() { Application().UnregisterForm(this); }

void TForm::SetCaption(std::string value) {
    FCaption = std::move(value);
    Changed();
}

void TForm::SetBounds(int left, int top, int width, int height) {
    const TFrameMetrics m = Metrics(*this);
    TWinControl::SetBounds(left, top, std::max(width, m.MinWidth), std::max(height, m.MinHeight));
}

int TForm::ClientWidth() const { return std::max(0, Width() - Metrics(*this).FrameWidth); }

int TForm::ClientHeight() const { return std::max(0, Height() - Metrics(*this).FrameHeight); }

void TForm::Close() {
    Hide();
    if (Application().MainForm() == this) Application().Terminate();
}

void TForm::Activate() {
    if (OnActivate) OnActivate(this);
}

void TForm::SetAcceptsDroppedFiles(bool value) {
    FAcceptsFiles = value;
    Changed();
}

bool TForm::IsShortCut(TShortCut shortcut) {
    // Lists are tried in the order they were added, and the first that answers ends the search.
    // The form does not own them.
    for (TActionList* list : FActionLists)
        if (list->IsShortCut(shortcut)) return true;
    return false;
}

int DragQueryFileCount(const TDropFiles& drop) { return static_cast<int>(drop.Names.size()); }

std::string DragQueryFile(const TDropFiles& drop, int index, int bufferSize) {
    // A bufferSize of 0 must stop here, since -1 cast to size_t would lift the limit. A size of 5
    // cuts "abcdef" to "abcd".
    if (index < 0 || index >= DragQueryFileCount(drop) || bufferSize <= 0) return std::string();
    const std::string& name = drop.Names[index];
    return name.substr(0, std::min<size_t>(name.size(), static_cast<size_t>(bufferSize - 1)));
}

void DragAcceptFiles(TForm& form, bool accept) { form.SetAcceptsDroppedFiles(accept); }

}  // namespace corvale
