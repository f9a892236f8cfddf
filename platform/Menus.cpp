/*
 * Maintains the tree of menu items and assigns keyboard accelerators to their captions. Each item
 * owns its children through unique_ptr and holds a plain pointer back to its parent, which Insert
 * sets and SetChecked follows to find the siblings of a radio item. InsertAccelerators walks the
 * finished tree from a given item downwards and rewrites captions in place.
 */
#include "platform/Menus.h"

#include <cctype>

#include "platform/SysUtils.h"

namespace corvale {

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) {}

TMenuItem::~TMenuItem() = default;

void TMenuItem::SetChecked(bool checked) {
    FChecked = checked;
    if (!checked || !FRadioItem || !FParent) return;
    // Reached when a radio item with a parent is being checked. Unchecking one returns earlier, so
    // a group can be left with no mark.
    for (const auto& sibling : FParent->FItems) {
        if (sibling.get() != this && sibling->FRadioItem && sibling->FGroupIndex == FGroupIndex)
            sibling->FChecked = false;
    }
}

void TMenuItem::Click() {
    if (FAutoCheck) SetChecked(!FChecked);
    if (FOnClick) FOnClick(this);
}

TMenuItem* TMenuItem::Items(int index) const {
    Assert(index >= 0 && index < Count(), "Menus", __LINE__);
    return FItems[static_cast<size_t>(index)].get();
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == item) return static_cast<int>(i);
    return -1;
}

TMenuItem* TMenuItem::Add(std::unique_ptr<TMenuItem> item) { return Insert(Count(), std::move(item)); }

TMenuItem* TMenuItem::Insert(int index, std::unique_ptr<TMenuItem> item) {
    // An index equal to Count() is valid and appends. The returned pointer survives later
    // insertions, because they move the unique_ptrs and not the items.
    Assert(item != nullptr && index >= 0 && index <= Count(), "Menus", __LINE__);
    item->FParent = this;
    FItems.insert(FItems.begin() + index, std::move(item));
    return FItems[static_cast<size_t>(index)].get();
}

TMenu::TMenu(TComponent* owner) : TComponent(owner), FItems(this) {}

namespace {

// The cast matters: std::tolower is undefined for negative values other than EOF, which a signed
// char can hold.
char LowerAscii(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool IsAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

char AcceleratorOf(const std::string& caption) {
    // Stopping one short of the end ignores a trailing "&". In "A&&B&C" the pair is skipped and
    // the result is 'c'.
    for (size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&') continue;
        if (caption[i + 1] != '&') return LowerAscii(caption[i + 1]);
        ++i;  // "&&" shows one ampersand
    }
    return 0;
}

void InsertAccelerators(TMenuItem& item) {
    const int count = item.Count();
    // Existing accelerators are collected from all siblings first, so a later "&Options" reserves
    // 'o' and an earlier "Open" becomes "O&pen".
    std::string taken;
    for (int i = 0; i < count; ++i) {
        const TMenuItem* child = item.Items(i);
        if (child->IsLine()) continue;
        if (char c = AcceleratorOf(child->Caption())) taken += c;
    }
    for (int i = 0; i < count; ++i) {
        TMenuItem* child = item.Items(i);
        const std::string& caption = child->Caption();
        if (!child->IsLine() && !AcceleratorOf(caption)) {
            for (size_t p = 0; p < caption.size(); ++p) {
                if (caption[p] == '&') {
                    ++p;  // a literal "&&" offers no letter
                    continue;
                }
                if (!IsAsciiAlnum(caption[p]) || taken.find(LowerAscii(caption[p])) != std::string::npos) continue;
                taken += LowerAscii(caption[p]);
                // caption refers to the text replaced here, so the loop must end at once; going on
                // would scan the new caption with an old position.
                child->SetCaption(caption.substr(0, p) + "&" + caption.substr(p));
                break;
            }
        }
        // Each level starts its own taken set, so a submenu may reuse its parent's letters.
        InsertAccelerators(*child);
    }
}

}  // namespace corvale
