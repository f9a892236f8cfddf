// The scripted host: plays the desktop and its user for headless tests of the
// window model. It answers dialogs from a script and records what was shown.
// While it lives it is the application's host.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/Conversions.h"
#include "platform/Host.h"

namespace corvale::test {

class TScriptedHost : public THost {
public:
    struct TInputBoxCall {
        std::string Title;
        std::string Prompt;
        std::string Preset;
    };

    TScriptedHost() : FPrevious(Application().HasHost() ? &Application().Host() : nullptr) {
        Application().SetHost(this);
    }
    ~TScriptedHost() override { Application().SetHost(FPrevious); }
    TScriptedHost(const TScriptedHost&) = delete;
    TScriptedHost& operator=(const TScriptedHost&) = delete;

    // The user's next input box: type text and press OK, or press Cancel.
    void AnswerInputBox(std::string text) { FInputAnswers.push_back({true, std::move(text)}); }
    void CancelInputBox() { FInputAnswers.push_back({false, {}}); }

    bool InputQuery(const std::string& title, const std::string& prompt, std::string& value) override {
        InputBoxes.push_back({title, prompt, value});
        if (FInputAnswers.empty()) {
            ADD_FAILURE() << "input box \"" << title << "\" shown without a scripted answer";
            return false;
        }
        TAnswer answer = FInputAnswers.front();
        FInputAnswers.pop_front();
        if (answer.Ok) value = answer.Text;
        return answer.Ok;
    }

    // Every input box shown, in order.
    std::vector<TInputBoxCall> InputBoxes;

private:
    struct TAnswer {
        bool Ok;
        std::string Text;
    };
    THost* FPrevious;
    std::deque<TAnswer> FInputAnswers;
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
