#include "platform/Dialogs.h"

#include "platform/Files.h"
#include "platform/Application.h"

namespace corvale {

bool TOpenDialog::Execute() {
    std::vector<std::string> chosen;
    if (!Application().Host().ExecuteOpenDialog(*this, chosen) || chosen.empty()) return false;
    FFiles = std::move(chosen);
    // The dialog does not keep the process's current folder.
    const std::string& first = FFiles.front();
    const auto slash = first.rfind('/');
    if (slash != std::string::npos) SetCurrentDir(slash == 0 ? "/" : first.substr(0, slash));
    return true;
}

}  // namespace corvale
