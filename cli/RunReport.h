// The run as JSON lines, one per entry, for scripts and cluster recipes
// that collect results without reading messages.
#pragma once

#include <ostream>
#include <string>

#include "app/BatchRun.h"

namespace corvale {

// Each line is one JSON object with the fields
//   source      the queued path (ARCHIVE|MEMBER for a member)
//   status      "written", "damaged" (written from damaged data), "skipped"
//               or "exists" (left alone by --skip-existing)
//   output      the file written, or the output archive; null when none
//   member      the member stored in the output archive; null when none
//   reason      why it was skipped, left alone or damaged; "" when written
//   kind        what kind of failure that was (FailureKindName); null when none
//   width_in, height_in, width_out, height_out
//               the page as loaded and as written; null when not written
//   ms          milliseconds the entry took
class TRunReport {
public:
    explicit TRunReport(std::ostream& out) : FOut(out) {}
    // An entry the run went through (folder entries of archives are none).
    void Entry(const TEntryOutcome& outcome, const std::string& reason);
    // A path that could not be queued.
    void Skipped(const std::string& path, const TFailure& failure, const std::string& reason);

private:
    std::ostream& FOut;
};

// text as a JSON string, quotes included.
std::string JsonString(const std::string& text);

}  // namespace corvale
