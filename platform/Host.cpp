#include "platform/Host.h"

namespace corvale {

std::string InputBox(THost& host, const std::string& title, const std::string& prompt, const std::string& preset) {
    std::string value = preset;
    if (!host.InputQuery(title, prompt, value)) return preset;
    return value;
}

}  // namespace corvale
