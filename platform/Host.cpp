/*
 * Builds two input helpers on the host's InputQuery, both of which keep the caller's original text
 * on Cancel.
 */
#include "platform/Host.h"

namespace corvale {

bool THost::CheckedInputQuery(const std::string& title, const std::string& prompt, std::string& value,
                              const TValueCheck& check) {
    // Edits go to a copy, because a rejected text may already be in it when the user cancels a
    // later round.
    std::string text = value;
    std::string shown = prompt;
    for (;;) {
        if (!InputQuery(title, shown, text)) return false;
        const std::string problem = check ? check(text) : std::string();
        if (problem.empty()) break;
        // Starts from prompt again so that earlier problems do not pile up.
        shown = prompt + "\n" + problem;
    }
    value = text;
    return true;
}

std::string InputBox(THost& host, const std::string& title, const std::string& prompt, const std::string& preset) {
    std::string value = preset;
    if (!host.InputQuery(title, prompt, value)) return preset;
    return value;
}

}  // namespace corvale
