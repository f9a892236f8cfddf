// The host of the command-line front end: messages to standard output, the
// error box to standard error, no dialogs, no screen.
#pragma once

#include <ostream>

#include "platform/Host.h"

namespace corvale {

class TConsoleHost : public THost {
public:
    // progress: draw the progress bar as a line on err (a terminal).
    TConsoleHost(std::ostream& out, std::ostream& err, bool progress) : FOut(out), FErr(err), FProgress(progress) {}

    // How many error boxes were shown.
    int ErrorCount() const { return FErrors; }
    // A line of the front end's own on standard error, "corvale-cli: " first.
    void Report(const std::string& text);

    // No user to ask: every input box is cancelled.
    bool InputQuery(const std::string& title, const std::string& prompt, std::string& value) override;
    bool ExecuteOpenDialog(const TOpenDialog& dialog, std::vector<std::string>& chosen) override;
    void ShowMessage(const std::string& text) override;
    void ShowWarning(const std::string& text, const std::string& caption) override;
    void ShowError(const std::string& text) override;
    // "corvale-cli: FILE: TEXT (the system's explanation)".
    void ShowFileError(const std::string& text, const std::string& fileName, int systemError) override;
    void ProcessMessages() override {}
    void RunMessageLoop() override {}
    void QuitMessageLoop() override {}
    TKeyboardState KeyboardState() override { return {}; }
    int ScreenWidth() override { return 1024; }
    int ScreenHeight() override { return 768; }
    // A fixed pitch stands in for the list boxes' font.
    int TextWidth(const TFont& font, const std::string& text) override;
    void Changed(TControl& control) override;

private:
    void ClearProgress();

    std::ostream& FOut;
    std::ostream& FErr;
    bool FProgress;
    bool FProgressShown = false;
    int FErrors = 0;
};

}  // namespace corvale
