// One way to say that something went wrong with a file, for every place that
// turns a failure into a line of text.
#pragma once

#include <string>

namespace corvale {

// A failure of a file as one line: the file, unless the message names it
// already or it is the one the line is about (about), then the message, then
// the system's reason when there is one: "FILE: MESSAGE (REASON)".
std::string FailureLine(const std::string& message, const std::string& fileName, int systemError,
                        const std::string& about = std::string());

}  // namespace corvale
