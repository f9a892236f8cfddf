// A main window made without the front end, with a console host attached
// for as long as it lives.
#pragma once

#include <memory>
#include <sstream>

#include "app/FCorvale.h"
#include "cli/ConsoleHost.h"
#include "platform/Application.h"

namespace corvale::test {

class TFormScope {
public:
    TFormScope() : Host(Out, Err, false) {
        Application().Reset();
        Application().SetHost(&Host);
        Form = std::make_unique<TForm1>("absent.ini");
    }
    ~TFormScope() {
        Form.reset();
        Application().Reset();
        Application().SetHost(nullptr);
    }
    TFormScope(const TFormScope&) = delete;
    TFormScope& operator=(const TFormScope&) = delete;
    std::ostringstream Out, Err;
    TConsoleHost Host;
    std::unique_ptr<TForm1> Form;
};

}  // namespace corvale::test
