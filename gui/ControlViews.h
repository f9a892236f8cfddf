// Widgets bound to the model's controls. A view shows its control's state and
// turns the user's input on it into the control's own operations (a click on
// a line is TListBox::UserClick, a press on the picture TImage::MouseDown), so
// the behaviour stays in the model.
#pragma once

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QRect>
#include <QScrollArea>
#include <QWidget>

#include <string>
#include <vector>

#include "platform/Controls.h"

class QMenu;

namespace corvale {

class TQtHost;
class TGraphic;

class TControlView {
public:
    TControlView(TQtHost& host, TControl& control, QWidget& widget);
    virtual ~TControlView();
    TControlView(const TControlView&) = delete;
    TControlView& operator=(const TControlView&) = delete;

    TQtHost& Host() const { return FHost; }
    TControl& Control() const { return FControl; }
    QWidget& Widget() const { return FWidget; }

    // Brings the widget up to date with its control.
    virtual void Sync();
    // Where the widget goes inside its parent: the control's bounds unless a
    // view of the parent decides otherwise.
    std::function<QRect()> Placement;

    bool Dirty = false;

protected:
    // Position, size, visibility and enabled state.
    void SyncBounds();

private:
    TQtHost& FHost;
    TControl& FControl;
    QWidget& FWidget;
};

// The scroll box: its controls sit on a content widget as large as their
// extent, so the box scrolls when they outgrow it.
class TScrollBoxView : public QScrollArea, public TControlView {
public:
    TScrollBoxView(TQtHost& host, TScrollBox& box, QWidget* parent);
    // The widget the box's controls are placed on.
    QWidget* Content() const { return FContent; }
    void Sync() override;

private:
    QWidget* FContent;
};

class TProgressBarView : public QProgressBar, public TControlView {
public:
    TProgressBarView(TQtHost& host, TProgressBar& bar, QWidget* parent);
    void Sync() override;

private:
    TProgressBar& FBar;
};

// A line of text; it says what it cannot fit with an ellipsis.
class TLabelView : public QLabel, public TControlView {
public:
    TLabelView(TQtHost& host, TLabel& label, QWidget* parent);
    void Sync() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowText();
    TLabel& FLabel;
    QString FText;  // the whole caption
};

// A queue column. Clicks and navigation keys go to the model's list box,
// which owns the selection; the widget only mirrors it.
class TListBoxView : public QListWidget, public TControlView {
public:
    TListBoxView(TQtHost& host, TListBox& list, QWidget* parent);
    void Sync() override;
    // The menu shown on a right click (the control's PopupMenu), or none.
    QMenu* Popup = nullptr;
    // Called before Popup is shown.
    std::function<void()> OnPopup;

    TListBox& List() const { return FList; }
    // The widget's lines, for tests and screenshots.
    QRect LineRect(int index) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void SyncLines();
    void SyncHints();
    void SyncSelection();
    void EnsureCurrentVisible();
    int PageLines() const;

    TListBox& FList;
    std::vector<std::string> FLines;  // as last shown
    std::vector<std::string> FHints;
    std::vector<bool> FSelected;
    int FItemIndex = -1;
};

class TEditView : public QLineEdit, public TControlView {
public:
    TEditView(TQtHost& host, TEdit& edit, QWidget* parent);
    void Sync() override;

private:
    TEdit& FEdit;
};

// The picture at its natural size from the top-left corner; pointer events in
// the image's own coordinates go to the model.
class TImageView : public QWidget, public TControlView {
public:
    TImageView(TQtHost& host, TImage& image, QWidget* parent);
    void Sync() override;
    // The picture as drawn.
    const QImage& Shown() const { return FShown; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TImage& FImage;
    const TGraphic* FPicture = nullptr;  // the one FShown was made from
    QImage FShown;
};

// A raster picture as a Qt image; a null image for other pictures.
QImage QImageOf(const TGraphic* picture);

}  // namespace corvale
