/*
 * Keeps a top-level window and its form in step in both directions. Sync pushes caption, bounds
 * and visibility out to the window, and WindowGeometryChanged carries moves and resizes back into
 * the form. Both compare against FApplied, the outer bounds last agreed on, so a change from one
 * side is not echoed to the other.
 */
#include "gui/FormView.h"

#include <QCloseEvent>
#include <QWidget>

#include "gui/QtConvert.h"
#include "gui/QtHost.h"

namespace corvale {

namespace {
// Window system answers to our own move or resize may arrive this late;
// until then a different geometry is an old one, not the user's.
constexpr qint64 AnswerDelayMs = 500;
}  // namespace

TFormView::TFormView(TQtHost& host, TForm& form, QWidget& window) : TControlView(host, form, window), FForm(form) {}

void TFormView::Sync() {
    QWidget& window = Widget();
    const QString caption = ToQString(FForm.Caption());
    if (window.windowTitle() != caption) window.setWindowTitle(caption);

    const QRect outer(FForm.Left(), FForm.Top(), FForm.Width(), FForm.Height());
    const QRect inside = FrameRectOf(outer);
    // The size test also catches newly measured frame metrics: with the form still 800 wide, a
    // FrameWidth going from 0 to 16 shrinks the inside to 784.
    if (outer != FApplied || window.size() != inside.size()) {
        // Move and resize events delivered during these calls are dropped by this flag; later ones
        // meet the timer.
        FApplying = true;
        window.move(outer.topLeft());
        window.resize(inside.size());
        FApplying = false;
        FApplied = outer;
        FSinceApply.start();
    }
    if (FForm.Visible() != window.isVisible()) window.setVisible(FForm.Visible());
}

QRect TFormView::FrameRectOf(const QRect& outer) const {
    const TFrameMetrics m = Host().FrameMetrics();
    return QRect(outer.left(), outer.top(), std::max(1, outer.width() - m.FrameWidth),
                 std::max(1, outer.height() - m.FrameHeight));
}

void TFormView::WindowShown() { Host().NoteFrame(Widget()); }

void TFormView::WindowGeometryChanged() {
    QWidget& window = Widget();
    Host().NoteFrame(window);
    if (FApplying || !window.isVisible()) return;
    const TFrameMetrics m = Host().FrameMetrics();
    // pos() already includes the frame but size() does not, so only the size is extended.
    const QRect outer(window.pos(), window.size() + QSize(m.FrameWidth, m.FrameHeight));
    if (outer == FApplied) return;
    if (FSinceApply.isValid() && FSinceApply.elapsed() < AnswerDelayMs) return;
    // Recorded before SetBounds, so a following Sync finds these bounds already applied.
    FApplied = outer;
    Host().Dispatch([&] { FForm.SetBounds(outer.left(), outer.top(), outer.width(), outer.height()); });
}

void TFormView::WindowClosing(QCloseEvent* event) {
    Host().Dispatch([this] { FForm.Close(); });
    if (FForm.Visible())
        event->ignore();
    else
        event->accept();
}

void TFormView::WindowActivated() {
    Host().Dispatch([this] { FForm.Activate(); });
}

void TFormView::BringToFront() {
    Widget().raise();
    Widget().activateWindow();
}

}  // namespace corvale
