#include "cli/CliDocs.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

#include "cli/CliOptions.h"

namespace corvale {

namespace {

constexpr size_t HelpWidth = 79;   // the longest line of --help
constexpr size_t HelpColumn = 21;  // where an option's text starts
constexpr size_t ManWidth = 79;

const char* const HelpHead =
    "Usage: corvale-cli [options] PATH...\n"
    "\n"
    "Converts scanned pages in one batch, as the Corvale window's Process command\n"
    "does: each image is read by content (TIFF, TGA, PNG, JPEG), resized and\n"
    "written as NAME.jpg or NAME.png beside its source (p001.tif gives\n"
    "p001.tif.jpg), into a folder named after its archive, or into an archive.\n";

const char* const HelpTail =
    "Messages go to standard output (\"Done\" at the end of a run), errors to\n"
    "standard error, in English, as \"corvale-cli: FILE: WHAT: REASON\" when they\n"
    "concern a file; a progress line is shown on standard error when it is a\n"
    "terminal. An error that ends the run is followed by the line\n"
    "  corvale-cli: the run stopped at PATH; it and the entries after it were\n"
    "  not converted\n"
    "Each path or entry that cannot be done (missing, a dangling link or a\n"
    "loop, a folder that cannot be read, a member the archive lacks, not an\n"
    "image, a damaged or unsupported one, an error while converting it) is left\n"
    "out with the line\n"
    "  corvale-cli: skipped PATH: REASON\n"
    "on standard error, and the run goes on; only a failure to write an output\n"
    "ends it. A page whose data is damaged is converted as far as it could be\n"
    "read, named with the line\n"
    "  corvale-cli: PATH: damaged: REASON (rows N of M decoded)\n"
    "and never deleted. Without --every-page only the first page of a TIFF file\n"
    "holding several is converted; such a file is never deleted, and is named\n"
    "with the line\n"
    "  corvale-cli: PATH: only page 1 of N converted; the file is kept\n"
    "A run ends with the line\n"
    "  N written, M skipped\n"
    "on standard error (archive members counted one by one), followed by\n"
    "\", E exist\" when --skip-existing left entries alone whose output exists,\n"
    "\", C carried\" when members of archives that are no image (ComicInfo.xml)\n"
    "were copied as they are beside the pages, \", D damaged\" when pages were\n"
    "damaged and \", P later pages not\n"
    "converted\" when files held more than one page. SIGINT or SIGTERM end the\n"
    "run once the entry under way is done, with the line\n"
    "  corvale-cli: interrupted after N of M entries\n"
    "and the summary; what is converted stays, and no source goes before its\n"
    "output is on disk. A second signal ends it at once, leaving no\n"
    "half-written file.\n"
    "\n"
    "Exit status:\n"
    "  0  the run ended with \"Done\" and every entry was written (or --list or\n"
    "     --save-settings alone succeeded)\n"
    "  1  an error ended the loading of the settings or the run (an output\n"
    "     could not be written)\n"
    "  2  bad options or values\n"
    "  3  the run ended with \"Done\" but at least one path or entry was skipped\n"
    "     (entries --skip-existing leaves alone do not count), a page was\n"
    "     damaged, or a file held pages after the first\n"
    "  130, 143  SIGINT or SIGTERM ended the run\n";

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The words of text in lines of at most width characters, the first
// starting at column first (already written), the others indented by indent.
std::string Wrap(const std::vector<std::string>& words, size_t first, size_t indent, size_t width) {
    std::string out;
    size_t column = first;
    bool lineEmpty = true;
    for (const std::string& word : words) {
        if (!lineEmpty && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    return out + "\n";
}

std::string Head(const std::string& name, const std::string& value) {
    return value.empty() ? name : name + " " + value;
}

// "  --height N         resize to ..." or, for a long head, the text on the
// lines below it.
std::string HelpEntry(const std::vector<std::string>& heads, const std::string& text) {
    std::vector<std::string> words;
    for (size_t i = 0; i < heads.size(); ++i) words.push_back(heads[i] + (i + 1 < heads.size() ? "," : ""));
    std::string out = "  ";
    // Heads are wrapped as words but a head's value stays with its name.
    size_t column = 2;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0 && column + 1 + words[i].size() > HelpWidth) {
            out += "\n  ";
            column = 2;
        } else if (i > 0) {
            out += ' ';
            ++column;
        }
        out += words[i];
        column += words[i].size();
    }
    if (column + 1 <= HelpColumn) {
        out += std::string(HelpColumn - column, ' ');
        return out + Wrap(Words(text), HelpColumn, HelpColumn, HelpWidth);
    }
    return out + "\n" + std::string(HelpColumn, ' ') + Wrap(Words(text), HelpColumn, HelpColumn, HelpWidth);
}

// The colour- and mono- forms of a section's Listed group options.
std::vector<std::pair<std::vector<std::string>, std::string>> GroupEntries(TOptionSection section) {
    std::vector<std::pair<std::vector<std::string>, std::string>> entries;
    for (const auto& [prefix, group] : {std::pair<std::string, std::string>{"colour", "colour pages alone"},
                                        {"mono", "mono pages alone"}}) {
        std::vector<std::string> heads;
        for (const TOptionDef& option : CliOptionTable())
            if (option.Section == section && option.Groups == TGroupForms::Listed)
                heads.push_back(Head("--" + prefix + "-" + option.Name.substr(2), option.Value));
        if (!heads.empty()) entries.push_back({heads, "the same for " + group});
    }
    return entries;
}

std::string Capitalised(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

// Plain text as groff text: minus signs, quotes, options in bold.
std::string ManText(const std::string& text) {
    std::string out;
    bool open = true;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool startsWord = i == 0 || text[i - 1] == ' ' || text[i - 1] == '(';
        if (c == '-' && startsWord && i + 2 < text.size() && text[i + 1] == '-' && std::islower(text[i + 2])) {
            size_t end = i + 2;
            while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-'))
                ++end;
            out += "\\%\\fB";  // never hyphenated
            for (size_t k = i; k < end; ++k) out += text[k] == '-' ? "\\-" : std::string(1, text[k]);
            out += "\\fR";
            i = end - 1;
        } else if (c == '-') {
            out += "\\-";
        } else if (c == '"') {
            out += open ? "\\(lq" : "\\(rq";
            open = !open;
        } else if (c == '\\') {
            out += "\\e";
        } else {
            out += c;
        }
    }
    return out;
}

// Text lines for groff, wrapped; a line that would start with a control
// character is protected.
std::string ManParagraph(const std::string& text) {
    std::string wrapped = Wrap(Words(text), 0, 0, ManWidth);
    std::string out;
    std::istringstream in(wrapped);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && (line[0] == '.' || line[0] == '\'')) out += "\\&";
        out += ManText(line) + "\n";
    }
    return out;
}

std::string ManHead(const std::string& name, const std::string& value) {
    std::string head = name.rfind("--", 0) == 0 || name.rfind("-", 0) == 0 ? "\\fB" + ManText(name) + "\\fR"
                                                                            : "\\fI" + name + "\\fR";
    // ManText puts a leading option in bold itself.
    if (name.rfind("--", 0) == 0) head = ManText(name);
    if (!value.empty()) head += " \\fI" + ManText(value) + "\\fR";
    return head;
}

std::string Sentence(const std::string& text) {
    std::string s = Capitalised(text);
    if (!s.empty() && s.back() != '.') s += '.';
    return s;
}

}  // namespace

std::string CliHelpText() {
    std::string out = HelpHead;
    for (const TSectionDoc& section : CliSectionTable()) {
        out += "\n" + section.Title + ":\n";
        if (!section.Intro.empty()) out += Wrap(Words(section.Intro), 0, 0, HelpWidth);
        for (const TOptionDef& option : CliOptionTable()) {
            if (option.Section != section.Section || !option.Listed) continue;
            std::vector<std::string> heads;
            if (!option.Alias.empty()) heads.push_back(option.Alias);
            heads.push_back(Head(option.Name, option.Value));
            out += HelpEntry(heads, option.Help);
        }
        for (const auto& [heads, text] : GroupEntries(section.Section)) out += HelpEntry(heads, text);
    }
    return out + "\n" + HelpTail;
}

std::string CliManOptions() {
    std::string out;
    for (const TSectionDoc& section : CliSectionTable()) {
        std::string title = section.Title;
        for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out += ".SH " + title + "\n";
        if (!section.Intro.empty()) out += ManParagraph(section.Intro);
        auto entry = [&](const std::vector<std::string>& heads, const std::string& text) {
            out += ".TP\n";
            for (size_t i = 0; i < heads.size(); ++i) out += (i ? ", " : "") + heads[i];
            out += "\n" + ManParagraph(Sentence(text));
        };
        for (const TOptionDef& option : CliOptionTable()) {
            if (option.Section != section.Section || !option.Listed) continue;
            std::vector<std::string> heads;
            if (!option.Alias.empty()) heads.push_back("\\fB" + ManText(option.Alias) + "\\fR");
            heads.push_back(ManHead(option.Name, option.Value));
            entry(heads, option.Help);
        }
        for (const auto& [plain, text] : GroupEntries(section.Section)) {
            std::vector<std::string> heads;
            for (const std::string& head : plain) {
                const size_t space = head.find(' ');
                heads.push_back(space == std::string::npos ? ManHead(head, "")
                                                           : ManHead(head.substr(0, space), head.substr(space + 1)));
            }
            entry(heads, text);
        }
    }
    return out;
}

std::string CliBashCompletion() {
    std::string names;
    for (const TOptionDef& option : CliOptionTable()) {
        if (!option.Handle) continue;
        for (const auto& form : OptionForms(option)) names += (names.empty() ? "" : " ") + form.first;
    }
    std::string out =
        "# bash completion for corvale-cli: its options, their choices, and files.\n"
        "# Made by corvale-cli-docs from the option table in cli/CliOptions.cpp; do not edit.\n"
        "\n"
        "_corvale_cli() {\n"
        "    local cur prev\n"
        "    cur=${COMP_WORDS[COMP_CWORD]}\n"
        "    prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    local options=\"" +
        Wrap(Words(names), 19, 8, 110);
    out.pop_back();
    out += "\"\n\n    case $prev in\n";
    // One case per way of completing a value, its options in table order.
    struct TCase {
        std::string forms, reply;
    };
    std::vector<TCase> cases;
    auto addTo = [&](const std::string& reply, const TOptionDef& option) {
        auto found = std::find_if(cases.begin(), cases.end(), [&](const TCase& c) { return c.reply == reply; });
        if (found == cases.end()) found = cases.insert(cases.end(), {"", reply});
        for (const auto& form : OptionForms(option)) found->forms += (found->forms.empty() ? "" : " ") + form.first;
    };
    for (const TOptionDef& option : CliOptionTable()) {
        if (!option.Handle || option.Value.empty()) continue;
        std::string choices;
        for (const std::string& choice : option.Choices) choices += (choices.empty() ? "" : " ") + choice;
        switch (option.Completes) {
            case TValueKind::Free: addTo("return ;;", option); break;
            case TValueKind::File: addTo("COMPREPLY=($(compgen -f -- \"$cur\")); return ;;", option); break;
            case TValueKind::Folder: addTo("COMPREPLY=($(compgen -d -- \"$cur\")); return ;;", option); break;
            case TValueKind::Choice:
                addTo("COMPREPLY=($(compgen -W \"" + choices + "\" -- \"$cur\")); return ;;", option);
                break;
            case TValueKind::Setting: {
                std::string words = Wrap(Words(choices), 40, 16, 110);
                words.pop_back();
                addTo("compopt -o nospace 2>/dev/null\n            COMPREPLY=($(compgen -W \"" + words +
                          "\" -- \"$cur\")); return ;;",
                      option);
                break;
            }
        }
    }
    // The options that take free values last: they stop the completion.
    std::stable_partition(cases.begin(), cases.end(), [](const TCase& c) { return c.reply != "return ;;"; });
    for (const TCase& c : cases) {
        // "a|b|c)", continued on the next line with "|\" where it grows long.
        std::string pattern = "        ";
        size_t lineStart = 0;
        for (const std::string& form : Words(c.forms)) {
            if (pattern.size() > 8) {
                if (pattern.size() - lineStart + 1 + form.size() > 100) {
                    pattern += "|\\\n        ";
                    lineStart = pattern.size() - 8;
                } else {
                    pattern += "|";
                }
            }
            pattern += form;
        }
        out += pattern + ")\n            " + c.reply + "\n";
    }
    out +=
        "    esac\n"
        "    if [[ $cur == -* ]]; then\n"
        "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        "}\n"
        "complete -o filenames -F _corvale_cli corvale-cli\n";
    return out;
}

std::string CliReadmeOptions() {
    std::string out = "| option | effect |\n|---|---|\n";
    auto cell = [](std::string text) {
        for (size_t at = 0; (at = text.find('|', at)) != std::string::npos; at += 2) text.replace(at, 1, "\\|");
        return text;
    };
    for (const TOptionDef& option : CliOptionTable()) {
        if (!option.Handle || !option.Listed) continue;
        std::string summary = option.Summary;
        if (option.Groups == TGroupForms::Listed) {
            const std::string bare = option.Name.substr(2);
            summary += "; `--colour-" + bare + "`, `--mono-" + bare + "` for one group";
        }
        const std::string alias = option.Alias.empty() ? "" : "`" + option.Alias + "`, ";
        out += "| " + alias + "`" + cell(Head(option.Name, option.Value)) + "` | " + cell(summary) + " |\n";
    }
    return out;
}

bool ReplaceBetween(std::string& text, const std::string& begin, const std::string& end, const std::string& body) {
    const size_t b = text.find(begin);
    if (b == std::string::npos) return false;
    const size_t bodyStart = text.find('\n', b);
    if (bodyStart == std::string::npos) return false;
    const size_t e = text.find(end, bodyStart);
    if (e == std::string::npos) return false;
    const size_t endLine = text.rfind('\n', e);
    text.replace(bodyStart + 1, endLine + 1 - (bodyStart + 1), body);
    return true;
}

const std::string CliUsage = CliHelpText();

}  // namespace corvale
