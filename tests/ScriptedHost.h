// A host for the window model that answers dialogs from a script and records
// what the program showed. Constructing one installs it as the application's
// host on a fresh application object; destroying it removes it.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Forms.h"
#include "platform/WindowHost.h"

namespace corvale::test {

class ScriptedHost : public THost {
public:
    ScriptedHost() {
        Application().Reset();
        Application().SetHost(this);
    }
    ~ScriptedHost() override {
        Application().Reset();
        Application().SetHost(nullptr);
    }

    // Answers of the input box, in order; nullopt is Cancel.
    std::deque<std::optional<std::string>> InputAnswers;
    // Answers of the open dialog, in order; nullopt is Cancel.
    std::deque<std::optional<std::vector<std::string>>> OpenAnswers;
    std::vector<std::string> OpenFilters;  // filter of each dialog shown
    std::vector<std::string> Messages;
    std::vector<std::string> Errors;
    std::vector<const TControl*> Repaints;
    int ProcessMessagesCalls = 0;
    // Runs inside each ProcessMessages call, as messages waiting then would.
    std::function<void(int call)> OnProcessMessages;
    TKeyboardState Keys{};
    int Screen[2] = {1024, 768};
    TFrameMetrics Metrics;
    // Fixed-pitch text: this many pixels per byte.
    int PixelsPerChar = 6;
    bool LoopQuit = false;
    std::function<void()> OnMessageLoop;

    void SetKey(int vk, bool down) { Keys[vk] = down ? 0x80 : 0; }

    std::string InputBox(const std::string&, const std::string&, const std::string& value) override {
        if (InputAnswers.empty()) throw std::logic_error("unexpected input box");
        auto answer = InputAnswers.front();
        InputAnswers.pop_front();
        return answer ? *answer : value;
    }
    bool ExecuteOpenDialog(const TOpenDialog& dialog, std::vector<std::string>& chosen) override {
        OpenFilters.push_back(dialog.Filter);
        if (OpenAnswers.empty()) throw std::logic_error("unexpected open dialog");
        auto answer = OpenAnswers.front();
        OpenAnswers.pop_front();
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
    void Repaint(TControl& control) override { Repaints.push_back(&control); }
};

}  // namespace corvale::test
