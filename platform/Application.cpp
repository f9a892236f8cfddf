/*
 * Forwards the program's requests to the attached desktop host and keeps the main form and the
 * termination flag that steer Run. Exceptions from event handlers pass from Dispatch through
 * HandleException to ShowException, which picks the kind of error box. Calls that need the host go
 * through Host(), which raises when none is attached.
 */
#include "platform/Application.h"

#include <new>

#include "platform/Forms.h"
#include "platform/SysUtils.h"

namespace corvale {

THost& TApplication::Host() const {
    Assert(FHost != nullptr, "No desktop host is attached to the application", "Application", __LINE__);
    return *FHost;
}

std::string TApplication::ParamStr(int index) const {
    if (index < 0 || index >= static_cast<int>(FArgs.size())) return std::string();
    return FArgs[index];
}

void TApplication::RegisterForm(TForm* form) {
    // Later forms change nothing while a main form is registered; once it unregisters, the next
    // form to register takes its place.
    if (!FMainForm) FMainForm = form;
}

void TApplication::UnregisterForm(TForm* form) {
    if (FMainForm == form) FMainForm = nullptr;
}

void TApplication::Run() {
    if (!FMainForm) return;
    FMainForm->Show();
    // Code run by Show may already have called Terminate; the loop is then never entered.
    if (!FTerminated) Host().RunMessageLoop();
}

void TApplication::Terminate() {
    FTerminated = true;
    // Tests FHost directly, since Host() would raise; without a host, only the flag is set.
    if (FHost) FHost->QuitMessageLoop();
}

void TApplication::ProcessMessages() { Host().ProcessMessages(); }

void TApplication::ShowException(const std::exception& e) {
    // The text of bad_alloc's what() depends on the standard library, so the program's own message
    // is shown instead.
    if (dynamic_cast<const std::bad_alloc*>(&e)) {
        Host().ShowError(EOutOfMemory().Message());
        return;
    }
    // Only an exception that names a file gets the file error box, with its system error code; the
    // others fall through to what().
    if (const auto* failure = dynamic_cast<const Exception*>(&e); failure && !failure->FileName().empty()) {
        Host().ShowFileError(failure->Message(), failure->FileName(), failure->SystemError());
        return;
    }
    Host().ShowError(e.what());
}

void TApplication::HandleException() {
    try {
        // Rethrows the current exception to recover its type. With none being handled, this would
        // end the process through std::terminate.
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
    // Built on the first call, so other static initialisers can use it whatever their order.
    static TApplication application;
    return application;
}

}  // namespace corvale
