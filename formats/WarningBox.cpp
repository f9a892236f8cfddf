/*
 * Routes a warning to the first box available: the calling thread's own, then the connected one,
 * then the host's. With none of them the warning is dropped.
 */
#include "formats/WarningBox.h"

#include <utility>

#include "platform/Application.h"

namespace corvale {
namespace {

TWarningBox& ConnectedBox() {
    static TWarningBox box;
    return box;
}

thread_local TWarningBox* tThreadBox = nullptr;

}  // namespace

TWarningBox SetWarningBox(TWarningBox box) {
    return std::exchange(ConnectedBox(), std::move(box));
}

void ShowWarningBox(const std::string& text, const std::string& caption) {
    if (tThreadBox)
        (*tThreadBox)(text, caption);
    else if (ConnectedBox())
        ConnectedBox()(text, caption);
    else if (Application().HasHost())
        Application().Host().ShowWarning(text, caption);
}

TThreadWarningBox::TThreadWarningBox(TWarningBox box) : FBox(std::move(box)), FSaved(tThreadBox) {
    tThreadBox = &FBox;
}

// Puts back the pointer saved at construction, so nested scopes on one thread must end in reverse
// order.
TThreadWarningBox::~TThreadWarningBox() { tThreadBox = FSaved; }

}  // namespace corvale
