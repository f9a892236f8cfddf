#include "cli/SettingChecks.h"

#include "app/FCorvaleMenus.h"
#include "app/SettingValues.h"
#include "platform/Conversions.h"
#include "platform/Menus.h"
#include "platform/StrUtils.h"
#include "settings/UMenuSystem.h"

namespace corvale {

const char* const SNotABoolean = "not a boolean (-1 or 0, True or False)";

namespace {

// The settings file's reader takes a number (zero is false) or True/False.
bool IsSettingsBoolean(const std::string& text) {
    long double number = 0;
    return TryStrToFloat(text, number) || SameText(text, "true") || SameText(text, "false");
}

std::string ChoiceList(const TMenuItem& group) {
    std::string list;
    for (int i = 0; i < group.Count(); ++i) list += (i ? ", " : "") + group.Items(i)->Name();
    return list;
}

// Why a line is refused, and whether it is a check mark the settings file's
// reader cannot read, which stops the reading.
struct TLineProblem {
    std::string Text;
    bool StopsReading = false;
};

TLineProblem LineProblem(const TComponent& form, const std::string& line) {
    if (std::string problem = SettingsLineProblem(form, line); !problem.empty()) return {problem};
    const TSettingsLine parsed = ParseSettingsLine(line);
    const auto* item = dynamic_cast<const TMenuItem*>(form.FindComponent(parsed.Name));
    if (parsed.Property == "Checked") {
        if (!IsSettingsBoolean(parsed.Value)) return {SNotABoolean, true};
        return {};
    }
    if (parsed.Property == "Hint") return {};
    if (item->Count() > 0) {
        if (!parsed.Property.empty()) return {};  // the group's caption
        const auto* choice = dynamic_cast<const TMenuItem*>(form.FindComponent(parsed.Value));
        if (!choice || choice->Parent() != item)
            return {"not a choice of " + item->Name() + " (" + ChoiceList(*item) + ")"};
        return {};
    }
    return {SettingValueProblem(item->Name(), parsed.Value)};
}

}  // namespace

std::string SettingLineProblem(const TComponent& form, const std::string& line) {
    return LineProblem(form, line).Text;
}

std::vector<TSettingLine> SettingLinesOf(const TCliOptions& options) {
    std::vector<TSettingLine> lines = options.Named;
    for (const std::string& line : options.Sets) lines.push_back({"--set " + line, line});
    return lines;
}

std::string FirstSettingProblem(const TComponent& form, const std::vector<TSettingLine>& lines) {
    for (const TSettingLine& line : lines)
        if (const std::string problem = SettingLineProblem(form, line.Line); !problem.empty())
            return line.Origin + ": " + problem;
    return {};
}

std::vector<std::string> SettingsFileProblems(const TComponent& form, const std::string& fileName,
                                              std::istream& text) {
    std::vector<std::string> problems;
    std::string line;
    int number = 0;
    // The reader's own line ends: CR or LF end a line, 0x1A the file.
    std::string all((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    if (const size_t end = all.find('\x1a'); end != std::string::npos) all.resize(end);
    size_t at = 0;
    while (at < all.size()) {
        const size_t stop = all.find_first_of("\r\n", at);
        line = all.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
        ++number;
        at = stop == std::string::npos ? all.size() : all.find('\n', stop);
        at = at == std::string::npos ? all.size() : at + 1;
        if (line.empty() || line[0] == '#') continue;
        const TLineProblem problem = LineProblem(form, line);
        if (problem.Text.empty()) continue;
        problems.push_back(fileName + ":" + std::to_string(number) + ": " + line + ": " + problem.Text);
        if (problem.StopsReading) {
            problems.back() += "; the lines after it are not read";
            break;
        }
    }
    return problems;
}

}  // namespace corvale
