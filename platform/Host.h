// The services only a real desktop supplies. The window model holds state and
// behaviour; a host (the Qt binding, the console front end, the scripted test
// host) answers for what needs a screen, a user or the window system.
// Each service is one virtual function, so adding one touches this class and
// the hosts, nothing else.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvale {

class TControl;
struct TFont;
class TForm;
class TOpenDialog;

// The platform's table of key states: entry k has bit 0x80 set while
// virtual key k is held down.
using TKeyboardState = std::array<uint8_t, 256>;

// Why a text typed into an input box cannot be taken, or empty when it can.
using TValueCheck = std::function<std::string(const std::string& text)>;

// Frame and minimum size of a top-level window, in pixels.
struct TFrameMetrics {
    int FrameWidth = 8;    // left plus right border
    int FrameHeight = 30;  // caption bar plus top and bottom border
    int MinWidth = 120;    // a window never gets narrower or lower than this
    int MinHeight = 30;
};

class THost {
public:
    virtual ~THost() = default;

    // The modal input box. value holds the preset text on entry and the
    // edited text after OK; returns true for OK, false for Cancel (value is
    // then left as it came in).
    virtual bool InputQuery(const std::string& title, const std::string& prompt, std::string& value) = 0;
    // The input box that refuses OK while check finds a problem with the
    // text, and says what it is. Hosts without such a box ask again, with
    // the problem under the prompt, until the text passes or Cancel.
    virtual bool CheckedInputQuery(const std::string& title, const std::string& prompt, std::string& value,
                                   const TValueCheck& check);
    // Modal open-file dialog; fills chosen and returns true when the user confirms.
    virtual bool ExecuteOpenDialog(const TOpenDialog& dialog, std::vector<std::string>& chosen) = 0;
    // Modal message box with an OK button.
    virtual void ShowMessage(const std::string& text) = 0;
    // Modal message box with a warning icon and a caption of its own.
    virtual void ShowWarning(const std::string& text, const std::string& /*caption*/) { ShowMessage(text); }
    // The application's standard error box.
    virtual void ShowError(const std::string& text) = 0;
    // The error box for a failure of a file: fileName is the file, and
    // systemError the errno value behind it (0 when none). The box shows the
    // text alone; hosts that can say more override it.
    virtual void ShowFileError(const std::string& text, const std::string& /*fileName*/, int /*systemError*/) {
        ShowError(text);
    }

    // Delivers the window messages waiting now, then returns.
    virtual void ProcessMessages() = 0;
    // Delivers messages until QuitMessageLoop is called.
    virtual void RunMessageLoop() = 0;
    virtual void QuitMessageLoop() = 0;

    virtual TKeyboardState KeyboardState() = 0;
    // Size of the primary display.
    virtual int ScreenWidth() = 0;
    virtual int ScreenHeight() = 0;
    virtual TFrameMetrics FrameMetrics() { return {}; }
    // The same for one form: a scroll bar the window shows takes its room
    // from the client area too.
    virtual TFrameMetrics FrameMetrics(const TForm&) { return FrameMetrics(); }
    // Width in pixels of text drawn with font.
    virtual int TextWidth(const TFont& font, const std::string& text) = 0;

    // A control's state changed; hosts bring their view up to date when they
    // next get the chance.
    virtual void Changed(TControl&) {}
    // A control must be drawn again now.
    virtual void Repaint(TControl&) {}
};

// The input box as a function of the preset: the edited text on OK, the
// preset unchanged on Cancel.
std::string InputBox(THost& host, const std::string& title, const std::string& prompt, const std::string& preset);

}  // namespace corvale
