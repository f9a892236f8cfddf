// The command-line front end: the main window's model driven without a
// desktop, through the console host.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace corvale {

// args excludes the program name. Returns the exit status: 0 after "Done"
// with every entry written, 1 when an error ended a loading or the run, 2 for
// bad options, 3 when the run completed but skipped entries.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool progress);
// The same, with in as the standard input that "--from -" reads.
int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
           bool progress);

}  // namespace corvale
