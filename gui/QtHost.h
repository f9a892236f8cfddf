// The desktop host: real windows, dialogs, keyboard and screen for the window
// model. Every model control that is on screen has a view (a widget bound to
// it); the model reports its changes here and the views catch up before the
// next paint, after each handler and whenever pending messages run.
#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/Host.h"

class QWidget;

namespace corvale {

class TControl;
class TControlView;
class TForm;
class TForm1;
class TMainWindowView;
class TPreviewWindowView;

class TQtHost : public QObject, public THost {
public:
    // Needs the QApplication; it watches every input event of the application
    // for the keyboard state and the main window's shortcuts.
    TQtHost();
    ~TQtHost() override;
    TQtHost(const TQtHost&) = delete;
    TQtHost& operator=(const TQtHost&) = delete;

    // Builds the widgets of the main window and of its preview window, if it
    // has one. The message loop attaches the application's main window by
    // itself; the views go when the loop ends or at Detach.
    void Attach(TForm1& main);
    void Detach();
    TMainWindowView* MainWindow() const { return FMainWindow.get(); }
    TPreviewWindowView* PreviewWindow() const { return FPreviewWindow.get(); }

    bool InputQuery(const std::string& title, const std::string& prompt, std::string& value) override;
    bool CheckedInputQuery(const std::string& title, const std::string& prompt, std::string& value,
                           const TValueCheck& check) override;
    bool ExecuteOpenDialog(const TOpenDialog& dialog, std::vector<std::string>& chosen) override;
    void ShowMessage(const std::string& text) override;
    void ShowWarning(const std::string& text, const std::string& caption) override;
    void ShowError(const std::string& text) override;
    void ProcessMessages() override;
    void RunMessageLoop() override;
    void QuitMessageLoop() override;
    TKeyboardState KeyboardState() override;
    int ScreenWidth() override;
    int ScreenHeight() override;
    TFrameMetrics FrameMetrics() override { return FFrame; }
    TFrameMetrics FrameMetrics(const TForm& form) override;
    int TextWidth(const TFont& font, const std::string& text) override;
    void Changed(TControl& control) override;
    void Repaint(TControl& control) override;

    // Views register themselves for their control.
    void Register(TControlView& view);
    void Unregister(TControlView& view);
    TControlView* ViewOf(const TControl* control) const;
    // The view catches up with its control at the next flush.
    void MarkDirty(TControlView& view);
    // Brings every view whose control changed up to date.
    void Flush();
    // Runs a model handler for a window event as the message loop does: an
    // exception goes to the standard error box. The views catch up after it.
    // False when the handler raised.
    bool Dispatch(const std::function<void()>& handler);

    // A top-level window's frame as the window system drew it; forms take
    // their outer size from the model, so a new frame size re-sizes them.
    void NoteFrame(const QWidget& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void TrackModifiers(QEvent* event);
    bool HandleShortCut(QObject* receiver, QEvent* event);
    QWidget* DialogParent() const;

    std::map<const TControl*, TControlView*> FViews;
    std::vector<TControlView*> FDirty;
    bool FFlushPosted = false;
    bool FFlushing = false;
    std::unique_ptr<TMainWindowView> FMainWindow;
    std::unique_ptr<TPreviewWindowView> FPreviewWindow;
    Qt::KeyboardModifiers FModifiers;
    TFrameMetrics FFrame{0, 0, 120, 30};
};

}  // namespace corvale
