#include "formats/WarningBox.h"

#include <utility>

#include "platform/Application.h"

namespace corvale {
namespace {

TWarningBox& ConnectedBox() {
    static TWarningBox box;
    return box;
}

}  // namespace

TWarningBox SetWarningBox(TWarningBox box) {
    return std::exchange(ConnectedBox(), std::move(box));
}

void ShowWarningBox(const std::string& text, const std::string& caption) {
    if (ConnectedBox())
        ConnectedBox()(text, caption);
    else if (Application().HasHost())
        Application().Host().ShowWarning(text, caption);
}

}  // namespace corvale
