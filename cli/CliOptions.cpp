#include "cli/CliOptions.h"

namespace corvale {

const char* const CliUsage =
    "Usage: corvale-cli [options] PATH...\n"
    "\n"
    "Converts scanned pages in one batch, as the Corvale window's Process command\n"
    "does. Each PATH is queued as the window queues its command-line arguments:\n"
    "an image file, a folder (its files and sub-folders, recursively), a ZIP\n"
    "archive or an archive member (ARCHIVE.zip|MEMBER). Images are read by\n"
    "content (TIFF, TGA, PNG, JPEG), resized and written next to their sources as\n"
    "NAME.jpg or NAME.png (for example p001.tif gives p001.tif.jpg).\n"
    "\n"
    "A folder walk never queues the outputs of an earlier run: files named\n"
    "NAME.EXT.jpg or NAME.EXT.png (and NAME.EXT-NN.jpg/.png) where EXT is tif,\n"
    "tiff, tga, png, jpg or jpeg in any case, archives named *.converted.zip or\n"
    "*.converted.cbz, and a folder X beside an archive X.zip that holds nothing\n"
    "but such files. A PATH given by name is queued whatever its name.\n"
    "\n"
    "Settings come from corvale.ini in the current folder, as the window loads\n"
    "them at start-up, then from the --set lines.\n"
    "\n"
    "Options:\n"
    "  --set NAME=VALUE   apply one line of the settings file's syntax after the\n"
    "                     file is loaded; may be repeated, applied in order.\n"
    "                     Examples: --set CFixed=CFixedWidth  --set CFixedValue=1200\n"
    "                     --set CFormat=CPNG  --set JPGCompValue=90\n"
    "                     --set DelQueue.Checked=0  --set Archiving=Zip1\n"
    "  --settings FILE    read FILE instead of corvale.ini\n"
    "  --save-settings    write corvale.ini in the current folder after the --set\n"
    "                     lines, as the menu's Save Settings does (PATHs optional)\n"
    "  --list             queue the PATHs and print the queue (path, size,\n"
    "                     dimensions) without converting anything\n"
    "  --from FILE        queue the paths listed in FILE, one a line, after the\n"
    "                     PATHs, as if they were given as PATHs (- reads standard\n"
    "                     input); blank lines are ignored; may be repeated\n"
    "  --shard K/N        queue only shard K (0 <= K < N) of N: running the N\n"
    "                     shards, one process each, converts what one run does.\n"
    "                     The members of an archive and the files that go into\n"
    "                     one output archive stay in one shard. The shards must\n"
    "                     queue the same paths: give them one list of files and\n"
    "                     archives made before any shard starts, not folders\n"
    "                     that other shards write their outputs into\n"
    "  --skip-existing    leave alone each entry whose output file exists and is\n"
    "                     not older than its source (the file, or the archive of\n"
    "                     a member): it is skipped with the reason \"output\n"
    "                     exists\" and never deleted. Run a command that was cut\n"
    "                     short again with it to finish the work. In archive\n"
    "                     output an entry is left alone when the output archive\n"
    "                     holds its member and is not older than its source\n"
    "  --every-page       convert every page of a multi-page TIFF, each into an\n"
    "                     output of its own, NAME.EXT-1.jpg ... NAME.EXT-P.jpg\n"
    "                     (the number as wide as P: -01 ... -12 for 12 pages);\n"
    "                     --set EveryPage.Checked=-1 does the same\n"
    "  --jobs N           convert up to N entries at once (default 1), for\n"
    "                     example the number of cores of the machine. Outputs,\n"
    "                     deletions, messages and the progress line still come\n"
    "                     in queue order, an error ends the run at the same\n"
    "                     entry, and every output has the same bytes, whatever\n"
    "                     N is. The cores are shared between the N entries and\n"
    "                     the threads that resize each of them. The cores are\n"
    "                     the CPUs this process may use: those of its affinity\n"
    "                     mask (taskset, a Slurm task's CPUs), fewer where its\n"
    "                     control group's CPU quota (a container's CPU limit)\n"
    "                     allows less, rounded up\n"
    "  --help             show this text\n"
    "\n"
    "Messages go to standard output (\"Done\" at the end of a run), errors to\n"
    "standard error, as \"corvale-cli: FILE: MESSAGE (EXPLANATION)\" when they\n"
    "concern a file; a progress line is shown on standard error when it is a\n"
    "terminal. An error that ends the run is followed by the line\n"
    "  corvale-cli: the run stopped at PATH; it and the entries after it were\n"
    "  not converted\n"
    "Relative archive paths are taken from the current folder. Each path or\n"
    "entry that cannot be done (missing, a dangling link or a loop, a folder\n"
    "that cannot be read, a member the archive lacks, not an image, an\n"
    "unsupported one, an error while converting it) is left out with the line\n"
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
    "  2  bad options\n"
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

}  // namespace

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
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            options.Paths.push_back(arg);
        } else if (arg == "--") {
            endOfOptions = true;
        } else if (arg == "--help" || arg == "-h") {
            options.Help = true;
        } else if (arg == "--list") {
            options.List = true;
        } else if (arg == "--skip-existing") {
            options.SkipExisting = true;
        } else if (arg == "--every-page") {
            // The menu's option, in its place among the --set lines.
            options.Sets.push_back("EveryPage.Checked=-1");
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
        } else {
            throw ECliUsage("unknown option " + arg);
        }
    }
    if (!options.Help && options.Paths.empty() && options.FromFiles.empty() && !options.SaveSettings)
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
