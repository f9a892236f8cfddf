// Options of the command-line front end.
#pragma once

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

extern const char* const CliUsage;
extern const char* const CliVersion;  // "corvale-cli VERSION"

}  // namespace corvale
