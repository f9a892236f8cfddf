// Options of the command-line front end.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvale {

// A settings line a named option stands for, with the option as typed, which
// a message about the line names.
struct TSettingLine {
    std::string Origin;  // "--height 1200"
    std::string Line;    // "CFixedValue=1200"
    bool operator==(const TSettingLine&) const = default;
};

struct TCliOptions {
    bool Help = false;
    bool Version = false;
    bool List = false;          // queue and print the queue, convert nothing
    bool SaveSettings = false;  // write corvale.ini after the --set lines
    std::string SettingsFile = "corvale.ini";
    // The named options' settings lines, applied in order after the settings
    // file and before the --set lines.
    std::vector<TSettingLine> Named;
    std::vector<std::string> Sets;   // settings lines, applied in order
    std::vector<std::string> Paths;  // queued like the window's command-line arguments
    std::vector<std::string> FromFiles;  // lists of further paths, one a line; "-" is standard input
    int ShardIndex = 0, ShardCount = 1;   // --shard K/N: keep shard K of N
    bool SkipExisting = false;            // leave entries whose output exists
    int Jobs = 0;                         // entries converted at once; 0: one per processor
    std::string OutputDir;                // outputs under it, mirroring the sources
    std::string Report;                   // JSON lines file; "-" standard output
};

// A command line that cannot be understood; the message says why.
class ECliUsage : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// args excludes the program name. Raises ECliUsage.
TCliOptions ParseCliOptions(const std::vector<std::string>& args);

// The paths listed in text, one a line, in order. Lines holding nothing but
// spaces and tabs are left out; a line's final carriage return (a list
// written on Windows) is not part of its path.
std::vector<std::string> ParsePathList(const std::string& text);

// The one table of options. --help, the manual page's option sections, the
// bash completion and the README's option table are all made from it
// (cli/CliDocs.h; corvale-cli-docs writes the files, the "docs" test checks
// them), so an option is added by adding its row here.

// The headings of --help and of the manual page, in their order.
enum class TOptionSection { Input, Size, Output, Settings, Run, Machines };

// What the completion offers for an option's value.
enum class TValueKind {
    Free,     // nothing: a number or a free text
    File,     // file names
    Folder,   // folder names
    Choice,   // the row's Choices
    Setting,  // the row's Choices, completed without a space after them
};

// Settings-group options also come as --colour-NAME and --mono-NAME.
enum class TGroupForms {
    None,
    Listed,  // --help lists the colour- and mono- forms after the section
    InText,  // the row's own text names them
};

// One use of an option: its value ("" for a flag), the option as typed
// ("--height 1200", which messages name) and, for a group option, the
// settings groups it sets ("C", "M").
struct TOptionUse {
    std::string Value;
    std::string Origin;
    std::vector<std::string> Groups;
};
using TOptionHandler = std::function<void(TCliOptions&, const TOptionUse&)>;

struct TOptionDef {
    std::string Name{};   // "--height"; a name without "--" (PATH) is documented only
    std::string Value{};  // "N", "FILE"; "" for a flag
    TOptionSection Section{};
    std::string Help{};     // --help's text (the manual page's, capitalised)
    std::string Summary{};  // the README table's shorter text
    TValueKind Completes = TValueKind::Free;
    std::vector<std::string> Choices{};
    TGroupForms Groups = TGroupForms::None;
    bool Listed = true;    // false: another row's text describes it
    std::string Alias{};   // "-h"
    TOptionHandler Handle{};
};

const std::vector<TOptionDef>& CliOptionTable();

// A section's heading ("Many machines") and the paragraph that opens it.
struct TSectionDoc {
    TOptionSection Section;
    std::string Title;
    std::string Intro;
};
const std::vector<TSectionDoc>& CliSectionTable();

// The names an option is typed as: --NAME, and for a group option
// --colour-NAME and --mono-NAME, each with the groups it sets.
std::vector<std::pair<std::string, std::vector<std::string>>> OptionForms(const TOptionDef& option);

extern const std::string CliUsage;
extern const char* const CliVersion;  // "corvale-cli VERSION"

}  // namespace corvale
