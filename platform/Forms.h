// Top-level windows, the application object and the shell's dropped files.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/Actions.h"
#include "platform/Controls.h"
#include "platform/WindowHost.h"

namespace corvale {

// A top-level window. Its size includes the frame; the client area is what
// lies inside it.
class TForm : public TWinControl {
public:
    explicit TForm(std::string name);
    ~TForm() override;

    const std::string& Caption() const { return FCaption; }
    void SetCaption(std::string value);

    // The window keeps at least the platform's minimum size.
    void SetBounds(int left, int top, int width, int height) override;
    int ClientWidth() const;
    int ClientHeight() const;

    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Closes the window; closing the main form ends the application.
    virtual void Close();

    // The window became the active window; hosts call it.
    void Activate();
    TNotifyEvent OnActivate;

    // Whether files dropped from the desktop reach OnDropFiles.
    bool AcceptsDroppedFiles() const { return FAcceptsFiles; }
    void SetAcceptsDroppedFiles(bool value);

    // Action lists whose shortcuts this form answers.
    void AddActionList(TActionList* list) { FActionLists.push_back(list); }
    // Executes the enabled action that has shortcut; false when none has.
    bool IsShortCut(TShortCut shortcut);

private:
    std::string FCaption;
    bool FAcceptsFiles = false;
    std::vector<TActionList*> FActionLists;
};

// The names of files dropped onto a window, as the shell hands them over.
struct TDropFiles {
    std::vector<std::string> Names;
};

// Number of names of a drop.
int DragQueryFileCount(const TDropFiles& drop);
// Name index copied into a buffer of bufferSize characters: at most
// bufferSize - 1 characters of it.
std::string DragQueryFile(const TDropFiles& drop, int index, int bufferSize);
// Registers or unregisters form as a target for dropped files.
void DragAcceptFiles(TForm& form, bool accept);

class TApplication {
public:
    THost& Host() const;
    bool HasHost() const { return FHost != nullptr; }
    // The host is not owned; it must outlive its use.
    void SetHost(THost* host) { FHost = host; }

    // Arguments as given to the program; index 0 is the program itself.
    void SetCommandLine(std::vector<std::string> args) { FArgs = std::move(args); }
    int ParamCount() const { return FArgs.empty() ? 0 : static_cast<int>(FArgs.size()) - 1; }
    std::string ParamStr(int index) const;

    TForm* MainForm() const { return FMainForm; }
    // The first form registered becomes the main form.
    void RegisterForm(TForm* form);
    void UnregisterForm(TForm* form);

    // Runs the message loop until the main form closes.
    void Run();
    void Terminate();
    bool Terminated() const { return FTerminated; }
    // Lets the window messages waiting now run.
    void ProcessMessages();

    // The standard error box, with the exception's message.
    void ShowException(const std::exception& e);
    // Reports the exception being handled (call it inside a catch block).
    void HandleException();
    // Runs an event handler; an exception it raises is reported in the
    // standard error box. Returns false when that happened.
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

// The one application object.
TApplication& Application();

}  // namespace corvale
