/*
 * Assembles an error line from separate parts: "cannot read", "a.tif" and error 13 become "a.tif:
 * cannot read (Permission denied)", while error 0 adds no brackets.
 */
#include "platform/FailureLine.h"

#include <cstring>

namespace corvale {

std::string FailureLine(const std::string& message, const std::string& fileName, int systemError,
                        const std::string& about) {
    std::string line = message;
    if (!fileName.empty() && fileName != about && message.find(fileName) == std::string::npos)
        line = fileName + ": " + message;
    if (systemError != 0) line += std::string(" (") + std::strerror(systemError) + ")";
    return line;
}

}  // namespace corvale
