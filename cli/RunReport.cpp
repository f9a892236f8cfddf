/*
 * Writes a run's report as JSON lines, one object for each reported entry, flushed at once so that
 * finished lines reach the stream while the run goes on. Entry derives the line from an outcome,
 * while Skipped serves a path for which the caller has only a failure. Both write the same keys in
 * the same order, with null where a value does not apply, so a change to the keys in one must be
 * made in the other. Free text passes through JsonString, which adds the quotes itself.
 */
#include "cli/RunReport.h"

#include <cstdio>

namespace corvale {

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    // The unsigned type matters: as a negative char, a byte of 0x80 or more would pass the test
    // for control characters below. Such bytes, as in UTF-8 names, are copied unchanged.
    for (unsigned char c : text) {
        switch (c) {
            case '"': json += "\\\""; break;
            case '\\': json += "\\\\"; break;
            case '\n': json += "\\n"; break;
            case '\r': json += "\\r"; break;
            case '\t': json += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    json += escaped;
                } else {
                    json += static_cast<char>(c);
                }
        }
    }
    return json + "\"";
}

namespace {

std::string Number(int value, bool known) { return known ? std::to_string(value) : "null"; }

}  // namespace

void TRunReport::Entry(const TEntryOutcome& outcome, const std::string& reason) {
    // What kind of failure, when there was one.
    const bool damaged = outcome.Result == TEntryResult::Written && outcome.Damage.Damaged;
    // An output left alone because it exists counts here too, so its line has status "exists"
    // together with a failure kind. Undamaged written entries and carried ones get null.
    const bool failed = outcome.Result == TEntryResult::Skipped || outcome.Result == TEntryResult::LeftAlone ||
                        outcome.Result == TEntryResult::Dropped;
    const std::string kind = damaged  ? JsonString(FailureKindName(TFailureKind::Damaged))
                             : failed ? JsonString(FailureKindName(outcome.Failure.Kind))
                                      : std::string("null");
    const char* status = nullptr;
    switch (outcome.Result) {
        case TEntryResult::Written: status = outcome.Damage.Damaged ? "damaged" : "written"; break;
        case TEntryResult::Skipped: status = "skipped"; break;
        case TEntryResult::LeftAlone: status = "exists"; break;
        case TEntryResult::Carried: status = "carried"; break;
        case TEntryResult::Dropped: status = "dropped"; break;
        // A folder entry of an archive, or a stray file of a plain folder.
        case TEntryResult::NoPage:
        // Returning before any output means these entries leave no line at all.
        case TEntryResult::NotAnImage: return;
    }
    const bool carried = outcome.Result == TEntryResult::Carried;
    const bool written = outcome.Result == TEntryResult::Written;
    // "ARCHIVE|MEMBER" in archive output.
    std::string output = outcome.OutputPath, member;
    // The split is at the first bar: "out.zip|p1.jpg" gives output "out.zip" and member "p1.jpg".
    // The member is copied before resize cuts it off; without a bar it stays empty and is written
    // as null.
    if (const size_t bar = output.find('|'); bar != std::string::npos) {
        member = output.substr(bar + 1);
        output.resize(bar);
    }
    // The status is one of the fixed words above and needs no escaping. A clean or carried entry
    // has an empty string as its reason, not null, and sizes are numbers only for written entries.
    FOut << "{\"source\":" << JsonString(outcome.Path) << ",\"status\":\"" << status
         << "\",\"output\":" << (written ? JsonString(output) : "null")
         << ",\"member\":" << (member.empty() ? "null" : JsonString(member))
         << ",\"reason\":" << JsonString((written && !outcome.Damage.Damaged) || carried ? std::string() : reason)
         << ",\"kind\":" << kind
         << ",\"width_in\":" << Number(outcome.InWidth, written) << ",\"height_in\":" << Number(outcome.InHeight, written)
         << ",\"width_out\":" << Number(outcome.OutWidth, written)
         << ",\"height_out\":" << Number(outcome.OutHeight, written) << ",\"ms\":" << outcome.Milliseconds << "}\n"
         << std::flush;
}

void TRunReport::Skipped(const std::string& path, const TFailure& failure, const std::string& reason) {
    FOut << "{\"source\":" << JsonString(path) << ",\"status\":\"skipped\",\"output\":null,\"member\":null,\"reason\":"
         << JsonString(reason) << ",\"kind\":" << JsonString(FailureKindName(failure.Kind))
         << ",\"width_in\":null,\"height_in\":null,\"width_out\":null,\"height_out\":null,\"ms\":0}\n"
         << std::flush;
}

}  // namespace corvale
