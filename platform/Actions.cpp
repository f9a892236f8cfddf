/*
 * Packs a key and its modifiers into one integer, so that matching a shortcut is a plain
 * comparison, and runs the handler of the action that matches.
 */
#include "platform/Actions.h"

#include <algorithm>


namespace corvale {

TShortCut ShortCut(uint16_t key, TShiftState shift) {
    TShortCut result = key & 0xFF;
    if (shift & ssShift) result |= scShift;
    if (shift & ssCtrl) result |= scCtrl;
    if (shift & ssAlt) result |= scAlt;
    return result;
}

void TAction::SetEnabled(bool value) { FEnabled = value; }

bool TAction::HasShortCut(TShortCut shortcut) const {
    // Zero is what an action without a shortcut holds; unchecked, it would match all of those.
    if (shortcut == 0) return false;
    return ShortCut == shortcut ||
           std::find(SecondaryShortCuts.begin(), SecondaryShortCuts.end(), shortcut) != SecondaryShortCuts.end();
}

bool TAction::Execute() {
    if (!FEnabled || !OnExecute) return false;
    OnExecute(this);
    return true;
}

bool TActionList::IsShortCut(TShortCut shortcut) {
    // List order decides between actions sharing a shortcut. Disabled ones are passed over, but an
    // enabled one without a handler ends the search with false.
    for (TAction* action : FActions)
        if (action->Enabled() && action->HasShortCut(shortcut)) return action->Execute();
    return false;
}

}  // namespace corvale
