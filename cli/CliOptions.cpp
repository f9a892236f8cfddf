/*
 * Turns the command line into a TCliOptions, driven by one table of options that holds both each
 * option's documentation and the handler that carries it out. ParseCliOptions walks the arguments,
 * finds the row and form each one names, and calls that row's handler. A handler either sets a
 * field of TCliOptions or appends lines in the settings file's syntax, expanded for the colour and
 * mono groups, to Named. Bad input raises ECliUsage. No file is opened here: names of lists,
 * reports and settings files are only recorded for the caller, which also reads the lists and
 * splits them with ParsePathList.
 */
#include "cli/CliOptions.h"

namespace corvale {

namespace {

// More pages at once than any machine has cores for only costs memory.
constexpr int MaxJobs = 256;

// "K/N" with 0 <= K < N, both plain decimal numbers.
bool ParseShard(const std::string& text, int& index, int& count) {
    // Splitting at the first slash is enough to refuse "1/2/3": the second part is then "2/3", and
    // its slash is no digit.
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    auto number = [](const std::string& digits, int& value) {
        // Nine digits at most keep std::stoi within a 32-bit int, so it cannot throw out_of_range;
        // the digit test also rules out signs, blanks and trailing text that stoi itself would
        // accept. Leading zeros pass: "007" is 7.
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        value = std::stoi(digits);
        return true;
    };
    // index < count also refuses a count of 0, since index is never negative: "0/0" fails and
    // "0/1" passes. The outputs may already be written when this returns false ("5/3" leaves 5 and
    // 3 in them), so a caller must not use them after a failure.
    return number(text.substr(0, slash), index) && number(text.substr(slash + 1), count) && index < count;
}

// The filters in the order of the menu's choices CF0 ... CF6.
constexpr const char* kFilters[] = {"spline", "bell", "triangle", "box", "hermite", "lanczos3", "mitchell"};

// Adds the settings lines a named option stands for, in order: VALUE stands
// for the option's value and, in a group option's lines, @ for each group's
// prefix in turn.
void AddLines(TCliOptions& options, const TOptionUse& use, const std::vector<std::string>& lines) {
    // An option without group forms has no groups, yet its lines must still be added once; the
    // single empty prefix gives the loop that one pass.
    const std::vector<std::string> plain = {""};
    for (const std::string& group : use.Groups.empty() ? plain : use.Groups) {
        // Each line is taken by value because the templates belong to the handler and serve again
        // for the next group and the next use of the option. With groups C and M, "--width 1200"
        // yields CFixed=CFixedWidth, CFixedValue=1200, MFixed=MFixedWidth, MFixedValue=1200, in
        // that order.
        for (std::string line : lines) {
            // Prefixes go in before the value does, so an @ typed by the user stays as it is. The
            // loop ends because no group prefix contains an @ itself; one that did would be found
            // again for ever.
            for (size_t at; (at = line.find('@')) != std::string::npos;) line.replace(at, 1, group);
            // VALUE is replaced once, not in a loop: a typed value that happens to contain the
            // word VALUE is not expanded again. A template can therefore hold the placeholder only
            // once.
            if (const size_t at = line.find("VALUE"); at != std::string::npos) line.replace(at, 5, use.Value);
            // The origin travels with every line made from it, so a line can still be traced to
            // the option as typed after the expansion has hidden it.
            options.Named.push_back({use.Origin, line});
        }
    }
}

// A handler that adds the option's settings lines.
TOptionHandler Lines(std::vector<std::string> lines) {
    // The handler owns its templates: it lives in the static option table, long after the argument
    // of this function is gone.
    return [lines = std::move(lines)](TCliOptions& options, const TOptionUse& use) {
        AddLines(options, use, lines);
    };
}

// The value as a choice of the row's list; raises ECliUsage for another.
size_t ChoiceOf(const TOptionUse& use, const std::vector<std::string>& choices, const std::string& listed) {
    // The match is exact, case included: "PNG" is not "png". The index returned counts in the
    // order of the list passed in, which need not be the order of the menu's choices.
    for (size_t i = 0; i < choices.size(); ++i)
        if (use.Value == choices[i]) return i;
    // listed serves only this message; it is written out by hand at each call and has to be kept
    // in step with choices.
    throw ECliUsage(use.Origin + ": not one of " + listed);
}

// As --help lists them. A function, not a global: --help is made while the
// program's globals are set up.
const std::vector<std::string>& FilterChoices() {
    // Built at the first call, whoever makes it, and kept for the rest of the run, so the
    // reference returned stays valid. The order here differs from that of kFilters; the --filter
    // handler translates between the two by name.
    static const std::vector<std::string> choices = {"box",    "triangle", "hermite", "bell",
                                                     "spline", "lanczos3", "mitchell"};
    return choices;
}

using enum TOptionSection;

}  // namespace

const std::vector<TSectionDoc>& CliSectionTable() {
    // Each row pairs a section with its heading and an introductory text, empty where the section
    // needs none. The Settings text states an order of precedence that relies on named options and
    // --set lines being collected in separate lists, Named and Sets.
    static const std::vector<TSectionDoc> sections = {
        {Input, "Input", ""},
        {Size, "Size",
         "Pages stored as 24-bit colour are \"colour\" pages, every other page (greyscale, palette, bilevel) is "
         "\"mono\"; each option sets both groups, and its colour- or mono- form one of them."},
        {Output, "Output", ""},
        {Settings, "Settings",
         "Settings come from corvale.ini in the current folder, as the window loads them at start-up (a line of it "
         "that names no setting or holds an unusable value is named on standard error and does nothing), then "
         "from the options above in the order given, then from the --set lines."},
        {Run, "Run", ""},
        {Machines, "Many machines", ""},
    };
    return sections;
}

// To add an option: one row here, in the section and place where --help
// should list it, with its handler; then build and run corvale-cli-docs
// (cmake --build build --target docs) to rewrite the manual page, the
// completion and the README's table. CONTRIBUTING.md has the details.
const std::vector<TOptionDef>& CliOptionTable() {
    // The parser tries the rows from the top and takes the first match, so a name must not occur
    // twice. A row without a handler, such as PATH, is documentation only. A row with Listed set
    // to false is parsed like any other. The handlers are built once and shared by all parses, so
    // whatever an option changes belongs in the TCliOptions passed to them.
    static const std::vector<TOptionDef> table = {
        {.Name = "PATH",
         .Section = Input,
         .Help = "an image file, a folder (its files and sub-folders, recursively), a ZIP archive (.zip, a .cbz "
                 "comic book, or any file whose content is a ZIP) or an archive member (ARCHIVE.zip|MEMBER), queued "
                 "as the window queues its command-line arguments. A folder walk never queues the outputs of an "
                 "earlier run: files named NAME.EXT.jpg or NAME.EXT.png (and NAME.EXT-NN.jpg/.png) where EXT is "
                 "tif, tiff, tga, png, jpg or jpeg in any case, archives named *.converted.zip or *.converted.cbz, "
                 "and a folder X beside an archive X.zip that holds nothing but such files. A PATH given by name is "
                 "queued whatever its name. Relative archive paths are taken from the current folder"},
        {.Name = "--from",
         .Value = "FILE",
         .Section = Input,
         .Help = "queue the paths listed in FILE, one a line, after the PATHs, as if they were given as PATHs (- "
                 "reads standard input); blank lines are ignored; may be repeated",
         .Summary = "queue the paths listed in FILE (one a line, blank lines ignored; `-` is standard input) after "
                    "the PATHs; 100,000 paths queue in a few seconds",
         .Completes = TValueKind::File,
         .Handle =
             [](TCliOptions& options, const TOptionUse& use) {
                 // An empty value gets this far from "--from=" or from an empty argument after
                 // --from; the parser itself only insists that a value is there.
                 if (use.Value.empty()) throw ECliUsage("--from needs a file name");
                 // Only the name is kept. RunCli reads the lists after the whole line is parsed,
                 // so listed paths come after every PATH argument wherever --from stood, and a
                 // list is not read when --help is given.
                 options.FromFiles.push_back(use.Value);
             }},
        {.Name = "--read-all-tiff",
         .Section = Input,
         .Help = "also read LZW, Group 4, tiled and JPEG TIFF images",
         .Summary = "also read LZW, Group 4, tiled and JPEG TIFF images",
         .Handle = Lines({"ReadAllTiff.Checked=-1"})},
        {.Name = "--every-page",
         .Section = Input,
         .Help = "convert every page of a multi-page TIFF, each into an output of its own, NAME.EXT-1.jpg ... "
                 "NAME.EXT-P.jpg (the number as wide as P: -01 ... -12 for 12 pages); a PDF's pages are always "
                 "all converted, with or without it",
         .Summary = "convert every page of a multi-page TIFF into an output of its own, `NAME.EXT-01.jpg` …; "
                    "a PDF's pages are always all converted; see \"Books and multi-page files\"",
         .Handle = Lines({"EveryPage.Checked=-1"})},
        {.Name = "--list",
         .Section = Input,
         .Help = "queue the PATHs and print the queue (path, size, dimensions) without converting anything",
         .Summary = "queue the paths and print the queue (path, size, dimensions) without converting",
         .Handle = [](TCliOptions& options, const TOptionUse&) { options.List = true; }},

        {.Name = "--height",
         .Value = "N",
         .Section = Size,
         .Help = "resize to N pixels high (1 to 65535), keeping proportions",
         .Summary = "resize to N pixels high (1–65535), keeping proportions",
         .Groups = TGroupForms::Listed,
         .Handle = Lines({"@Fixed=@FixedHeight", "@FixedValue=VALUE"})},
        {.Name = "--width",
         .Value = "N",
         .Section = Size,
         .Help = "resize to N pixels wide (1 to 65535)",
         .Summary = "resize to N pixels wide (1–65535), keeping proportions",
         .Groups = TGroupForms::Listed,
         .Handle = Lines({"@Fixed=@FixedWidth", "@FixedValue=VALUE"})},
        {.Name = "--no-resize",
         .Section = Size,
         .Help = "keep the size",
         .Summary = "keep the size",
         .Groups = TGroupForms::Listed,
         .Handle = Lines({"@Fixed=@NoResize"})},
        {.Name = "--filter",
         .Value = "NAME",
         .Section = Size,
         .Help = "box, triangle, hermite, bell, spline, lanczos3 or mitchell",
         .Summary = "the resampling filter: box, triangle, hermite, bell, spline, lanczos3 or mitchell",
         .Completes = TValueKind::Choice,
         .Choices = FilterChoices(),
         .Groups = TGroupForms::Listed,
         .Handle =
             [](TCliOptions& options, const TOptionUse& use) {
                 // The index found in the --help order is turned back into a name at once, because
                 // the settings number the filters in the menu's order.
                 const std::string name = FilterChoices()[ChoiceOf(
                     use, FilterChoices(), "box, triangle, hermite, bell, spline, lanczos3, mitchell")];
                 // The search needs no bound: ChoiceOf has refused unknown names, and
                 // FilterChoices and kFilters hold the same seven. A filter added to the first
                 // list alone would run this loop past the end of the array.
                 int index = 0;
                 while (name != kFilters[index]) ++index;
                 // For "--filter box", choice 0 of the help order but entry 3 of kFilters, this
                 // adds CFilter=CF3 and MFilter=MF3; "--mono-filter box" adds the second alone.
                 AddLines(options, use, {"@Filter=@F" + std::to_string(index)});
             }},
        {.Name = "--filter-width",
         .Value = "X",
         .Section = Size,
         .Help = "the filter's width, a number greater than 0",
         .Summary = "the filter's width, a number greater than 0",
         .Groups = TGroupForms::Listed,
         .Handle = Lines({"@FilterValue=VALUE"})},

        {.Name = "--format",
         .Value = "jpg|png",
         .Section = Output,
         .Help = "the output format; --colour-format and --mono-format set one group (a page reduced to 256 "
                 "colours or fewer is written in the mono group's format)",
         .Summary = "the output format of both groups; `--colour-format`, `--mono-format` for one (a page reduced "
                    "to 256 colours or fewer takes the mono group's)",
         .Completes = TValueKind::Choice,
         .Choices = {"jpg", "png"},
         .Groups = TGroupForms::InText,
         .Handle =
             [](TCliOptions& options, const TOptionUse& use) {
                 // The choice list is repeated here and in the row's Choices; ChoiceOf gives 0 for
                 // jpg and 1 for png. "--colour-format png" becomes CFormat=CPNG, while "--format
                 // png" adds MFormat=MPNG as well.
                 AddLines(options, use, {ChoiceOf(use, {"jpg", "png"}, "jpg, png") == 0 ? "@Format=@JPG" : "@Format=@PNG"});
             }},
        {.Name = "--quality",
         .Value = "N",
         .Section = Output,
         .Help = "JPEG quality, 1 to 100",
         .Summary = "JPEG quality, 1–100",
         .Handle = Lines({"JPGCompValue=VALUE"})},
        {.Name = "--png-level",
         .Value = "N",
         .Section = Output,
         .Help = "PNG compression level, 0 to 9",
         .Summary = "PNG compression level, 0–9",
         .Handle = Lines({"PNGCompValue=VALUE"})},
        {.Name = "--output-dir",
         .Value = "DIR",
         .Section = Output,
         .Help = "write the outputs under DIR, mirroring the queued paths below the folder the queued PATHs have in "
                 "common (a folder given is a root itself; a member's output goes under its archive's folder name, "
                 "and archive output's NAME.converted.zip archives go there too); the sources are left where they "
                 "are. A second path whose output would take a name already written is skipped with \"output name "
                 "taken by PATH\"",
         .Summary = "write the outputs under DIR, mirroring the queued paths below the folder the PATHs have in "
                    "common (see \"Outputs in another folder\")",
         .Completes = TValueKind::Folder,
         .Handle =
             [](TCliOptions& options, const TOptionUse& use) {
                 // RunCli takes an empty OutputDir to mean that the option was not given, so an
                 // empty name has to be refused here or the outputs would silently go to their
                 // usual place.
                 if (use.Value.empty()) throw ECliUsage("--output-dir needs a folder name");
                 options.OutputDir = use.Value;
             }},
        {.Name = "--archive-output",
         .Section = Output,
         .Help = "store the outputs in NAME.converted.zip archives: the members of book.zip in book.converted.zip, "
                 "the files of folder F in F/F.converted.zip",
         .Summary = "store outputs in `NAME.converted.zip` archives",
         .Handle = Lines({"Archiving=Zip1"})},
        {.Name = "--delete-sources",
         .Section = Output,
         .Help = "delete each source once its output is written: files and archive members; --delete-source-files "
                 "and --delete-source-members do one of the two. A damaged page or a file with later pages is "
                 "never deleted",
         .Summary = "delete sources (files and archive members) once their output is written; "
                    "`--delete-source-files`, `--delete-source-members` for one of the two",
         .Handle = Lines({"DeleteSourceInDir.Checked=-1", "deleteSourceInZip.Checked=-1"})},
        {.Name = "--delete-source-files",
         .Section = Output,
         .Listed = false,
         .Handle = Lines({"DeleteSourceInDir.Checked=-1"})},
        {.Name = "--delete-source-members",
         .Section = Output,
         .Listed = false,
         .Handle = Lines({"deleteSourceInZip.Checked=-1"})},

        {.Name = "--set",
         .Value = "NAME=VALUE",
         .Section = Settings,
         .Help = "apply one line of the settings file's syntax; may be repeated, applied in order. The settings "
                 "named C... (CFixed, CFixedValue, CFormat, CFilter, CFilterValue) are the colour group's, those "
                 "named M... the mono group's: --set CFixed=CFixedWidth --set CFixedValue=1200 sets the colour "
                 "pages alone (as --colour-width 1200). Others: CFormat=CPNG, JPGCompValue=90, Archiving=Zip1, "
                 "DelQueue.Checked=0. Values are checked as the options' are",
         .Summary = "one line of the settings file, applied after it and the named options (repeatable, in order): "
                    "`--set CFixed=CFixedWidth --set CFixedValue=1200` resizes colour pages alone to 1200 wide "
                    "(`--colour-width 1200`), `--set CFormat=CPNG`, `--set JPGCompValue=90`, "
                    "`--set DelQueue.Checked=0`; checked as the named options are",
         .Completes = TValueKind::Setting,
         .Choices = {"CFixed=CFixedHeight", "CFixed=CFixedWidth", "CFixed=CNoResize", "CFixedValue=", "CFormat=CJPG",
                     "CFormat=CPNG", "CFilter=CF0", "CFilter=CF1", "CFilter=CF2", "CFilter=CF3", "CFilter=CF4",
                     "CFilter=CF5", "CFilter=CF6", "CFilterValue=", "MFixed=MFixedHeight", "MFixed=MFixedWidth",
                     "MFixed=MNoResize", "MFixedValue=", "MFormat=MJPG", "MFormat=MPNG", "MFilter=MF0",
                     "MFilter=MF1", "MFilter=MF2", "MFilter=MF3", "MFilter=MF4", "MFilter=MF5", "MFilter=MF6",
                     "MFilterValue=", "JPGCompValue=", "PNGCompValue=", "Archiving=Directory1", "Archiving=Zip1",
                     "CheckonLoad.Checked=", "DelQueue.Checked=", "DeleteSourceInDir.Checked=",
                     "deleteSourceInZip.Checked=", "ReadAllTiff.Checked="},
         .Handle =
             [](TCliOptions& options, const TOptionUse& use) {
                 // Only the shape is checked here; the name and value are judged later, by
                 // FirstSettingProblem in RunCli. An empty value has no '=' and fails the first
                 // test, so the first character is looked at only when there is one.
                 // "CFixedValue=" passes this test, "=5" does not.
                 if (use.Value.find('=') == std::string::npos || use.Value[0] == '=')
                     throw ECliUsage("--set wants NAME=VALUE, not \"" + use.Value + "\"");
                 // Kept apart from Named, so the --set lines can be applied after the named
                 // options however the two were mixed on the command line.
                 options.Sets.push_back(use.Value);
             }},
        {.Name = "--settings",
         .Value = "FILE",
         .Section = Settings,
         .Help = "read FILE instead of corvale.ini",
         .Summary = "read FILE instead of `corvale.ini`",
         .Completes = TValueKind::File,
         .Handle =
             [](TCliOptions& options, const TOptionUse& use) {
                 // An empty name is refused as a usage error of its own. Whether a named file
                 // exists is checked by RunCli, and only when the name differs from the default
                 // one.
                 if (use.Value.empty()) throw ECliUsage("--settings needs a file name");
                 options.SettingsFile = use.Value;
             }},
        {.Name = "--save-settings",
         .Section = Settings,
         .Help = "write corvale.ini in the current folder after the options and --set lines, as the menu's Save "
                 "Settings does (PATHs optional)",
         .Summary = "write `corvale.ini` in the current folder after the `--set` lines, as the menu's Save "
                    "Settings does",
         .Handle = [](TCliOptions& options, const TOptionUse&) { options.SaveSettings = true; }},

        {.Name = "--jobs",
         .Value = "N",
         .Section = Run,
         .Help = "convert up to N entries at once (default: one per core; 1 converts every entry in its turn). "
                 "Outputs, deletions, messages and the progress line still come in queue order, an error ends the "
                 "run at the same entry, and every output has the same bytes, whatever N is. The cores are shared "
                 "between the N entries and the threads that resize each of them; the last entries of a run, and a "
                 "run of one, get every core. The cores are the CPUs this process may use: those of its affinity "
                 "mask (taskset, a Slurm task's CPUs), fewer where its control group's CPU quota (a container's CPU "
                 "limit) allows less, rounded up. Pages that would hold more than 2 GiB together (a page weighs its "
                 "file and three times its pixels when it is not resized as it loads) wait for those ahead",
         .Summary = "convert up to N entries at once (default: one per core; 1 converts every entry in its turn); outputs, deletions, messages and exit status are "
                    "those of one job, in queue order; see \"Many machines\"",
         .Handle =
             [](TCliOptions& options, const TOptionUse& use) {
                 // The limit of four digits comes before std::stoi, which could otherwise overflow
                 // on a long number. It counts characters, not size: "0008" is 8, but "00008" is
                 // refused.
                 const bool digits = !use.Value.empty() && use.Value.size() <= 4 &&
                                     use.Value.find_first_not_of("0123456789") == std::string::npos;
                 // Text that is no number becomes 0, which the range check below refuses anyway,
                 // so "abc", "0" and "300" all end in the same message.
                 options.Jobs = digits ? std::stoi(use.Value) : 0;
                 if (options.Jobs < 1 || options.Jobs > MaxJobs)
                     throw ECliUsage("--jobs wants a number from 1 to " + std::to_string(MaxJobs) + ", not \"" +
                                     use.Value + "\"");
             }},
        {.Name = "--report",
         .Value = "FILE",
         .Section = Run,
         .Help = "write one JSON line per entry to FILE (- for standard output, which then holds nothing else): "
                 "source, output, member, status (written, damaged, skipped, exists, carried, dropped), reason, "
                 "kind (what kind of failure the reason tells of, in names that do not change: no-reader, "
                 "cannot-open, in-out, jpeg, damaged, exists, needs-read-all-tiff, ...; null when nothing failed), "
                 "width and height in and out, milliseconds",
         .Summary = "one JSON line per entry in FILE (`-`: standard output; see \"The run as JSON lines\")",
         .Completes = TValueKind::File,
         .Handle =
             [](TCliOptions& options, const TOptionUse& use) {
                 // An empty Report means "no report" to RunCli, so an empty value would otherwise
                 // be ignored without a word. The name "-" is kept as it is and recognised there.
                 if (use.Value.empty()) throw ECliUsage("--report needs a file name, or - for standard output");
                 options.Report = use.Value;
             }},
        {.Name = "--skip-existing",
         .Section = Run,
         .Help = "leave alone each entry whose output file exists and is not older than its source (the file, or "
                 "the archive of a member): it is skipped with the reason \"output exists\" and never deleted. Run "
                 "a command that was cut short again with it to finish the work. In archive output an entry is left "
                 "alone when the output archive holds its member and is not older than its source",
         .Summary = "leave an entry alone when its output exists and is not older than its source (skipped with "
                    "reason \"output exists\", never deleted); in archive output, when the output archive holds its "
                    "member and is not older than the source, checked without loading the entry",
         .Handle = [](TCliOptions& options, const TOptionUse&) { options.SkipExisting = true; }},
        {.Name = "--help",
         .Section = Run,
         .Help = "show this text",
         .Summary = "all of the above, grouped: input, size, output, settings, run, many machines",
         .Alias = "-h",
         .Handle = [](TCliOptions& options, const TOptionUse&) { options.Help = true; }},
        {.Name = "--version",
         .Section = Run,
         .Help = "show the program's version",
         .Summary = "the program's version",
         .Handle = [](TCliOptions& options, const TOptionUse&) { options.Version = true; }},

        {.Name = "--shard",
         .Value = "K/N",
         .Section = Machines,
         .Help = "queue only shard K (0 <= K < N) of N: running the N shards, one process each, converts what one "
                 "run does. The members of an archive and the files that go into one output archive stay in one "
                 "shard. The shards must queue the same paths: give them one list of files and archives made "
                 "before any shard starts, not folders that other shards write their outputs into",
         .Summary = "queue only shard K (0 ≤ K < N) of N; see \"Many machines\"",
         .Handle =
             [](TCliOptions& options, const TOptionUse& use) {
                 // ParseShard writes straight into options, even where it then fails; the
                 // exception makes that harmless, as ParseCliOptions returns nothing after it.
                 // "0/1" is valid and keeps the whole queue, since RunCli drops entries only for a
                 // count above 1.
                 if (!ParseShard(use.Value, options.ShardIndex, options.ShardCount))
                     throw ECliUsage("--shard wants K/N with 0 <= K < N, not \"" + use.Value + "\"");
             }},
    };
    return table;
}

// Gives the spellings of an option together with the group prefixes each one sets. Listed and
// InText are treated alike: the parser accepts the colour and mono forms of both.
std::vector<std::pair<std::string, std::vector<std::string>>> OptionForms(const TOptionDef& option) {
    // No prefixes at all, not an empty one: AddLines turns the empty list into a single pass
    // without a prefix.
    if (option.Groups == TGroupForms::None) return {{option.Name, {}}};
    // Dropping the leading "--" lets the group name go in front: "--height" gives --height for C
    // and M, --colour-height for C and --mono-height for M. An option with group forms must
    // therefore have a name that starts with two dashes.
    const std::string bare = option.Name.substr(2);
    return {{option.Name, {"C", "M"}}, {"--colour-" + bare, {"C"}}, {"--mono-" + bare, {"M"}}};
}

// CORVALE_VERSION has to be a macro for a string literal: the two literals are joined at compile
// time.
const char* const CliVersion = "corvale-cli " CORVALE_VERSION;

// Handlers run in the order of the arguments, so Named keeps the order typed: with "--height 800
// --width 1200" the width lines come last. A flag such as --help does not cut the parsing short;
// an unknown option after it still raises ECliUsage.
TCliOptions ParseCliOptions(const std::vector<std::string>& args) {
    TCliOptions options;
    bool endOfOptions = false;
    // The row and form an argument names; a value option matches "--name" and
    // "--name=VALUE", a flag only "--name".
    auto apply = [&](size_t& i) {
        // This stays bound to the option's own argument even when i moves on to its value further
        // down.
        const std::string& arg = args[i];
        for (const TOptionDef& option : CliOptionTable()) {
            // There is nothing to call for a row that only documents, so it must not match.
            if (!option.Handle) continue;
            for (const auto& [name, groups] : OptionForms(option)) {
                const bool takesValue = !option.Value.empty();
                // The '=' has to follow the name directly, so "--filter-width=2" is not taken for
                // --filter with a value. A flag never matches this way: "--list=1" ends as an
                // unknown option.
                const bool withValue = takesValue && arg.size() > name.size() &&
                                       arg.compare(0, name.size() + 1, name + "=") == 0;
                if (arg != name && !withValue && !(option.Alias == arg && !option.Alias.empty())) continue;
                // The origin is the form that matched, not the row's name, so a complaint about
                // --colour-width says so. For an alias it is the full name: "-h" is recorded as
                // --help.
                TOptionUse use{"", name, groups};
                if (withValue) {
                    // Everything after the first '=' is the value, further '=' signs included:
                    // "--set=CFormat=CPNG" gives CFormat=CPNG. "--height=" gives an empty value,
                    // which is left to the handler or to the later checks.
                    use.Value = arg.substr(name.size() + 1);
                } else if (takesValue) {
                    // The next argument is taken whatever it looks like, which is what lets
                    // "--report -" and "--from -" work; it also means that "--height --list" takes
                    // "--list" as the height. Moving i, the caller's own loop counter, keeps the
                    // value from being read again as a PATH or an option.
                    if (i + 1 >= args.size()) throw ECliUsage(name + " needs a value");
                    use.Value = args[++i];
                }
                // Built once the value is known, so "--width=1200" and "--width 1200" are both
                // reported as "--width 1200".
                if (takesValue) use.Origin = name + " " + use.Value;
                option.Handle(options, use);
                return true;
            }
        }
        // No row matched; i is unchanged, and the caller names the argument in its error.
        return false;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument count as paths, not options. The test for an empty
        // argument must come before arg[0] is judged, and it also keeps an empty argument from
        // matching a row that has no alias.
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            options.Paths.push_back(arg);
        } else if (arg == "--") {
            // Only the first "--" is swallowed; after it even a second one is a PATH, so files
            // whose names begin with a dash can be given.
            endOfOptions = true;
        } else if (!apply(i)) {
            throw ECliUsage("unknown option " + arg);
        }
    }
    // This can be judged only after the last argument, as a PATH may come anywhere. --from counts
    // even if its list turns out to be empty, a case RunCli handles; --list alone does not count.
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
        // The last line may lack its line break.
        if (end == std::string::npos) end = text.size();
        size_t stop = end;
        // One '\r' is removed, so lists with Windows line ends work. Other blanks stay, as they
        // may belong to the name: "a.tif\r\n\n b.tif" gives "a.tif" and " b.tif".
        if (stop > start && text[stop - 1] == '\r') --stop;
        // The search is not limited to the line, but it stops at the line break at the latest,
        // since '\n' is not among the characters passed over. A first hit at or beyond stop, or
        // none at all (npos, the largest value), means the line is blank.
        if (text.find_first_not_of(" \t", start) < stop) paths.emplace_back(text, start, stop - start);
        // After a last line without a break this is one past the end of the text, which ends the
        // loop.
        start = end + 1;
    }
    return paths;
}

}  // namespace corvale
