#include "platform/Forms.h"

#include <algorithm>
#include <new>

#include "platform/SysUtils.h"

namespace corvale {

namespace {
TFrameMetrics Metrics() { return Application().HasHost() ? Application().Host().FrameMetrics() : TFrameMetrics{}; }
}  // namespace

TForm::TForm(std::string name) : TWinControl(nullptr, std::move(name)) {
    SetVisible(false);
    Application().RegisterForm(this);
}

TForm::~TForm() { Application().UnregisterForm(this); }

void TForm::SetCaption(std::string value) {
    FCaption = std::move(value);
    Changed();
}

void TForm::SetBounds(int left, int top, int width, int height) {
    const TFrameMetrics m = Metrics();
    TWinControl::SetBounds(left, top, std::max(width, m.MinWidth), std::max(height, m.MinHeight));
}

int TForm::ClientWidth() const { return std::max(0, Width() - Metrics().FrameWidth); }

int TForm::ClientHeight() const { return std::max(0, Height() - Metrics().FrameHeight); }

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
    for (TActionList* list : FActionLists)
        if (list->IsShortCut(shortcut)) return true;
    return false;
}

int DragQueryFileCount(const TDropFiles& drop) { return static_cast<int>(drop.Names.size()); }

std::string DragQueryFile(const TDropFiles& drop, int index, int bufferSize) {
    if (index < 0 || index >= DragQueryFileCount(drop) || bufferSize <= 0) return std::string();
    const std::string& name = drop.Names[index];
    return name.substr(0, std::min<size_t>(name.size(), static_cast<size_t>(bufferSize - 1)));
}

void DragAcceptFiles(TForm& form, bool accept) { form.SetAcceptsDroppedFiles(accept); }

THost& TApplication::Host() const {
    if (!FHost) throw Exception("No host for the window model");
    return *FHost;
}

std::string TApplication::ParamStr(int index) const {
    if (index < 0 || index >= static_cast<int>(FArgs.size())) return std::string();
    return FArgs[index];
}

void TApplication::RegisterForm(TForm* form) {
    if (!FMainForm) FMainForm = form;
}

void TApplication::UnregisterForm(TForm* form) {
    if (FMainForm == form) FMainForm = nullptr;
}

void TApplication::Run() {
    if (!FMainForm) return;
    FMainForm->Show();
    if (!FTerminated) Host().RunMessageLoop();
}

void TApplication::Terminate() {
    FTerminated = true;
    if (FHost) FHost->QuitMessageLoop();
}

void TApplication::ProcessMessages() { Host().ProcessMessages(); }

void TApplication::ShowException(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) {
        Host().ShowError(EOutOfMemory().Message());
        return;
    }
    Host().ShowError(e.what());
}

void TApplication::HandleException() {
    try {
        throw;
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        Host().ShowError("Exception inconnue");
    }
}

bool TApplication::Dispatch(const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (...) {
        HandleException();
        return false;
    }
}

void TApplication::ShowMessage(const std::string& text) { Host().ShowMessage(text); }

TKeyboardState TApplication::KeyboardState() const { return Host().KeyboardState(); }

int TApplication::ScreenWidth() const { return Host().ScreenWidth(); }

int TApplication::ScreenHeight() const { return Host().ScreenHeight(); }

bool TApplication::IsShortCut(TShortCut shortcut) { return FMainForm && FMainForm->IsShortCut(shortcut); }

void TApplication::Reset() {
    FArgs.clear();
    FMainForm = nullptr;
    FTerminated = false;
}

TApplication& Application() {
    static TApplication application;
    return application;
}

}  // namespace corvale
