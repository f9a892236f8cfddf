// The scripted host: plays the desktop and its user for headless tests of the
// window model. It answers dialogs from a script and records what was shown.
// While it lives it is the application's host, on an application object
// without forms or arguments.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/Conversions.h"
#include "platform/Dialogs.h"
#include "platform/Host.h"

namespace corvale::test {

class TScriptedHost : public THost {
public:
    struct TInputBoxCall {
        std::string Title;
        std::string Prompt;
        std::string Preset;
        // With a checked box: what it said of each text typed, in order ("" for none).
        std::vector<std::string> Problems;
    };

    TScriptedHost() : FPrevious(Application().HasHost() ? &Application().Host() : nullptr) {
        Application().Reset();
        Application().SetHost(this);
    }
    ~TScriptedHost() override {
        Application().Reset();
        Application().SetHost(FPrevious);
    }
    TScriptedHost(const TScriptedHost&) = delete;
    TScriptedHost& operator=(const TScriptedHost&) = delete;

    // The user's next input box: type text and press OK, or press Cancel.
    void AnswerInputBox(std::string text) { FInputAnswers.push_back({true, std::move(text)}); }
    void CancelInputBox() { FInputAnswers.push_back({false, {}}); }
    // The user's next open dialog: choose these paths, or press Cancel.
    void AnswerOpenDialog(std::vector<std::string> paths) { FOpenAnswers.push_back(std::move(paths)); }
    void CancelOpenDialog() { FOpenAnswers.push_back(std::nullopt); }
    void SetKey(int vk, bool down) { Keys[vk] = down ? 0x80 : 0; }

    bool InputQuery(const std::string& title, const std::string& prompt, std::string& value) override {
        InputBoxes.push_back({title, prompt, value, {}});
        if (FInputAnswers.empty()) {
            ADD_FAILURE() << "input box \"" << title << "\" shown without a scripted answer";
            return false;
        }
        TAnswer answer = FInputAnswers.front();
        FInputAnswers.pop_front();
        if (answer.Ok) value = answer.Text;
        return answer.Ok;
    }
    // The checked box stays open while a typed text has a problem: each
    // scripted answer is the user's next try, until one passes or Cancel.
    bool CheckedInputQuery(const std::string& title, const std::string& prompt, std::string& value,
                           const TValueCheck& check) override {
        InputBoxes.push_back({title, prompt, value, {}});
        for (;;) {
            if (FInputAnswers.empty()) {
                ADD_FAILURE() << "input box \"" << title << "\" left open without a scripted answer";
                return false;
            }
            TAnswer answer = FInputAnswers.front();
            FInputAnswers.pop_front();
            if (!answer.Ok) return false;
            const std::string problem = check(answer.Text);
            InputBoxes.back().Problems.push_back(problem);
            if (problem.empty()) {
                value = answer.Text;
                return true;
            }
        }
    }
    bool ExecuteOpenDialog(const TOpenDialog& dialog, std::vector<std::string>& chosen) override {
        OpenDialogFilters.push_back(dialog.Filter);
        if (FOpenAnswers.empty()) {
            ADD_FAILURE() << "open dialog shown without a scripted answer";
            return false;
        }
        auto answer = FOpenAnswers.front();
        FOpenAnswers.pop_front();
        if (!answer) return false;
        chosen = *answer;
        return true;
    }
    void ShowMessage(const std::string& text) override { Messages.push_back(text); }
    void ShowError(const std::string& text) override { Errors.push_back(text); }
    void ProcessMessages() override {
        const int call = ProcessMessagesCalls++;
        if (OnProcessMessages) OnProcessMessages(call);
    }
    void RunMessageLoop() override {
        if (OnMessageLoop) OnMessageLoop();
    }
    void QuitMessageLoop() override { LoopQuit = true; }
    TKeyboardState KeyboardState() override { return Keys; }
    int ScreenWidth() override { return Screen[0]; }
    int ScreenHeight() override { return Screen[1]; }
    TFrameMetrics FrameMetrics() override { return Metrics; }
    int TextWidth(const TFont&, const std::string& text) override {
        return PixelsPerChar * static_cast<int>(text.size());
    }
    void Repaint(TControl& control) override {
        Repaints.push_back(&control);
        if (OnRepaint) OnRepaint(control);
    }

    // Every input box shown, in order.
    std::vector<TInputBoxCall> InputBoxes;
    std::vector<std::string> OpenDialogFilters;  // filter of each open dialog shown
    std::vector<std::string> Messages;
    std::vector<std::string> Errors;  // standard error boxes
    std::vector<const TControl*> Repaints;
    int ProcessMessagesCalls = 0;
    // Runs inside each ProcessMessages call, as the messages waiting then would.
    std::function<void(int call)> OnProcessMessages;
    // Runs when a control is drawn at once, as a screen would show it then.
    std::function<void(const TControl&)> OnRepaint;
    // Runs as the message loop; closing the main form ends it.
    std::function<void()> OnMessageLoop;
    bool LoopQuit = false;
    TKeyboardState Keys{};
    int Screen[2] = {1024, 768};
    TFrameMetrics Metrics;
    int PixelsPerChar = 6;  // fixed-pitch text

private:
    struct TAnswer {
        bool Ok;
        std::string Text;
    };
    THost* FPrevious;
    std::deque<TAnswer> FInputAnswers;
    std::deque<std::optional<std::vector<std::string>>> FOpenAnswers;
};

// Acts as a user whose locale writes numbers with separator, for one scope.
class TDecimalSeparatorScope {
public:
    explicit TDecimalSeparatorScope(char separator) : FPrevious(DecimalSeparator()) { SetDecimalSeparator(separator); }
    ~TDecimalSeparatorScope() { SetDecimalSeparator(FPrevious); }
    TDecimalSeparatorScope(const TDecimalSeparatorScope&) = delete;
    TDecimalSeparatorScope& operator=(const TDecimalSeparatorScope&) = delete;

private:
    char FPrevious;
};

}  // namespace corvale::test
