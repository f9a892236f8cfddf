// The application object: the one process-wide object, through which the
// model reaches the desktop host the front end attached. It runs the message
// loop, lets pending messages run, shows the standard error box and answers
// for the screen and the keyboard.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/Host.h"

namespace corvale {

class TForm;
using TShortCut = uint16_t;

class TApplication {
public:
    // The attached host; raises EAssertionFailed when none is attached, which
    // is a front end's mistake.
    THost& Host() const;
    bool HasHost() const { return FHost != nullptr; }
    // Attaches host (nullptr detaches); the front end keeps ownership and
    // detaches before destroying it.
    void SetHost(THost* host) { FHost = host; }

    // Arguments as given to the program; index 0 is the program itself.
    void SetCommandLine(std::vector<std::string> args) { FArgs = std::move(args); }
    int ParamCount() const { return FArgs.empty() ? 0 : static_cast<int>(FArgs.size()) - 1; }
    std::string ParamStr(int index) const;

    TForm* MainForm() const { return FMainForm; }
    // The first form created becomes the main form.
    void RegisterForm(TForm* form);
    void UnregisterForm(TForm* form);

    // Shows the main form and runs the message loop until it closes.
    void Run();
    void Terminate();
    bool Terminated() const { return FTerminated; }
    // Lets the window messages waiting now run.
    void ProcessMessages();

    // The standard error box, with the exception's message.
    void ShowException(const std::exception& e);
    // Reports the exception being handled (call it inside a catch block).
    void HandleException();
    // Runs an event handler as the message loop does: an exception it raises
    // is shown in the standard error box. False when that happened.
    bool Dispatch(const std::function<void()>& handler);
    void ShowMessage(const std::string& text);

    TKeyboardState KeyboardState() const;
    int ScreenWidth() const;
    int ScreenHeight() const;
    // Main-form shortcuts work whichever window of the program is active.
    bool IsShortCut(TShortCut shortcut);

    // Starts afresh: no forms, no arguments, not terminated. The host stays.
    void Reset();

private:
    THost* FHost = nullptr;
    std::vector<std::string> FArgs;
    TForm* FMainForm = nullptr;
    bool FTerminated = false;
};

TApplication& Application();

}  // namespace corvale
