/*
 * Turns a tree of model menu items into Qt actions and keeps the two in step. Build makes a
 * submenu for an item with children and an action for a leaf, and records each pair in two maps
 * that lookups and refreshes use. Choosing a leaf clicks its item through the host's Dispatch,
 * after which the recorded actions are read back from the model, so Qt's own toggling never
 * settles a check mark. The connections hold plain pointers to the view and the items, so both
 * must outlive the signals.
 */
#include "gui/MenuView.h"

#include <QActionGroup>

#include "gui/QtConvert.h"
#include "gui/QtHost.h"

namespace corvale {

void TMenuView::Build(QMenuBar& bar, TMenuItem& root) { AddItems(bar, root); }

void TMenuView::Build(QMenu& menu, TMenuItem& root) {
    AddItems(menu, root);
    QObject::connect(&menu, &QMenu::aboutToShow, [this] {
        if (OnAboutToShow) OnAboutToShow();
        Refresh();
    });
}

void TMenuView::AddItems(QWidget& menu, TMenuItem& parent) {
    // Radio items among siblings form one group per group index.
    std::map<int, QActionGroup*> groups;
    for (int i = 0; i < parent.Count(); ++i) {
        TMenuItem* item = parent.Items(i);
        QAction* action;
        // A separator stays out of both maps, so Refresh passes it by and ActionOf returns null
        // for its item.
        if (item->IsLine()) {
            action = new QAction(&menu);
            action->setSeparator(true);
            menu.addAction(action);
            continue;
        }
        if (item->Count() > 0) {
            auto* submenu = new QMenu(ToQString(item->Caption()), &menu);
            // Build rather than AddItems, so that a submenu too is refreshed when it is about to
            // show.
            Build(*submenu, *item);
            action = submenu->menuAction();
        } else {
            action = new QAction(ToQString(item->Caption()), &menu);
            if (item->RadioItem()) {
                QActionGroup*& group = groups[item->GroupIndex()];
                if (!group) {
                    group = new QActionGroup(&menu);
                    // The model keeps the group's one check; the group only
                    // gives the radio look and may show none checked.
                    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
                }
                group->addAction(action);
            }
            QObject::connect(action, &QAction::triggered, [this, item] {
                FHost.Dispatch([item] { item->Click(); });
                Refresh();
            });
        }
        menu.addAction(action);
        FActions[item] = action;
        FItems[action] = item;
        Refresh(*action, *item);
    }
}

void TMenuView::Refresh() {
    for (const auto& [item, action] : FActions) Refresh(*action, *item);
}

void TMenuView::Refresh(QAction& action, const TMenuItem& item) const {
    const QString caption = ToQString(item.Caption());
    if (action.text() != caption) action.setText(caption);
    const QKeySequence keys = KeySequenceOf(item.ShortCut());
    if (action.shortcut() != keys) {
        // Shown beside the caption; the window routes the key to the model.
        action.setShortcut(keys);
        action.setShortcutContext(Qt::WidgetShortcut);
    }
    const bool enabled = !IsEnabled || IsEnabled(item);
    if (action.isEnabled() != enabled) action.setEnabled(enabled);
    if (item.Count() > 0) return;
    // An item that is neither auto-check nor radio is checkable only while checked, and drops its
    // check box again afterwards.
    const bool checkable = item.Checked() || item.AutoCheck() || item.RadioItem();
    if (action.isCheckable() != checkable) action.setCheckable(checkable);
    // An action shows a check only while it is checkable, so that is settled first.
    if (action.isChecked() != item.Checked()) action.setChecked(item.Checked());
}

QAction* TMenuView::ActionOf(const TMenuItem* item) const {
    auto it = FActions.find(item);
    return it == FActions.end() ? nullptr : it->second;
}

TMenuItem* TMenuView::ItemOf(const QAction* action) const {
    auto it = FItems.find(action);
    return it == FItems.end() ? nullptr : it->second;
}

}  // namespace corvale
