// Actions: commands with an enabled state and keyboard shortcuts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Components.h"
#include "platform/Controls.h"

namespace corvale {

// A virtual key code in the low byte and modifier bits above it.
using TShortCut = uint16_t;
constexpr TShortCut scShift = 0x2000;
constexpr TShortCut scCtrl = 0x4000;
constexpr TShortCut scAlt = 0x8000;

constexpr uint16_t VK_SHIFT = 16;
constexpr uint16_t VK_CONTROL = 17;
constexpr uint16_t VK_ESCAPE = 27;
constexpr uint16_t VK_PRIOR = 33;  // Page Up
constexpr uint16_t VK_NEXT = 34;   // Page Down
constexpr uint16_t VK_UP = 38;
constexpr uint16_t VK_DOWN = 40;

TShortCut ShortCut(uint16_t key, TShiftState shift);

class TAction : public TComponent {
public:
    TAction(TComponent* owner, std::string name, std::string caption) : TComponent(owner), FCaption(std::move(caption)) {
        SetName(std::move(name));
    }

    const std::string& Caption() const { return FCaption; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);

    TShortCut ShortCut = 0;
    std::vector<TShortCut> SecondaryShortCuts;
    TNotifyEvent OnExecute;

    bool HasShortCut(TShortCut shortcut) const;
    // Runs OnExecute when the action is enabled; true when it ran.
    bool Execute();

private:
    std::string FCaption;
    bool FEnabled = true;
};

class TActionList : public TComponent {
public:
    TActionList(TComponent* owner, std::string name) : TComponent(owner) { SetName(std::move(name)); }

    void Add(TAction* action) { FActions.push_back(action); }
    const std::vector<TAction*>& Actions() const { return FActions; }
    // Executes the first enabled action with shortcut; true when one ran.
    bool IsShortCut(TShortCut shortcut);

private:
    std::vector<TAction*> FActions;
};

}  // namespace corvale
