#include "cli/ConsoleHost.h"

#include "platform/Controls.h"
#include "cli/Messages.h"

namespace corvale {

bool TConsoleHost::InputQuery(const std::string&, const std::string&, std::string&) { return false; }

bool TConsoleHost::ExecuteOpenDialog(const TOpenDialog&, std::vector<std::string>&) { return false; }

void TConsoleHost::ShowMessage(const std::string& text) {
    ClearProgress();
    FOut << text << '\n' << std::flush;
}

// Warnings are not results: they go to standard error beside the errors.
void TConsoleHost::ShowWarning(const std::string& text, const std::string& caption) {
    ClearProgress();
    FErr << caption << ": " << text << '\n' << std::flush;
}

void TConsoleHost::ShowError(const std::string& text) {
    ++FErrors;
    Report(PlainFailure(text));
}

void TConsoleHost::ShowFileError(const std::string& text, const std::string& fileName, int systemError) {
    ++FErrors;
    Report(PlainFailure(text, fileName, systemError));
}

void TConsoleHost::Report(const std::string& text) {
    ClearProgress();
    FErr << "corvale-cli: " << text << '\n' << std::flush;
}

int TConsoleHost::TextWidth(const TFont& font, const std::string& text) {
    const int height = font.Height < 0 ? -font.Height : font.Height;
    return static_cast<int>(text.size()) * (height * 2 / 3 + 1);
}

void TConsoleHost::Changed(TControl& control) {
    auto* bar = dynamic_cast<TProgressBar*>(&control);
    if (!FProgress || !bar) return;
    if (bar->Position() == bar->Min()) {
        ClearProgress();
        return;
    }
    FErr << "\rConverting: " << bar->Position() - bar->Min() << " of " << bar->Max() - bar->Min() << std::flush;
    FProgressShown = true;
}

void TConsoleHost::ClearProgress() {
    if (!FProgressShown) return;
    FErr << "\r\033[K" << std::flush;
    FProgressShown = false;
}

}  // namespace corvale
