#include "cli/ConsoleHost.h"

#include <exception>

#include "cli/Messages.h"
#include "platform/Controls.h"
#include "platform/Failure.h"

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

namespace {

// The error box shows the exception being handled: its words come from the
// failure it is, never from its text. A box shown for no exception says its
// text as it is.
std::string ErrorWords(const std::string& text, const std::string& fileName, int systemError) {
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            return PlainFailure(FailureOf(e));
        } catch (...) {
        }
    }
    TFailure failure = FailureOf(TFailureKind::Other, text, fileName);
    failure.Errno = systemError;
    return PlainFailure(failure);
}

}  // namespace

void TConsoleHost::ShowError(const std::string& text) {
    ++FErrors;
    Report(ErrorWords(text, std::string(), 0));
}

void TConsoleHost::ShowFileError(const std::string& text, const std::string& fileName, int systemError) {
    ++FErrors;
    Report(ErrorWords(text, fileName, systemError));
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
