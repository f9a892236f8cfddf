// Qt menus built from the model's menu items. Choosing an action clicks its
// item (auto-check toggle, then the item's handler); captions, check marks
// and radio marks are read again from the items whenever a menu is about to
// show and after every click, so the menu shows what the settings hold.
#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <functional>
#include <map>

#include "platform/Menus.h"

namespace corvale {

class TQtHost;

class TMenuView {
public:
    explicit TMenuView(TQtHost& host) : FHost(host) {}

    // Fills bar with the children of root: submenus for items with children,
    // actions for the others, separator lines for "-".
    void Build(QMenuBar& bar, TMenuItem& root);
    void Build(QMenu& menu, TMenuItem& root);

    // Whether an item can be chosen now; every item when unset.
    std::function<bool(const TMenuItem&)> IsEnabled;
    // Runs before a menu of this view shows, before it is read again.
    std::function<void()> OnAboutToShow;

    // Reads captions, check marks and enabled states of every action again.
    void Refresh();
    QAction* ActionOf(const TMenuItem* item) const;
    TMenuItem* ItemOf(const QAction* action) const;

private:
    void AddItems(QWidget& menu, TMenuItem& parent);
    void Refresh(QAction& action, const TMenuItem& item) const;

    TQtHost& FHost;
    std::map<const TMenuItem*, QAction*> FActions;
    std::map<const QAction*, TMenuItem*> FItems;
};

}  // namespace corvale
