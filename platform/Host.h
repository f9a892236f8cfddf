// The services only a real desktop supplies. The window model holds state and
// behaviour; a host (the Qt binding, the console front end, the scripted test
// host) answers for what needs a screen, a user or the window system.
// Each service is one virtual function, so adding one touches this class and
// the hosts, nothing else.
#pragma once

#include <string>

namespace corvale {

class THost {
public:
    virtual ~THost() = default;

    // The modal input box. value holds the preset text on entry and the
    // edited text after OK; returns true for OK, false for Cancel (value is
    // then left as it came in).
    virtual bool InputQuery(const std::string& title, const std::string& prompt, std::string& value) = 0;
};

// The input box as a function of the preset: the edited text on OK, the
// preset unchanged on Cancel.
std::string InputBox(THost& host, const std::string& title, const std::string& prompt, const std::string& preset);

}  // namespace corvale
