// The host's warning message box, as the decoders reach it while a file
// loads. The application connects its host here; until it does, warnings
// are not shown.
#pragma once

#include <functional>
#include <string>

namespace corvale {

// Shows a message box with a warning icon: text, caption.
using TWarningBox = std::function<void(const std::string& text, const std::string& caption)>;

// Connects the box; answers the one connected before.
TWarningBox SetWarningBox(TWarningBox box);
// Shows text under caption in the connected box, if any.
void ShowWarningBox(const std::string& text, const std::string& caption);

}  // namespace corvale
