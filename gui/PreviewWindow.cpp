#include "gui/PreviewWindow.h"

#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

#include "gui/QtHost.h"
#include "preview/FormPreview.h"

namespace corvale {

namespace {
constexpr int WheelNotch = 120;  // angle delta of one notch of a plain wheel
}  // namespace

TPreviewWindowView::TPreviewWindowView(TQtHost& host, TForm2& form)
    : TFormWindow(host, form), FForm2(form), FArea(new QScrollArea(this)), FContent(new QWidget) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FArea);
    FArea->setFrameShape(QFrame::NoFrame);
    // The form scrolls its content vertically by moving it; only the
    // horizontal bar is the window's own.
    FArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FArea->setWidgetResizable(false);
    FArea->setWidget(FContent);
    FArea->viewport()->installEventFilter(this);
    FEdit = new TEditView(host, form.Edit1, FContent);
    FImage = new TImageView(host, form.Image1, FContent);
}

void TPreviewWindowView::Sync() {
    TFormView::Sync();
    ResizeContent();
    // Each entry shown brings the window to the front, where its keys work.
    if (FForm2.Image1.Picture() != FShownPicture) {
        FShownPicture = FForm2.Image1.Picture();
        if (FShownPicture && FForm2.Visible()) BringToFront();
    }
}

int TPreviewWindowView::ScrollBarHeight() const {
    const QScrollBar* bar = FArea->horizontalScrollBar();
    return bar->isVisible() ? bar->height() : 0;
}

// The content is as high as the visible area (the form moves the controls on
// it) and as wide as the picture reaches, so a wider picture scrolls sideways.
void TPreviewWindowView::ResizeContent() {
    const QSize visible = FArea->viewport()->size();
    const TImage& image = FForm2.Image1;
    const QSize size(std::max(visible.width(), image.Left() + image.Width()), visible.height());
    if (FContent->size() != size) FContent->resize(size);
}

bool TPreviewWindowView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FArea->viewport()) {
        if (event->type() == QEvent::Resize) ResizeContent();
        if (event->type() == QEvent::Wheel) {
            Wheel(static_cast<QWheelEvent*>(event));
            return event->isAccepted();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TPreviewWindowView::wheelEvent(QWheelEvent* event) { Wheel(event); }

void TPreviewWindowView::Wheel(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();  // a sideways wheel scrolls the horizontal bar
        return;
    }
    event->accept();
    if ((FWheel > 0) != (delta > 0)) FWheel = 0;
    FWheel += delta;
    while (FWheel >= WheelNotch) {
        FWheel -= WheelNotch;
        Host().Dispatch([this] { FForm2.FormMouseWheelUp(&FForm2); });
    }
    while (FWheel <= -WheelNotch) {
        FWheel += WheelNotch;
        Host().Dispatch([this] { FForm2.FormMouseWheelDown(&FForm2); });
    }
}

}  // namespace corvale
