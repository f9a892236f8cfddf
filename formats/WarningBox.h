// The warning message box, as the decoders reach it while a file loads: the
// application host's box, unless another box is connected here (tests do).
#pragma once

#include <functional>
#include <string>

namespace corvale {

// Shows a message box with a warning icon: text, caption.
using TWarningBox = std::function<void(const std::string& text, const std::string& caption)>;

// Connects the box; answers the one connected before.
TWarningBox SetWarningBox(TWarningBox box);
// Shows text under caption in the calling thread's box when it has one, else
// in the connected box, else in the host's when the application has one.
void ShowWarningBox(const std::string& text, const std::string& caption);

// Gives the calling thread its own box while the scope lives: a thread that
// loads images away from the host's thread collects its warnings, and the
// host's thread shows them in their turn.
class TThreadWarningBox {
public:
    explicit TThreadWarningBox(TWarningBox box);
    ~TThreadWarningBox();
    TThreadWarningBox(const TThreadWarningBox&) = delete;
    TThreadWarningBox& operator=(const TThreadWarningBox&) = delete;

private:
    TWarningBox FBox;
    TWarningBox* FSaved;
};

}  // namespace corvale
