// What the two windows share: a top-level widget bound to a form. The form's
// bounds are the outer bounds of the window, frame included; the user's moves
// and resizes go back into the form, whose handlers read its position.
#pragma once

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEvent>
#include <QMoveEvent>
#include <QRect>
#include <QResizeEvent>

#include "gui/ControlViews.h"
#include "platform/Forms.h"

namespace corvale {

class TFormView : public TControlView {
public:
    TFormView(TQtHost& host, TForm& form, QWidget& window);

    TForm& Form() const { return FForm; }
    // Caption, outer bounds and visibility from the form.
    void Sync() override;
    // Height of a horizontal scroll bar the window shows below its content.
    virtual int ScrollBarHeight() const { return 0; }

protected:
    // The window is on screen: its frame can be measured.
    void WindowShown();
    // The window moved or changed size on screen.
    void WindowGeometryChanged();
    // The user closes the window: the form decides; the window closes when
    // the form hid it.
    void WindowClosing(QCloseEvent* event);
    // Became the active window.
    void WindowActivated();
    // The window was shown again for the form: bring it to the front.
    void BringToFront();

private:
    QRect FrameRectOf(const QRect& outer) const;

    TForm& FForm;
    QRect FApplied;             // outer bounds last given to the window
    QElapsedTimer FSinceApply;  // the window system may answer late
    bool FApplying = false;
};

// A form's window of the Qt class Base (a plain window, a main window) with
// the window events every form handles.
template <class Base>
class TFormWindow : public Base, public TFormView {
public:
    TFormWindow(TQtHost& host, TForm& form) : Base(nullptr), TFormView(host, form, *this) {}

protected:
    bool event(QEvent* event) override {
        const bool result = Base::event(event);
        if (event->type() == QEvent::Show) WindowShown();
        if (event->type() == QEvent::WindowActivate) WindowActivated();
        return result;
    }
    void moveEvent(QMoveEvent* event) override {
        Base::moveEvent(event);
        WindowGeometryChanged();
    }
    void resizeEvent(QResizeEvent* event) override {
        Base::resizeEvent(event);
        WindowGeometryChanged();
    }
    void closeEvent(QCloseEvent* event) override { WindowClosing(event); }
};

}  // namespace corvale
