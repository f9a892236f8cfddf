#include "formats/WarningBox.h"

#include <utility>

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
    if (ConnectedBox()) ConnectedBox()(text, caption);
}

}  // namespace corvale
