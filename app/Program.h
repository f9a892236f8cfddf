// Program entry shared by the desktop front ends.
#pragma once

#include <string>
#include <vector>

#include "platform/Host.h"

namespace corvale {

// Attaches host, creates the main window (which queues args[1..]), then the
// preview window, and runs the message loop until the main window closes.
int RunProgram(THost& host, const std::vector<std::string>& args);

}  // namespace corvale
