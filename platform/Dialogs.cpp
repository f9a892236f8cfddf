#include "platform/Dialogs.h"

#include "platform/Files.h"
#include "platform/Application.h"

namespace corvale {

bool TOpenDialog::Execute() {
    std::vector<std::string> chosen;
    if (!Application().Host().ExecuteOpenDialog(*this, chosen) || chosen.empty()) return false;
    FFiles = std::move(chosen);
    // The dialog does not keep the process's current folder.
    if (FFiles.front().find('/') != std::string::npos) SetCurrentDir(FolderOfFile(FFiles.front()));
    return true;
}

}  // namespace corvale
