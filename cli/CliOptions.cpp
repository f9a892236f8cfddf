#include "cli/CliOptions.h"

namespace corvale {

const char* const CliUsage =
    "Usage: corvale-cli [options] PATH...\n"
    "\n"
    "Converts scanned pages in one batch, as the Corvale window's Process command\n"
    "does: each image is read by content (TIFF, TGA, PNG, JPEG), resized and\n"
    "written as NAME.jpg or NAME.png beside its source (p001.tif gives\n"
    "p001.tif.jpg), into a folder named after its archive, or into an archive.\n"
    "\n"
    "Input:\n"
    "  PATH               an image file, a folder (its files and sub-folders,\n"
    "                     recursively), a ZIP archive (.zip, a .cbz comic book,\n"
    "                     or any file whose content is a ZIP) or an archive member\n"
    "                     (ARCHIVE.zip|MEMBER), queued as the window queues its\n"
    "                     command-line arguments. A folder walk never queues the\n"
    "                     outputs of an earlier run: files named NAME.EXT.jpg or\n"
    "                     NAME.EXT.png (and NAME.EXT-NN.jpg/.png) where EXT is tif,\n"
    "                     tiff, tga, png, jpg or jpeg in any case, archives named\n"
    "                     *.converted.zip or *.converted.cbz, and a folder X beside\n"
    "                     an archive X.zip that holds nothing but such files. A\n"
    "                     PATH given by name is queued whatever its name\n"
    "  --from FILE        queue the paths listed in FILE, one a line, after the\n"
    "                     PATHs, as if they were given as PATHs (- reads standard\n"
    "                     input); blank lines are ignored; may be repeated\n"
    "  --read-all-tiff    also read LZW, Group 4, tiled and JPEG TIFF images\n"
    "  --every-page       convert every page of a multi-page TIFF, each into an\n"
    "                     output of its own, NAME.EXT-1.jpg ... NAME.EXT-P.jpg\n"
    "                     (the number as wide as P: -01 ... -12 for 12 pages)\n"
    "  --list             queue the PATHs and print the queue (path, size,\n"
    "                     dimensions) without converting anything\n"
    "\n"
    "Size: pages stored as 24-bit colour are \"colour\" pages, every other page\n"
    "(greyscale, palette, bilevel) is \"mono\"; each option sets both groups,\n"
    "and its colour- or mono- form one of them.\n"
    "  --height N         resize to N pixels high (1 to 65535), keeping proportions\n"
    "  --width N          resize to N pixels wide (1 to 65535)\n"
    "  --no-resize        keep the size\n"
    "  --filter NAME      box, triangle, hermite, bell, spline, lanczos3 or mitchell\n"
    "  --filter-width X   the filter's width, a number greater than 0\n"
    "  --colour-height N, --colour-width N, --colour-no-resize,\n"
    "  --colour-filter NAME, --colour-filter-width X\n"
    "                     the same for colour pages alone\n"
    "  --mono-height N, --mono-width N, --mono-no-resize, --mono-filter NAME,\n"
    "  --mono-filter-width X\n"
    "                     the same for mono pages alone\n"
    "\n"
    "Output:\n"
    "  --format jpg|png   the output format; --colour-format and --mono-format set\n"
    "                     one group (a page reduced to 256 colours or fewer is\n"
    "                     written in the mono group's format)\n"
    "  --quality N        JPEG quality, 1 to 100\n"
    "  --png-level N      PNG compression level, 0 to 9\n"
    "  --output-dir DIR   write the outputs under DIR, mirroring the queued paths\n"
    "                     below the folder the queued PATHs have in common (a\n"
    "                     member's output under its archive's folder name, archive\n"
    "                     output's NAME.converted.zip archives there too); the\n"
    "                     sources are left where they are. A second path whose\n"
    "                     output would take a name already written is skipped with\n"
    "                     \"output name taken by PATH\"\n"
    "  --archive-output   store the outputs in NAME.converted.zip archives: the\n"
    "                     members of book.zip in book.converted.zip, the files of\n"
    "                     folder F in F/F.converted.zip\n"
    "  --delete-sources   delete each source once its output is written: files\n"
    "                     and archive members; --delete-source-files and\n"
    "                     --delete-source-members do one of the two. A damaged\n"
    "                     page or a file with later pages is never deleted\n"
    "\n"
    "Settings come from corvale.ini in the current folder, as the window loads\n"
    "them at start-up (a line of it that names no setting or holds an unusable\n"
    "value is named on standard error and does nothing), then from the options\n"
    "above in the order given, then from the --set lines:\n"
    "  --set NAME=VALUE   apply one line of the settings file's syntax; may be\n"
    "                     repeated, applied in order. The settings named C...\n"
    "                     (CFixed, CFixedValue, CFormat, CFilter, CFilterValue)\n"
    "                     are the colour group's, those named M... the mono\n"
    "                     group's: --set CFixed=CFixedWidth --set CFixedValue=1200\n"
    "                     sets the colour pages alone (as --colour-width 1200).\n"
    "                     Others: CFormat=CPNG, JPGCompValue=90, Archiving=Zip1,\n"
    "                     DelQueue.Checked=0. Values are checked as the options'\n"
    "  --settings FILE    read FILE instead of corvale.ini\n"
    "  --save-settings    write corvale.ini in the current folder after the\n"
    "                     options and --set lines, as the menu's Save Settings does\n"
    "                     (PATHs optional)\n"
    "\n"
    "Run:\n"
    "  --jobs N           convert up to N entries at once (default: one per\n"
    "                     core; 1 converts every entry in its turn). Outputs,\n"
    "                     deletions, messages and the progress line still come\n"
    "                     in queue order, an error ends the run at the same\n"
    "                     entry, and every output has the same bytes, whatever\n"
    "                     N is. The cores are shared between the N entries and\n"
    "                     the threads that resize each of them; the last\n"
    "                     entries of a run, and a run of one, get every core.\n"
    "                     The cores are the CPUs this process may use: those\n"
    "                     of its affinity mask (taskset, a Slurm task's CPUs),\n"
    "                     fewer where its control group's CPU quota (a\n"
    "                     container's CPU limit) allows less, rounded up.\n"
    "                     Pages that would hold more than 2 GiB together (a\n"
    "                     page weighs its file and three times its pixels when\n"
    "                     it is not resized as it loads) wait for those ahead\n"
    "  --report FILE      write one JSON line per entry to FILE (- for standard\n"
    "                     output): source, output, member, status (written,\n"
    "                     skipped, damaged, exists), reason, width and height in\n"
    "                     and out, milliseconds\n"
    "  --skip-existing    leave alone each entry whose output file exists and is\n"
    "                     not older than its source (the file, or the archive of\n"
    "                     a member): it is skipped with the reason \"output\n"
    "                     exists\" and never deleted. Run a command that was cut\n"
    "                     short again with it to finish the work. In archive\n"
    "                     output an entry is left alone when the output archive\n"
    "                     holds its member and is not older than its source\n"
    "  --help             show this text\n"
    "  --version          show the program's version\n"
    "\n"
    "Many machines:\n"
    "  --shard K/N        queue only shard K (0 <= K < N) of N: running the N\n"
    "                     shards, one process each, converts what one run does.\n"
    "                     The members of an archive and the files that go into\n"
    "                     one output archive stay in one shard. The shards must\n"
    "                     queue the same paths: give them one list of files and\n"
    "                     archives made before any shard starts, not folders\n"
    "                     that other shards write their outputs into\n"
    "\n"
    "Messages go to standard output (\"Done\" at the end of a run), errors to\n"
    "standard error, in English, as \"corvale-cli: FILE: WHAT: REASON\" when they\n"
    "concern a file; a progress line is shown on standard error when it is a\n"
    "terminal. An error that ends the run is followed by the line\n"
    "  corvale-cli: the run stopped at PATH; it and the entries after it were\n"
    "  not converted\n"
    "Relative archive paths are taken from the current folder. Each path or\n"
    "entry that cannot be done (missing, a dangling link or a loop, a folder\n"
    "that cannot be read, a member the archive lacks, not an image, a damaged\n"
    "or unsupported one, an error while converting it) is left out with the line\n"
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

namespace {

// More pages at once than any machine has cores for only costs memory.
constexpr int MaxJobs = 256;

// "K/N" with 0 <= K < N, both plain decimal numbers.
bool ParseShard(const std::string& text, int& index, int& count) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    auto number = [](const std::string& digits, int& value) {
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        value = std::stoi(digits);
        return true;
    };
    return number(text.substr(0, slash), index) && number(text.substr(slash + 1), count) && index < count;
}

// The filters in the order of the menu's choices CF0 ... CF6.
constexpr const char* kFilters[] = {"spline", "bell", "triangle", "box", "hermite", "lanczos3", "mitchell"};
// As --help lists them.
constexpr const char* kFilterList = "box, triangle, hermite, bell, spline, lanczos3, mitchell";

enum class TNamedKind {
    Height,       // --height N
    Width,        // --width N
    NoResize,     // --no-resize
    Filter,       // --filter NAME
    FilterWidth,  // --filter-width X
    Format,       // --format jpg|png
};

// The settings group options: the two groups, or one of them.
struct TGroupOption {
    const char* name;  // without the group prefix
    TNamedKind kind;
};
constexpr TGroupOption kGroupOptions[] = {
    {"height", TNamedKind::Height},       {"width", TNamedKind::Width},
    {"no-resize", TNamedKind::NoResize},  {"filter", TNamedKind::Filter},
    {"filter-width", TNamedKind::FilterWidth}, {"format", TNamedKind::Format},
};

// The lines of one group option for the groups named by prefixes ("C", "M").
// Raises ECliUsage for a choice that is none of the option's.
std::vector<std::string> GroupLines(TNamedKind kind, const std::string& value, const std::string& origin,
                                    const std::vector<std::string>& prefixes) {
    std::vector<std::string> lines;
    for (const std::string& g : prefixes) {
        switch (kind) {
            case TNamedKind::Height:
                lines.push_back(g + "Fixed=" + g + "FixedHeight");
                lines.push_back(g + "FixedValue=" + value);
                break;
            case TNamedKind::Width:
                lines.push_back(g + "Fixed=" + g + "FixedWidth");
                lines.push_back(g + "FixedValue=" + value);
                break;
            case TNamedKind::NoResize: lines.push_back(g + "Fixed=" + g + "NoResize"); break;
            case TNamedKind::Filter: {
                int index = -1;
                for (int i = 0; i < 7; ++i)
                    if (value == kFilters[i]) index = i;
                if (index < 0) throw ECliUsage(origin + ": not one of " + kFilterList);
                lines.push_back(g + "Filter=" + g + "F" + std::to_string(index));
                break;
            }
            case TNamedKind::FilterWidth: lines.push_back(g + "FilterValue=" + value); break;
            case TNamedKind::Format:
                if (value != "jpg" && value != "png") throw ECliUsage(origin + ": not one of jpg, png");
                lines.push_back(g + "Format=" + g + (value == "jpg" ? "JPG" : "PNG"));
                break;
        }
    }
    return lines;
}

// The options that stand for settings lines of their own.
struct TPlainOption {
    const char* name;
    bool takesValue;
    std::vector<const char*> lines;  // VALUE stands for the option's value
};
const TPlainOption kPlainOptions[] = {
    {"--quality", true, {"JPGCompValue=VALUE"}},
    {"--png-level", true, {"PNGCompValue=VALUE"}},
    {"--archive-output", false, {"Archiving=Zip1"}},
    {"--delete-sources", false, {"DeleteSourceInDir.Checked=-1", "deleteSourceInZip.Checked=-1"}},
    {"--delete-source-files", false, {"DeleteSourceInDir.Checked=-1"}},
    {"--delete-source-members", false, {"deleteSourceInZip.Checked=-1"}},
    {"--read-all-tiff", false, {"ReadAllTiff.Checked=-1"}},
    {"--every-page", false, {"EveryPage.Checked=-1"}},
};

}  // namespace

const char* const CliVersion = "corvale-cli " CORVALE_VERSION;

TCliOptions ParseCliOptions(const std::vector<std::string>& args) {
    TCliOptions options;
    bool endOfOptions = false;
    // The value of an option given as "--name VALUE" or "--name=VALUE".
    auto valueOf = [&](size_t& i, const std::string& name) -> std::string {
        const std::string& arg = args[i];
        if (arg.size() > name.size() && arg[name.size()] == '=') return arg.substr(name.size() + 1);
        if (i + 1 >= args.size()) throw ECliUsage(name + " needs a value");
        return args[++i];
    };
    auto is = [](const std::string& arg, const std::string& name) {
        return arg == name || (arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0);
    };
    // A named option's lines; false when arg is none.
    auto named = [&](size_t& i) {
        const std::string& arg = args[i];
        for (const TPlainOption& option : kPlainOptions) {
            if (option.takesValue ? !is(arg, option.name) : arg != option.name) continue;
            const std::string value = option.takesValue ? valueOf(i, option.name) : std::string();
            const std::string origin = option.takesValue ? std::string(option.name) + " " + value : option.name;
            for (std::string line : option.lines) {
                if (const size_t at = line.find("VALUE"); at != std::string::npos) line.replace(at, 5, value);
                options.Named.push_back({origin, line});
            }
            return true;
        }
        for (const auto& [group, prefixes] : {std::pair<std::string, std::vector<std::string>>{"", {"C", "M"}},
                                              {"colour-", {"C"}},
                                              {"mono-", {"M"}}}) {
            for (const TGroupOption& option : kGroupOptions) {
                const std::string name = "--" + group + option.name;
                const bool takesValue = option.kind != TNamedKind::NoResize;
                if (takesValue ? !is(arg, name) : arg != name) continue;
                const std::string value = takesValue ? valueOf(i, name) : std::string();
                const std::string origin = takesValue ? name + " " + value : name;
                for (std::string& line : GroupLines(option.kind, value, origin, prefixes))
                    options.Named.push_back({origin, std::move(line)});
                return true;
            }
        }
        return false;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            options.Paths.push_back(arg);
        } else if (arg == "--") {
            endOfOptions = true;
        } else if (arg == "--help" || arg == "-h") {
            options.Help = true;
        } else if (arg == "--version") {
            options.Version = true;
        } else if (arg == "--list") {
            options.List = true;
        } else if (arg == "--skip-existing") {
            options.SkipExisting = true;
        } else if (arg == "--save-settings") {
            options.SaveSettings = true;
        } else if (is(arg, "--set")) {
            std::string line = valueOf(i, "--set");
            if (line.find('=') == std::string::npos || line[0] == '=')
                throw ECliUsage("--set wants NAME=VALUE, not \"" + line + "\"");
            options.Sets.push_back(std::move(line));
        } else if (is(arg, "--from")) {
            options.FromFiles.push_back(valueOf(i, "--from"));
            if (options.FromFiles.back().empty()) throw ECliUsage("--from needs a file name");
        } else if (is(arg, "--shard")) {
            const std::string value = valueOf(i, "--shard");
            if (!ParseShard(value, options.ShardIndex, options.ShardCount))
                throw ECliUsage("--shard wants K/N with 0 <= K < N, not \"" + value + "\"");
        } else if (is(arg, "--jobs")) {
            const std::string value = valueOf(i, "--jobs");
            const bool digits = !value.empty() && value.size() <= 4 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            options.Jobs = digits ? std::stoi(value) : 0;
            if (options.Jobs < 1 || options.Jobs > MaxJobs)
                throw ECliUsage("--jobs wants a number from 1 to " + std::to_string(MaxJobs) + ", not \"" + value +
                                "\"");
        } else if (is(arg, "--settings")) {
            options.SettingsFile = valueOf(i, "--settings");
            if (options.SettingsFile.empty()) throw ECliUsage("--settings needs a file name");
        } else if (is(arg, "--output-dir")) {
            options.OutputDir = valueOf(i, "--output-dir");
            if (options.OutputDir.empty()) throw ECliUsage("--output-dir needs a folder name");
        } else if (is(arg, "--report")) {
            options.Report = valueOf(i, "--report");
            if (options.Report.empty()) throw ECliUsage("--report needs a file name, or - for standard output");
        } else if (!named(i)) {
            throw ECliUsage("unknown option " + arg);
        }
    }
    if (!options.Help && !options.Version && options.Paths.empty() && options.FromFiles.empty() &&
        !options.SaveSettings)
        throw ECliUsage("no PATH to convert");
    return options;
}

std::vector<std::string> ParsePathList(const std::string& text) {
    std::vector<std::string> paths;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t stop = end;
        if (stop > start && text[stop - 1] == '\r') --stop;
        if (text.find_first_not_of(" \t", start) < stop) paths.emplace_back(text, start, stop - start);
        start = end + 1;
    }
    return paths;
}

}  // namespace corvale
