// Menus: a main menu or popup menu is a tree of menu items under an unnamed
// root item. The items hold the program's settings (captions, check marks,
// radio groups), so their behaviour on a click is part of the model, not of
// the desktop that shows them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Components.h"

namespace corvale {

using TShortCut = uint16_t;  // as in Actions.h

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* owner = nullptr);
    ~TMenuItem() override;

    const std::string& Caption() const { return FCaption; }
    void SetCaption(std::string caption) { FCaption = std::move(caption); }
    const std::string& Hint() const { return FHint; }
    void SetHint(std::string hint) { FHint = std::move(hint); }

    bool Checked() const { return FChecked; }
    // Checking a radio item unchecks the radio items of the same group among
    // its siblings.
    void SetChecked(bool checked);
    bool AutoCheck() const { return FAutoCheck; }
    void SetAutoCheck(bool autoCheck) { FAutoCheck = autoCheck; }
    bool RadioItem() const { return FRadioItem; }
    void SetRadioItem(bool radioItem) { FRadioItem = radioItem; }
    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int groupIndex) { FGroupIndex = groupIndex; }

    // The key shown beside the caption; the window routes the key itself
    // (through an action), the menu only tells it. 0 for none.
    TShortCut ShortCut() const { return FShortCut; }
    void SetShortCut(TShortCut shortcut) { FShortCut = shortcut; }

    const TNotifyEvent& OnClick() const { return FOnClick; }
    void SetOnClick(TNotifyEvent handler) { FOnClick = std::move(handler); }
    // What choosing the item does: an auto-check item toggles its check mark
    // first, then the click handler runs with the item as sender.
    void Click();

    // A separator line rather than a command.
    bool IsLine() const { return FCaption == "-"; }

    int Count() const { return static_cast<int>(FItems.size()); }
    TMenuItem* Items(int index) const;
    TMenuItem* Parent() const { return FParent; }
    int IndexOf(const TMenuItem* item) const;
    // Appends or inserts a child; the item takes it over and returns it.
    TMenuItem* Add(std::unique_ptr<TMenuItem> item);
    TMenuItem* Insert(int index, std::unique_ptr<TMenuItem> item);

private:
    std::string FCaption;
    std::string FHint;
    bool FChecked = false;
    bool FAutoCheck = false;
    bool FRadioItem = false;
    int FGroupIndex = 0;
    TShortCut FShortCut = 0;
    TNotifyEvent FOnClick;
    TMenuItem* FParent = nullptr;
    std::vector<std::unique_ptr<TMenuItem>> FItems;
};

// A menu component: its items hang below Items(), which has no name and no
// caption.
class TMenu : public TComponent {
public:
    explicit TMenu(TComponent* owner = nullptr);
    TMenuItem& Items() { return FItems; }
    const TMenuItem& Items() const { return FItems; }

private:
    TMenuItem FItems;
};

class TMainMenu : public TMenu {
public:
    using TMenu::TMenu;
};

class TPopupMenu : public TMenu {
public:
    using TMenu::TMenu;
};

// Gives every visible caption below item one "&" accelerator, level by level:
// among siblings, a caption that already has one keeps it, and the others get
// "&" before their first letter or digit that no sibling's accelerator uses
// yet (letters without regard to case). Separators, empty captions and
// captions with no free letter or digit stay as they are. The desktop host
// calls it when it builds the visible menu.
void InsertAccelerators(TMenuItem& item);

// The accelerator character of a caption in lower case: the character after
// a single "&" ("&&" is a literal ampersand); 0 for none.
char AcceleratorOf(const std::string& caption);

}  // namespace corvale
