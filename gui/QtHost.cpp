/*
 * Connects the window model to Qt in both directions. Model changes arrive through Changed, which
 * puts views on a dirty list; Flush empties that list by calling Sync on them, either from a
 * posted timer or directly before dialogs, around pending events and after handlers. Window events
 * go the other way through Dispatch, which runs a model handler and then flushes. An
 * application-wide event filter tracks the modifier keys and offers key presses to the model's
 * shortcuts before widgets get them. The view map and dirty list hold plain pointers, so a view
 * must unregister before it dies.
 */
#include "gui/QtHost.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/FCorvale.h"
#include "gui/ControlViews.h"
#include "gui/FormView.h"
#include "gui/MainWindow.h"
#include "gui/PreviewWindow.h"
#include "gui/QtConvert.h"
#include "platform/Application.h"
#include "platform/ScopeExit.h"

namespace corvale {

namespace {

// Title of the message and error boxes: the application's own.
const char* const BoxTitle = "Corvale";

constexpr uint16_t VK_MENU = 18;  // Alt

}  // namespace

// Modifiers may already be held at start-up, before the filter has seen an event, so their state
// is asked for once.
TQtHost::TQtHost() : FModifiers(QGuiApplication::queryKeyboardModifiers()) { qApp->installEventFilter(this); }

TQtHost::~TQtHost() {
    Detach();
    // Another host may have been set in the meantime; it is left in place.
    if (Application().HasHost() && &Application().Host() == this) Application().SetHost(nullptr);
}

void TQtHost::Attach(TForm1& main) {
    Detach();
    FMainWindow = std::make_unique<TMainWindowView>(*this, main);
    if (main.Form2) FPreviewWindow = std::make_unique<TPreviewWindowView>(*this, *main.Form2);
    // New views have not read their controls yet, so all of them are queued and synced at once.
    for (const auto& [control, view] : FViews) MarkDirty(*view);
    Flush();
}

void TQtHost::Detach() {
    FPreviewWindow.reset();
    FMainWindow.reset();
    // The list holds plain pointers, so nothing may stay in it once the windows and their views
    // are gone.
    FDirty.clear();
}

// ------------------------------------------------------------------ dialogs

QWidget* TQtHost::DialogParent() const {
    // One of the two windows is the parent if it is active, otherwise the main window if it is
    // visible. With neither, the box opens without a parent.
    QWidget* active = QApplication::activeWindow();
    if (active && (active == FMainWindow.get() || active == FPreviewWindow.get())) return active;
    return FMainWindow && FMainWindow->isVisible() ? FMainWindow.get() : nullptr;
}

bool TQtHost::InputQuery(const std::string& title, const std::string& prompt, std::string& value) {
    // The box runs an event loop of its own, so the windows behind it are brought up to date
    // first.
    Flush();
    QInputDialog dialog(DialogParent());
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(ToQString(title));
    dialog.setLabelText(ToQString(prompt));
    dialog.setTextValue(ToQString(value));
    // On cancel value keeps what the caller passed in.
    if (dialog.exec() != QDialog::Accepted) return false;
    value = FromQString(dialog.textValue());
    return true;
}

// The input box with a line under the field that says what is wrong with
// the text; OK waits until nothing is.
bool TQtHost::CheckedInputQuery(const std::string& title, const std::string& prompt, std::string& value,
                                const TValueCheck& check) {
    Flush();
    QDialog dialog(DialogParent());
    dialog.setWindowTitle(ToQString(title));
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(ToQString(prompt), &dialog);
    auto* field = new QLineEdit(ToQString(value), &dialog);
    field->setObjectName(QStringLiteral("value"));
    label->setBuddy(field);
    auto* problem = new QLabel(&dialog);
    problem->setObjectName(QStringLiteral("problem"));
    problem->setTextFormat(Qt::PlainText);
    // Room for the reason from the start, so the box does not jump.
    problem->setMinimumHeight(problem->fontMetrics().height());
    dialog.setMinimumWidth(problem->fontMetrics().averageCharWidth() * 44);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(label);
    layout->addWidget(field);
    layout->addWidget(problem);
    layout->addWidget(buttons);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    auto recheck = [&] {
        // Without a check the reason is empty, which leaves OK enabled.
        const std::string reason = check ? check(FromQString(field->text())) : std::string();
        problem->setText(ToQString(reason));
        ok->setEnabled(reason.empty());
    };
    QObject::connect(field, &QLineEdit::textChanged, &dialog, recheck);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        // Acceptance rests on a fresh check of the text, not on the result of the last edit.
        recheck();
        if (ok->isEnabled()) dialog.accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    recheck();
    field->selectAll();
    if (dialog.exec() != QDialog::Accepted) return false;
    value = FromQString(field->text());
    return true;
}

bool TQtHost::ExecuteOpenDialog(const TOpenDialog& openDialog, std::vector<std::string>& chosen) {
    Flush();
    QFileDialog dialog(DialogParent());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(openDialog.AllowMultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setDirectory(QDir::currentPath());
    const QStringList filters = NameFiltersOf(openDialog.Filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // FilterIndex counts from 1: index 2 selects filters[1]. An index outside the list selects
        // nothing here.
        if (openDialog.FilterIndex >= 1 && openDialog.FilterIndex <= filters.size())
            dialog.selectNameFilter(filters[openDialog.FilterIndex - 1]);
    }
    if (dialog.exec() != QDialog::Accepted) return false;
    chosen.clear();
    for (const QString& file : dialog.selectedFiles()) chosen.push_back(LocalPathOf(file));
    return !chosen.empty();
}

void TQtHost::ShowMessage(const std::string& text) {
    Flush();
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(BoxTitle), ToQString(text), QMessageBox::Ok, DialogParent());
    box.exec();
}

void TQtHost::ShowWarning(const std::string& text, const std::string& caption) {
    Flush();
    QMessageBox box(QMessageBox::Warning, ToQString(caption), ToQString(text), QMessageBox::Ok, DialogParent());
    box.exec();
}

void TQtHost::ShowError(const std::string& text) {
    Flush();
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(BoxTitle), ToQString(text), QMessageBox::Ok,
                    DialogParent());
    box.exec();
}

// ------------------------------------------------------------ message loop

void TQtHost::ProcessMessages() {
    // The first flush lets paint events draw current values; the second shows what the handled
    // events changed.
    Flush();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    Flush();
}

void TQtHost::RunMessageLoop() {
    if (!FMainWindow)
        if (auto* main = dynamic_cast<TForm1*>(Application().MainForm())) Attach(*main);
    Flush();
    QApplication::exec();
    // The forms go once the loop has ended; their windows go first.
    Detach();
}

void TQtHost::QuitMessageLoop() { QCoreApplication::exit(0); }

// ------------------------------------------------------- keyboard and screen

TKeyboardState TQtHost::KeyboardState() {
    TKeyboardState state{};
    // The high bit, 0x80, marks a key as held, as in the Windows key state table.
    if (FModifiers & Qt::ShiftModifier) state[VK_SHIFT] = 0x80;
    if (FModifiers & Qt::ControlModifier) state[VK_CONTROL] = 0x80;
    if (FModifiers & Qt::AltModifier) state[VK_MENU] = 0x80;
    return state;
}

// The state of the keyboard as of the input event being handled, like the
// desktop's key state table.
void TQtHost::TrackModifiers(QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            FModifiers = key->modifiers();
            Qt::KeyboardModifier own = Qt::NoModifier;
            if (key->key() == Qt::Key_Shift) own = Qt::ShiftModifier;
            if (key->key() == Qt::Key_Control) own = Qt::ControlModifier;
            if (key->key() == Qt::Key_Alt) own = Qt::AltModifier;
            // A modifier key's own event may carry the state before it.
            if (own != Qt::NoModifier) FModifiers.setFlag(own, event->type() == QEvent::KeyPress);
            break;
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            FModifiers = static_cast<QInputEvent*>(event)->modifiers();
            break;
        // Keys may have gone down or up while another application had the keyboard.
        case QEvent::ApplicationActivate:
            FModifiers = QGuiApplication::queryKeyboardModifiers();
            break;
        default:
            break;
    }
}

// The main window's action shortcuts work in both windows while enabled,
// before the focused control sees the key; not inside dialogs and menus.
bool TQtHost::HandleShortCut(QObject* receiver, QEvent* event) {
    // A key press passes this filter for the native window object as well as for widgets; only a
    // widget's counts.
    if (event->type() != QEvent::KeyPress || !receiver->isWidgetType()) return false;
    QWidget* window = static_cast<QWidget*>(receiver)->window();
    if (!window || (window != FMainWindow.get() && window != FPreviewWindow.get())) return false;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const TShortCut shortcut = ShortCutOf(key->key(), key->modifiers());
    if (shortcut == 0) return false;
    // Stays false when the handler raises, so the key then goes on to the focused control.
    bool executed = false;
    Dispatch([&] { executed = Application().IsShortCut(shortcut); });
    return executed;
}

bool TQtHost::eventFilter(QObject* watched, QEvent* event) {
    TrackModifiers(event);
    // Returning true ends the event here, and the focused control does not see the key.
    if (HandleShortCut(watched, event)) return true;
    return QObject::eventFilter(watched, event);
}

int TQtHost::ScreenWidth() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 0;
}

int TQtHost::ScreenHeight() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}

int TQtHost::TextWidth(const TFont& font, const std::string& text) {
    return QFontMetrics(QFontOf(font)).horizontalAdvance(ToQString(text));
}

TFrameMetrics TQtHost::FrameMetrics(const TForm& form) {
    TFrameMetrics metrics = FFrame;
    // A visible horizontal scroll bar takes height from the client area like a frame does, so it
    // is added for that form only.
    if (const auto* view = dynamic_cast<const TFormView*>(ViewOf(&form))) metrics.FrameHeight += view->ScrollBarHeight();
    return metrics;
}

void TQtHost::NoteFrame(const QWidget& window) {
    // What the outer size has beyond the client size: 816 x 639 around 800 x 600 gives a frame of
    // 16 x 39.
    const QSize frame = window.frameGeometry().size() - window.geometry().size();
    if (frame.width() <= 0 && frame.height() <= 0) return;  // none drawn, or not yet
    // Without this test each report of the same frame would queue both windows for another sync.
    if (frame == QSize(FFrame.FrameWidth, FFrame.FrameHeight)) return;
    FFrame.FrameWidth = frame.width();
    FFrame.FrameHeight = frame.height();
    if (FMainWindow) MarkDirty(*FMainWindow);
    if (FPreviewWindow) MarkDirty(*FPreviewWindow);
}

// -------------------------------------------------------------------- views

void TQtHost::Register(TControlView& view) { FViews[&view.Control()] = &view; }

void TQtHost::Unregister(TControlView& view) {
    auto it = FViews.find(&view.Control());
    // The entry is removed only if it is still this view's; a later view of the same control keeps
    // its own.
    if (it != FViews.end() && it->second == &view) FViews.erase(it);
    std::erase(FDirty, &view);
}

TControlView* TQtHost::ViewOf(const TControl* control) const {
    auto it = FViews.find(control);
    return it == FViews.end() ? nullptr : it->second;
}

void TQtHost::MarkDirty(TControlView& view) {
    // The flag keeps a view from entering the list twice, however many changes its control
    // reports.
    if (!view.Dirty) {
        view.Dirty = true;
        FDirty.push_back(&view);
    }
    // The zero timer fires when control is back in the event loop, so the changes of one handler
    // share one posted flush.
    if (!FFlushPosted) {
        FFlushPosted = true;
        QTimer::singleShot(0, this, [this] {
            FFlushPosted = false;
            Flush();
        });
    }
}

void TQtHost::Changed(TControl& control) {
    if (TControlView* view = ViewOf(&control)) MarkDirty(*view);
    // A container places and sizes its content after its controls.
    if (TControlView* parent = ViewOf(control.Parent())) MarkDirty(*parent);
}

void TQtHost::Repaint(TControl& control) {
    // repaint draws immediately, so the view must hold the new values by then.
    Flush();
    if (TControlView* view = ViewOf(&control)) view->Widget().repaint();
}

void TQtHost::Flush() {
    // A Sync can lead back here. The inner call returns, and the loop of the outer one picks up
    // what was added.
    if (FFlushing) return;
    FFlushing = true;
    TScopeExit reset([this] { FFlushing = false; });
    while (!FDirty.empty()) {
        std::vector<TControlView*> dirty;
        // Views marked dirty during the pass go into the emptied FDirty, not into the vector being
        // walked, and get a pass of their own.
        dirty.swap(FDirty);
        for (TControlView* view : dirty) {
            // Cleared before Sync, so that a change made while syncing queues the view again.
            view->Dirty = false;
            try {
                view->Sync();
            } catch (...) {
                // The failure of one view is reported and the remaining ones still sync.
                Application().HandleException();
            }
        }
    }
}

bool TQtHost::Dispatch(const std::function<void()>& handler) {
    const bool ok = Application().Dispatch(handler);
    // The main window syncs after every handler, even if no control reported a change.
    if (FMainWindow) MarkDirty(*FMainWindow);
    Flush();
    return ok;
}

}  // namespace corvale
