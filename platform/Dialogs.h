// The open-file dialog.
#pragma once

#include <string>
#include <vector>

#include "platform/Controls.h"

namespace corvale {

class TOpenDialog : public TComponent {
public:
    TOpenDialog(TComponent* owner, std::string name) : TComponent(owner) { SetName(std::move(name)); }

    // "Title|pattern;pattern|Title|pattern..." pairs, as the dialog offers them.
    std::string Filter;
    int FilterIndex = 1;  // 1-based: the pair preselected
    bool AllowMultiSelect = false;

    // The chosen paths; callers may also fill and edit this list themselves.
    std::vector<std::string>& Files() { return FFiles; }
    const std::vector<std::string>& Files() const { return FFiles; }

    // Shows the dialog. On confirmation the chosen paths replace Files and the
    // current folder becomes the folder of the chosen files; on cancel nothing
    // changes and the result is false.
    bool Execute();

private:
    std::vector<std::string> FFiles;
};

}  // namespace corvale
