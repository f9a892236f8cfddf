#include "gui/MainWindow.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <algorithm>

#include "app/FCorvale.h"
#include "gui/QtConvert.h"
#include "gui/QtHost.h"

namespace corvale {

namespace {

// Space kept between the scroll box and the right edge when the window is
// too narrow for the columns.
constexpr int RightMargin = 8;
constexpr int SmallestBox = 24;

std::vector<std::string> LocalFilesOf(const QMimeData* data) {
    std::vector<std::string> names;
    if (!data || !data->hasUrls()) return names;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) names.push_back(LocalPathOf(url.toLocalFile()));
    return names;
}

}  // namespace

TMainWindowView::TMainWindowView(TQtHost& host, TForm1& form)
    : TFormWindow(host, form),
      FForm1(form),
      FMainMenu(host),
      FPopupMenu(host),
      FDesignHeight(form.Height()) {
    menuBar()->setNativeMenuBar(false);
    // The menu framework gives every visible caption its accelerator, and
    // does so again whenever captions may have changed.
    InsertAccelerators(form.MainMenu1.Items());
    FMainMenu.OnAboutToShow = [this] { InsertAccelerators(FForm1.MainMenu1.Items()); };
    FMainMenu.IsEnabled = [this](const TMenuItem& item) { return Accepts(item); };
    FMainMenu.Build(*menuBar(), form.MainMenu1.Items());

    FPopup = new QMenu(this);
    FPopupMenu.IsEnabled = FMainMenu.IsEnabled;
    FPopupMenu.Build(*FPopup, form.PopupMenu1.Items());

    FClient = new QWidget(this);
    setCentralWidget(FClient);
    FProgress = new TProgressBarView(host, form.ProgressBar1, FClient);
    FScrollBox = new TScrollBoxView(host, form.ScrollBox1, FClient);
    TListBox* lists[3] = {&form.ListBox1, &form.ListBox2, &form.ListBox3};
    for (int i = 0; i < 3; ++i) FColumns[i] = new TListBoxView(host, *lists[i], FScrollBox->Content());
    FStatus = new TLabelView(host, form.StatusLine, FClient);
    FScrollBox->Placement = [this] { return ScrollBoxPlacement(); };
    FProgress->Placement = [this] { return ProgressPlacement(); };
    FStatus->Placement = [this] { return StatusPlacement(); };
}

bool TMainWindowView::Accepts(const TMenuItem& item) const { return FForm1.CommandAllowed(item); }

void TMainWindowView::Sync() {
    TFormView::Sync();
    if (acceptDrops() != FForm1.AcceptsDroppedFiles()) setAcceptDrops(FForm1.AcceptsDroppedFiles());
    for (TListBoxView* column : FColumns) column->Popup = column->List().PopupMenu == &FForm1.PopupMenu1 ? FPopup : nullptr;
    FMainMenu.Refresh();
    FPopupMenu.Refresh();
    // The scroll box follows the window's size.
    Host().MarkDirty(*FScrollBox);
    Host().MarkDirty(*FProgress);
    Host().MarkDirty(*FStatus);
}

// The scroll box as placed, its bottom edge following the window's, its
// right edge kept inside the window.
QRect TMainWindowView::ScrollBoxPlacement() const {
    const TScrollBox& box = FForm1.ScrollBox1;
    const int width = std::min(box.Width(), FForm1.Width() - Host().FrameMetrics().FrameWidth - box.Left() - RightMargin);
    const int height = box.Height() + FForm1.Height() - FDesignHeight;
    return QRect(box.Left(), box.Top(), std::max(width, SmallestBox), std::max(height, SmallestBox));
}

QRect TMainWindowView::ProgressPlacement() const {
    const TProgressBar& bar = FForm1.ProgressBar1;
    return QRect(bar.Left(), bar.Top(), std::min(bar.Width(), ScrollBoxPlacement().width()), bar.Height());
}

// The status line keeps its distance below the scroll box, and reaches
// across the window.
QRect TMainWindowView::StatusPlacement() const {
    const TLabel& status = FForm1.StatusLine;
    const TScrollBox& box = FForm1.ScrollBox1;
    const int below = status.Top() - (box.Top() + box.Height());
    const int width = FForm1.Width() - Host().FrameMetrics().FrameWidth - status.Left() - RightMargin;
    return QRect(status.Left(), ScrollBoxPlacement().bottom() + 1 + below, std::max(width, SmallestBox),
                 status.Height());
}

// Files are taken while the form registered for them and no run refuses them.
bool TMainWindowView::AcceptsDrop(const QMimeData* data) const {
    return FForm1.DropAllowed() && !LocalFilesOf(data).empty();
}

void TMainWindowView::dragEnterEvent(QDragEnterEvent* event) {
    if (AcceptsDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TMainWindowView::dragMoveEvent(QDragMoveEvent* event) {
    if (AcceptsDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void TMainWindowView::dropEvent(QDropEvent* event) {
    TDropFiles drop{LocalFilesOf(event->mimeData())};
    if (!AcceptsDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    Host().Dispatch([&] { FForm1.WMDROPFILES(drop); });
}

}  // namespace corvale
