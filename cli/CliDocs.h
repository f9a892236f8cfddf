// What the option table says, in each place a user reads it: --help, the
// manual page, the bash completion, the README.
#pragma once

#include <string>

namespace corvale {

// corvale-cli --help.
std::string CliHelpText();

// The manual page's option sections, from ".SH INPUT" to the end of
// ".SH MANY MACHINES", in groff's man macros.
std::string CliManOptions();

// docs/corvale-cli.bash-completion, whole.
std::string CliBashCompletion();

// The README's option table, in Markdown.
std::string CliReadmeOptions();

// text with what lies between the lines holding begin and end (both kept)
// replaced by body; false when either line is missing.
bool ReplaceBetween(std::string& text, const std::string& begin, const std::string& end, const std::string& body);

}  // namespace corvale
