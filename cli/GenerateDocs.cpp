// corvale-cli-docs SOURCE_DIR [--check]: writes the manual page's option
// sections, the bash completion and the README's option table from the
// option table; with --check, writes nothing and fails when any of them
// differs from what the table makes.
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/CliDocs.h"

using namespace corvale;

namespace {

// Each marker opens a comment in its own format, `.\"` in roff and `<!--` in Markdown, so the
// rendered page does not show it. The text must agree with the marked files: main ends with status
// 1 when ReplaceBetween returns false for a pair.
const char* const ManBegin = ".\\\" Options: made by corvale-cli-docs";
const char* const ManEnd = ".\\\" End of the options";
const char* const ReadmeBegin = "<!-- Options: made by corvale-cli-docs";
const char* const ReadmeEnd = "<!-- End of the options -->";

// Binary mode keeps line endings as stored, so main compares exact bytes. An empty file counts as
// read; on failure text is left as it was.
bool Read(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

// The first line where two texts part, for the message.
std::string FirstDifference(const std::string& a, const std::string& b) {
    std::istringstream x(a), y(b);
    std::string l, m;
    // Both streams advance in every round, even after one has ended, so n is the line number in
    // both. For "a\nb" against "a\nc", round 2 reports b and c; a text that runs out first shows
    // as (end).
    for (int n = 1;; ++n) {
        const bool more = static_cast<bool>(std::getline(x, l)), moreToo = static_cast<bool>(std::getline(y, m));
        if (!more && !moreToo) return "";
        if (!more || !moreToo || l != m)
            return "line " + std::to_string(n) + ": has \"" + (more ? l : "(end)") + "\", the table makes \"" +
                   (moreToo ? m : "(end)") + "\"";
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong call ends with 2, which keeps it apart from 1, the status for an unreadable file,
    // absent markers or a difference found by --check.
    if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "--check")) {
        std::cerr << "usage: corvale-cli-docs SOURCE_DIR [--check]\n";
        return 2;
    }
    const std::string root = argv[1];
    const bool check = argc == 3;
    struct TDoc {
        std::string path;
        const char* begin;  // null: the whole file
        const char* end;
        std::string body;
    };
    const TDoc docs[] = {
        {root + "/docs/corvale-cli.1", ManBegin, ManEnd, CliManOptions()},
        {root + "/docs/corvale-cli.bash-completion", nullptr, nullptr, CliBashCompletion()},
        {root + "/README.md", ReadmeBegin, ReadmeEnd, CliReadmeOptions()},
    };
    int status = 0;
    // The documents are handled one by one, so a return from inside the loop leaves earlier ones
    // already written.
    for (const TDoc& doc : docs) {
        std::string old;
        if (!Read(doc.path, old)) {
            std::cerr << "corvale-cli-docs: cannot read " << doc.path << "\n";
            return 1;
        }
        std::string made = doc.body;
        if (doc.begin) {
            // Starting from the old text keeps whatever stands outside the markers.
            made = old;
            if (!ReplaceBetween(made, doc.begin, doc.end, doc.body)) {
                std::cerr << "corvale-cli-docs: " << doc.path << " lacks the lines \"" << doc.begin << "\" and \""
                          << doc.end << "\"\n";
                return 1;
            }
        }
        if (made == old) continue;
        if (check) {
            std::cerr << "corvale-cli-docs: " << doc.path << " differs from the option table, "
                      << FirstDifference(old, made) << "; run cmake --build BUILD --target docs\n";
            // The loop goes on after a difference, so one check reports each document that
            // differs.
            status = 1;
        } else {
            std::ofstream(doc.path, std::ios::binary) << made;
            std::cout << "corvale-cli-docs: wrote " << doc.path << "\n";
        }
    }
    return status;
}
