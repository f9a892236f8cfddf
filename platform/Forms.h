// Top-level windows and the files the shell drops onto them.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/Actions.h"
#include "platform/Controls.h"
#include "platform/Application.h"
#include "platform/Host.h"

namespace corvale {

// A top-level window. Its size includes the frame; the client area is what
// lies inside it.
class TForm : public TWinControl {
public:
    // The first form created is the application's main form.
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

}  // namespace corvale
