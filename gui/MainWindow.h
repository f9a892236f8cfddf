// The main window on screen: the menu bar built from MainMenu1, the progress
// bar and the scroll box with the three queue columns at the form's
// positions, the popup menu on the first column, and files dropped from a
// file manager.
#pragma once

#include <QMainWindow>
#include <QMimeData>

#include "gui/ControlViews.h"
#include "gui/FormView.h"
#include "gui/MenuView.h"

namespace corvale {

class TForm1;

class TMainWindowView : public TFormWindow<QMainWindow> {
public:
    TMainWindowView(TQtHost& host, TForm1& form);

    TForm1& Form1() const { return FForm1; }
    void Sync() override;

    TMenuView& MainMenu() { return FMainMenu; }
    TMenuView& PopupMenu() { return FPopupMenu; }
    QMenu* Popup() const { return FPopup; }
    TScrollBoxView* ScrollBox() const { return FScrollBox; }
    TListBoxView* Column(int index) const { return FColumns[index]; }
    TProgressBarView* Progress() const { return FProgress; }
    TLabelView* Status() const { return FStatus; }
    // Whether the model accepts item now: while a batch runs, the commands
    // it refuses look disabled.
    bool Accepts(const TMenuItem& item) const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool AcceptsDrop(const QMimeData* data) const;
    QRect ScrollBoxPlacement() const;
    QRect ProgressPlacement() const;
    QRect StatusPlacement() const;

    TForm1& FForm1;
    TMenuView FMainMenu;
    TMenuView FPopupMenu;
    QMenu* FPopup = nullptr;
    QWidget* FClient;
    TScrollBoxView* FScrollBox;
    TListBoxView* FColumns[3];
    TProgressBarView* FProgress;
    TLabelView* FStatus;
    int FDesignHeight;  // the form's height as created: the scroll box follows the window from there
};

}  // namespace corvale
