/*
 * Mirrors the program's controls in Qt widgets. State flows one way through Sync, which compares
 * the control with the widget or with a copy of what was last shown and writes the differences.
 * Input flows the other way: the list and image handlers translate Qt events and pass them to the
 * control through the host's Dispatch, so the control decides what changes and a later Sync shows
 * it. The list view therefore keeps Qt's own selection handling out of its mouse and key events.
 */
#include "gui/ControlViews.h"

#include <QContextMenuEvent>
#include <QItemSelection>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

#include "gui/QtConvert.h"
#include "gui/QtHost.h"
#include "preview/FormPreview.h"

namespace corvale {

// Runs as a base class constructor, before the derived view's members exist, so Register must not
// touch them. The destructor calls the host again, so the host has to outlive its views.
TControlView::TControlView(TQtHost& host, TControl& control, QWidget& widget)
    : FHost(host), FControl(control), FWidget(widget) {
    FHost.Register(*this);
}

TControlView::~TControlView() { FHost.Unregister(*this); }

void TControlView::Sync() { SyncBounds(); }

void TControlView::SyncBounds() {
    // A view with a Placement function takes its rectangle from there, and the control's own
    // coordinates are then not used.
    const QRect r = Placement ? Placement()
                              : QRect(FControl.Left(), FControl.Top(), FControl.Width(), FControl.Height());
    if (FWidget.geometry() != r) FWidget.setGeometry(r);
    if (FWidget.isEnabled() != FControl.Enabled()) FWidget.setEnabled(FControl.Enabled());
    // A child is shown with its parent; isHidden is its own flag.
    if (FWidget.isHidden() == FControl.Visible()) FWidget.setVisible(FControl.Visible());
}

namespace {

// Changes a copy of the palette, which takes effect through setPalette only. Without a colour
// group, setColor covers the active, inactive and disabled states alike.
void SetBackground(QWidget& widget, QPalette::ColorRole role, TColor color) {
    QPalette palette = widget.palette();
    if (palette.color(role) == QColorOf(color)) return;
    palette.setColor(role, QColorOf(color));
    widget.setPalette(palette);
}

}  // namespace

// ---------------------------------------------------------------- scroll box

TScrollBoxView::TScrollBoxView(TQtHost& host, TScrollBox& box, QWidget* parent)
    : QScrollArea(parent), TControlView(host, box, *this), FContent(new QWidget) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    // The content keeps the size that Sync computes. If it were resizable, the scroll area would
    // fit it to the viewport itself.
    setWidgetResizable(false);
    // A plain widget paints its palette's Window colour only when it fills its background, so
    // SetBackground would not show without this.
    FContent->setAutoFillBackground(true);
    viewport()->setAutoFillBackground(true);
    // The scroll area takes ownership of the content here and deletes it.
    setWidget(FContent);
}

void TScrollBoxView::Sync() {
    SyncBounds();
    SetBackground(*FContent, QPalette::Window, Control().Color());
    SetBackground(*viewport(), QPalette::Window, Control().Color());
    // The scroll range reaches the right and bottom edges of the controls.
    int right = 0, bottom = 0;
    // Hidden controls do not widen the range. Controls at left 10, width 100 and at left 90, width
    // 50 give a right edge of 140.
    for (const TControl* c : static_cast<TScrollBox&>(Control()).Controls()) {
        if (!c->Visible()) continue;
        right = std::max(right, c->Left() + c->Width());
        bottom = std::max(bottom, c->Top() + c->Height());
    }
    if (FContent->size() != QSize(right, bottom)) FContent->resize(right, bottom);
}

// -------------------------------------------------------------- progress bar

TProgressBarView::TProgressBarView(TQtHost& host, TProgressBar& bar, QWidget* parent)
    : QProgressBar(parent), TControlView(host, bar, *this), FBar(bar) {
    setTextVisible(false);
}

void TProgressBarView::Sync() {
    SyncBounds();
    // The range goes before the value, since QProgressBar ignores a value outside its current
    // range: with 0 to 10 still set, a position of 50 would be lost.
    if (minimum() != FBar.Min() || maximum() != FBar.Max()) setRange(FBar.Min(), FBar.Max());
    if (value() != FBar.Position()) setValue(FBar.Position());
}

// --------------------------------------------------------------------- label

TLabelView::TLabelView(TQtHost& host, TLabel& label, QWidget* parent)
    : QLabel(parent), TControlView(host, label, *this), FLabel(label) {
    // By default QLabel guesses the format, and a caption that looks like markup would be rendered
    // as rich text.
    setTextFormat(Qt::PlainText);
}

void TLabelView::Sync() {
    SyncBounds();
    const QString text = ToQString(FLabel.Caption());
    // Compared with the full caption kept in FText, because the label's own text may be the
    // shortened form.
    if (text != FText) {
        FText = text;
        ShowText();
    }
}

// How much of the caption fits depends on the width, so the shortened form is worked out again.
void TLabelView::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    ShowText();
}

// Cuts the middle out of a caption that is too wide, so both ends stay readable. The tooltip holds
// the full caption only while something is cut.
void TLabelView::ShowText() {
    const QString shown = fontMetrics().elidedText(FText, Qt::ElideMiddle, std::max(0, width()));
    if (text() != shown) setText(shown);
    setToolTip(shown == FText ? QString() : FText);
}

// ------------------------------------------------------------------ list box

namespace {

// Lines of the list box's item height, the text at the left like the
// platform's list boxes draw it, never elided.
class TLineDelegate : public QStyledItemDelegate {
public:
    TLineDelegate(const TListBox& list, QObject* parent) : QStyledItemDelegate(parent), FList(list) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const QString text = index.data().toString();
        // The 4 extra pixels cover the 2 that paint leaves at the left and as many at the right: a
        // text 96 wide asks for 100.
        return QSize(QFontMetrics(QFontOf(FList.Font())).horizontalAdvance(text) + 4, FList.ItemHeight());
    }

    // The base class does not paint, so the highlight, the text and the focus frame all have to be
    // drawn here.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette& palette = option.palette;
        if (selected) painter->fillRect(option.rect, palette.brush(QPalette::Highlight));
        painter->setPen(palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(QFontOf(FList.Font()));
        painter->drawText(option.rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          index.data().toString());
        if ((option.state & QStyle::State_HasFocus) && option.widget && option.widget->hasFocus()) {
            QStyleOptionFocusRect focus;
            // Copies the fields that both option types share, such as rectangle, state and
            // palette; the background colour is the focus option's own.
            focus.QStyleOption::operator=(option);
            focus.backgroundColor = palette.color(selected ? QPalette::Highlight : QPalette::Base);
            option.widget->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, option.widget);
        }
    }

private:
    const TListBox& FList;
};

}  // namespace

TListBoxView::TListBoxView(TQtHost& host, TListBox& list, QWidget* parent)
    : QListWidget(parent), TControlView(host, list, *this), FList(list) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Holds because sizeHint gives every line the same ItemHeight; lines of differing heights
    // would be laid out wrongly.
    setUniformItemSizes(true);
    setSpacing(0);
    setTextElideMode(Qt::ElideNone);
    setItemDelegate(new TLineDelegate(FList, this));
    setFocusPolicy(Qt::StrongFocus);
}

QRect TListBoxView::LineRect(int index) const { return visualRect(model()->index(index, 0)); }

void TListBoxView::Sync() {
    SyncBounds();
    SetBackground(*this, QPalette::Base, FList.Color());
    const QFont font = QFontOf(FList.Font());
    if (this->font() != font) setFont(font);
    // Lines go first: hints and selection address items by row, and SyncLines clears their
    // remembered copies when rows change.
    SyncLines();
    SyncHints();
    SyncSelection();
}

void TListBoxView::SyncHints() {
    const std::vector<std::string>& hints = FList.LineHints();
    if (hints == FHints) return;
    // Stops at the shorter of items and hints, so there may be fewer hints than lines.
    for (int i = 0; i < count() && i < static_cast<int>(hints.size()); ++i) {
        const QString hint = ToQString(hints[static_cast<size_t>(i)]);
        if (item(i)->toolTip() != hint) item(i)->setToolTip(hint);
    }
    FHints = hints;
}

void TListBoxView::SyncLines() {
    const std::vector<std::string>& lines = FList.Lines();
    if (lines == FLines) return;
    // Lines are added at the end and removed anywhere: only the part between
    // the common start and the common end changes.
    const size_t oldCount = FLines.size(), newCount = lines.size();
    size_t head = 0;
    while (head < oldCount && head < newCount && FLines[head] == lines[head]) ++head;
    size_t tail = 0;
    // The end may not reach back into the common start, or a line would count twice: from A, A to
    // A the head is 1 and the tail stays 0, which leaves one line to remove.
    while (tail < oldCount - head && tail < newCount - head &&
           FLines[oldCount - 1 - tail] == lines[newCount - 1 - tail])
        ++tail;
    const size_t removed = oldCount - head - tail, added = newCount - head - tail;
    // Changed lines reuse their items and only the difference is removed or inserted. From A, B, C
    // to A, X, Y, C head and tail are 1: B's item is renamed X and Y is inserted at row 2.
    const size_t replaced = std::min(removed, added);
    for (size_t i = 0; i < replaced; ++i) item(static_cast<int>(head + i))->setText(ToQString(lines[head + i]));
    // The row stays the same because the following lines move up after each removal. takeItem
    // gives up ownership, so the item is deleted here.
    for (size_t i = replaced; i < removed; ++i) delete takeItem(static_cast<int>(head + replaced));
    for (size_t i = replaced; i < added; ++i) insertItem(static_cast<int>(head + i), ToQString(lines[head + i]));
    FLines = lines;
    FHints.clear();     // rows moved: give them their tooltips afresh
    FSelected.clear();  // and compare the selection afresh
    // A value below -1, which stands for no current line, makes SyncSelection set the current line
    // again without scrolling to it.
    FItemIndex = -2;
}

void TListBoxView::SyncSelection() {
    const int count = FList.Count();
    std::vector<bool> selected(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) selected[static_cast<size_t>(i)] = FList.Selected(i);
    if (selected != FSelected) {
        QItemSelection selection;
        for (int i = 0; i < count;) {
            if (!selected[static_cast<size_t>(i)]) {
                ++i;
                continue;
            }
            int j = i;
            while (j + 1 < count && selected[static_cast<size_t>(j + 1)]) ++j;
            selection.select(model()->index(i, 0), model()->index(j, 0));
            i = j + 1;
        }
        selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        FSelected = std::move(selected);
    }
    if (FList.ItemIndex() != FItemIndex) {
        const bool moved = FItemIndex >= -1;
        FItemIndex = FList.ItemIndex();
        // NoUpdate moves the focus line and leaves the selection set above as it is. Index -1
        // gives an invalid model index, which means no current line.
        selectionModel()->setCurrentIndex(model()->index(FItemIndex, 0), QItemSelectionModel::NoUpdate);
        if (moved) EnsureCurrentVisible();
    }
}

// The current line stays in sight in the scroll box around the columns.
void TListBoxView::EnsureCurrentVisible() {
    if (FItemIndex < 0) return;
    QWidget* content = parentWidget();
    // A scroll area's content sits in a viewport, and that in the area, hence the two steps up
    // from the content. A list placed elsewhere has nothing to scroll.
    auto* area = content ? qobject_cast<QScrollArea*>(content->parentWidget() ? content->parentWidget()->parentWidget()
                                                                               : nullptr)
                         : nullptr;
    if (!area || area->widget() != content) return;
    const QRect line = LineRect(FItemIndex);
    const QPoint centre = viewport()->mapTo(content, line.center());
    // The x lies just inside the visible left edge with no margin, so only the vertical position
    // can change. The margin is measured from the line's centre: a line of 16 pixels keeps 8 more
    // in sight above and below.
    area->ensureVisible(area->horizontalScrollBar()->value() + 1, centre.y(), 0, line.height());
}

int TListBoxView::PageLines() const {
    // The list may be taller than what the scroll box shows of it, so the smaller height counts.
    // With 200 pixels and lines of 16, 12 fit and a page is 11, which keeps one line in view. The
    // limits of 1 prevent a division by zero and a page that does not move.
    int height = this->height();
    if (QWidget* content = parentWidget())
        if (QWidget* shown = content->parentWidget()) height = std::min(height, shown->height());
    return std::max(1, height / std::max(1, FList.ItemHeight()) - 1);
}

// The base handler is not called, as Qt would then change the selection itself. Buttons other than
// the left one only take the focus.
void TListBoxView::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) return;
    const int row = indexAt(event->position().toPoint()).row();
    // Checked against the control too, whose lines may have changed since the last Sync.
    if (row < 0 || row >= FList.Count()) return;
    const TShiftState shift = ShiftStateOf(event->modifiers());
    Host().Dispatch([this, row, shift] { FList.UserClick(row, shift); });
}

// Qt sends this in place of the second press, so without it every other click of a quick series
// would be lost.
void TListBoxView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

// The model's selection changes by clicks and keys only.
void TListBoxView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

void TListBoxView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

void TListBoxView::keyPressEvent(QKeyEvent* event) {
    const int count = FList.Count();
    const int current = FList.ItemIndex();
    int target;
    switch (event->key()) {
        case Qt::Key_Up: target = current - 1; break;
        case Qt::Key_Down: target = current + 1; break;
        case Qt::Key_PageUp: target = current - PageLines(); break;
        case Qt::Key_PageDown: target = current + PageLines(); break;
        case Qt::Key_Home: target = 0; break;
        case Qt::Key_End: target = count - 1; break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter previews the current line, as a click on it does.
            event->accept();
            if (current >= 0) Host().Dispatch([this] { FList.Click(); });
            return;
        // An ignored key goes on to the parent widget.
        default: event->ignore(); return;
    }
    event->accept();
    if (count == 0) return;
    target = current < 0 ? 0 : std::clamp(target, 0, count - 1);
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::ShiftModifier)) {
        // Ctrl moves the focus line only, as in extended-selection lists.
        Host().Dispatch([this, target] { FList.SetItemIndex(target); });
        return;
    }
    // The target is already the only selected line, so nothing would change.
    if (target == current && FList.Selected(target) && FList.SelCount() == 1) return;
    // The keys move the selection and leave the preview and the focus alone.
    const TShiftState shift = ShiftStateOf(modifiers) & ssShift;
    // Of the modifiers only Shift is passed on, so Ctrl with Shift extends the selection just as
    // Shift alone does.
    Host().Dispatch([this, target, shift] { FList.UserSelect(target, shift); });
}

// The columns never scroll themselves: the scroll box around them does.
void TListBoxView::wheelEvent(QWheelEvent* event) { event->ignore(); }

void TListBoxView::contextMenuEvent(QContextMenuEvent* event) {
    if (!Popup) return;
    // Called before the menu opens, so its entries can still be brought up to date.
    if (OnPopup) OnPopup();
    Popup->popup(event->globalPos());
}

// ---------------------------------------------------------------------- edit

TEditView::TEditView(TQtHost& host, TEdit& edit, QWidget* parent)
    : QLineEdit(parent), TControlView(host, edit, *this), FEdit(edit) {
    // A field the user cannot edit still shows its text in the platform's
    // normal text colour: it is there to be read.
    QPalette palette = this->palette();
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::Base, QPalette::WindowText})
        palette.setColor(QPalette::Disabled, role, palette.color(QPalette::Active, role));
    setPalette(palette);
}

void TEditView::Sync() {
    SyncBounds();
    if (isReadOnly() != FEdit.ReadOnly) setReadOnly(FEdit.ReadOnly);
    const QString text = ToQString(FEdit.Text());
    // Setting an equal text again would still drop the user's selection and undo history and move
    // the cursor.
    if (this->text() != text) {
        setText(text);
        // setText leaves the cursor at the end; moving it back shows the start of a long text.
        setCursorPosition(0);
    }
}

// --------------------------------------------------------------------- image

QImage QImageOf(const TGraphic* picture) {
    // No picture, or one that is not a bitmap graphic, gives a null image, which paintEvent leaves
    // undrawn.
    const auto* graphic = dynamic_cast<const TBitmapGraphic*>(picture);
    if (!graphic) return QImage();
    const TBitmap& bitmap = graphic->Bitmap();
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0) return QImage();
    // The rows are written straight into the image, so ReadRowAsRgb24 has to deliver blue first,
    // whatever its name suggests.
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_BGR888);
    if (image.isNull()) return QImage();  // too large to show
    try {
        for (int y = 0; y < bitmap.Height(); ++y) bitmap.ReadRowAsRgb24(y, image.scanLine(y));
    } catch (...) {
        return QImage();  // a format without a row reader shows nothing
    }
    return image;
}

TImageView::TImageView(TQtHost& host, TImage& image, QWidget* parent)
    : QWidget(parent), TControlView(host, image, *this), FImage(image) {}

void TImageView::Sync() {
    SyncBounds();
    // A new picture is recognised by its address, so one changed in place is not converted again.
    // The pointer is kept and paintEvent reads through it: a picture has to live until Sync has
    // seen its replacement.
    if (FImage.Picture() != FPicture) {
        FPicture = FImage.Picture();
        FShown = QImageOf(FPicture);
        update();
    }
}

void TImageView::paintEvent(QPaintEvent*) {
    if (const auto* blank = dynamic_cast<const TBlankPage*>(FPicture)) {
        // A white page with the reason it stays blank.
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.setPen(Qt::black);
        painter.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap,
                         ToQString(blank->Text()));
        return;
    }
    if (FShown.isNull()) return;
    QPainter painter(this);
    // Drawn unscaled from the corner, so the positions the mouse handlers pass on are also
    // positions in the picture.
    painter.drawImage(0, 0, FShown);
}

void TImageView::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    const TMouseButton button = MouseButtonOf(event->button());
    const TShiftState shift = ShiftStateOf(event->modifiers());
    Host().Dispatch([&] { FImage.MouseDown(button, shift, p.x(), p.y()); });
}

void TImageView::mouseMoveEvent(QMouseEvent* event) {
    // Qt reports moves only while a button is held, unless mouse tracking is switched on.
    const QPoint p = event->position().toPoint();
    const TShiftState shift = ShiftStateOf(event->modifiers());
    Host().Dispatch([&] { FImage.MouseMove(shift, p.x(), p.y()); });
}

void TImageView::mouseReleaseEvent(QMouseEvent* event) {
    // The widget that got the press also gets the release, even outside its bounds, so the
    // position may be negative or beyond the picture.
    const QPoint p = event->position().toPoint();
    const TMouseButton button = MouseButtonOf(event->button());
    const TShiftState shift = ShiftStateOf(event->modifiers());
    Host().Dispatch([&] { FImage.MouseUp(button, shift, p.x(), p.y()); });
}

}  // namespace corvale
