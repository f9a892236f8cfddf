// What the command line accepts as settings: every line is checked before
// any is applied, so a typing mistake stops the command instead of quietly
// doing something else.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "platform/Components.h"

namespace corvale {

extern const char* const SNotABoolean;  // why a check mark's value is refused

// Why a line of the settings file's syntax is refused on form, or empty:
// it names no setting or property, its value is not a number in the
// item's range, its choice names no choice of the group, or its check mark
// is none of the settings file's forms (a number, zero meaning unchecked,
// or True or False in any letter case).
std::string SettingLineProblem(const TComponent& form, const std::string& line);

// The settings lines of the options in the order they take effect: the
// named options as given, then the --set lines.
std::vector<TSettingLine> SettingLinesOf(const TCliOptions& options);
// "ORIGIN: REASON" for the first of lines that form refuses; empty when it
// takes them all.
std::string FirstSettingProblem(const TComponent& form, const std::vector<TSettingLine>& lines);

// The lines of a settings file that the file's reader would not understand
// (they do nothing, or stop the reading), each as "FILE:N: LINE: REASON".
// The reader stays lenient; the command line names them.
std::vector<std::string> SettingsFileProblems(const TComponent& form, const std::string& fileName,
                                              std::istream& text);

}  // namespace corvale
