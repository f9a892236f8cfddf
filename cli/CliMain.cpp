#include "cli/CliMain.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iostream>
#include <sstream>

#include "app/FCorvale.h"
#include "app/QueueLoading.h"
#include "app/SkipExisting.h"
#include "app/UStrucZip.h"
#include "cli/CliOptions.h"
#include "cli/ConsoleHost.h"
#include "cli/Interrupts.h"
#include "cli/Messages.h"
#include "cli/RunReport.h"
#include "cli/SettingChecks.h"
#include "cli/Shards.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "platform/ScopeExit.h"
#include "settings/UMenuSystem.h"

namespace corvale {

namespace {

// A reader's message on one line: some carry line breaks for a message box.
// Each line break, with the blanks after it, becomes one blank. Built by
// appending: g++ 12 at -O3 sees a false overlap in replace() here.
std::string OneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        if (text[at] != '\r' && text[at] != '\n') {
            line += text[at++];
            continue;
        }
        line += ' ';
        at = text.find_first_not_of("\r\n ", at);
    }
    return line;
}

// What the command line tells of a run beyond the window: the window drops
// unreadable entries silently, a script must be told.
class TCliRunListener : public TBatchListener {
public:
    explicit TCliRunListener(TConsoleHost& host) : FHost(host) {}
    void OnProgress(int done, int total, const std::string&) override {
        Done = done;
        Total = total;
    }
    void OnSkip(const std::string& path, const TFailure& failure) override {
        FHost.Report("skipped " + path + ": " + OneLine(PlainFailure(failure, path)));
    }
    void OnDamaged(const std::string& path, const TFailure& failure, int rowsDecoded, int rowsTotal) override {
        FHost.Report(path + ": damaged: " + OneLine(PlainFailure(failure, path)) + " (rows " +
                     std::to_string(rowsDecoded) + " of " + std::to_string(rowsTotal) + " decoded)");
    }
    bool OnTargetFolderFailed(const std::string& folder, int error) override {
        FHost.Report(folder + ": cannot create the folder: " + std::strerror(error));
        return true;
    }
    void OnEntryDone(const TEntryOutcome& outcome) override {
        if (outcome.TransparencyDropped)
            FHost.Report(outcome.Path + ": a soft mask makes some pixels transparent; written opaque");
        if (outcome.Result == TEntryResult::Written && outcome.Pages > 1 && outcome.PagesConverted == 1 &&
            !outcome.AllPages)
            FHost.Report(outcome.Path + ": only page 1 of " + std::to_string(outcome.Pages) +
                         " converted; the file is kept");
        if (Report)
            Report->Entry(outcome, OneLine(outcome.Result == TEntryResult::Written && outcome.Damage.Damaged
                                               ? outcome.Damage.Reason
                                               : PlainFailure(outcome.Failure, outcome.Path)));
    }

    // Where each entry is reported, when asked for.
    TRunReport* Report = nullptr;

    // Entries gone through, of those the run took on.
    int Done = 0;
    int Total = 0;

private:
    TConsoleHost& FHost;
};

// The paths of every --from list, in order, after the PATH arguments.
void AddListedPaths(TCliOptions& options, std::istream& in) {
    for (const std::string& list : options.FromFiles) {
        std::ostringstream text;
        if (list == "-") {
            text << in.rdbuf();
        } else {
            std::ifstream file(list, std::ios::binary);
            if (!file) throw ECliUsage("--from " + list + ": " + std::strerror(errno));
            text << file.rdbuf();
            if (file.bad()) throw ECliUsage("--from " + list + ": " + std::strerror(errno));
        }
        std::vector<std::string> paths = ParsePathList(text.str());
        options.Paths.insert(options.Paths.end(), std::make_move_iterator(paths.begin()),
                             std::make_move_iterator(paths.end()));
    }
}

// A path as one absolute, lexically normal path (a member path's archive
// part), without a final '/'.
std::string Absolute(const std::string& path, const std::string& here) {
    if (IsMemberPath(path)) return Absolute(ArchivePart(path), here) + "|" + MemberPart(path);
    std::string normal = std::filesystem::path(path[0] == '/' ? path : here + path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// The folder the roots have in common, without its final '/' ("" for the
// root folder): a folder given is a root itself, a file or archive counts
// by its folder.
std::string CommonFolder(const std::vector<std::string>& paths) {
    std::vector<std::string> common;  // folder names below the root folder
    bool first = true;
    for (const std::string& path : paths) {
        const std::string source = IsMemberPath(path) ? ArchivePart(path) : path;
        const std::string folder = DirectoryExists(source) ? source : source.substr(0, source.find_last_of('/'));
        std::vector<std::string> names;
        for (const auto& name : std::filesystem::path(folder).relative_path()) names.push_back(name.string());
        if (first) {
            common = names;
            first = false;
            continue;
        }
        size_t same = 0;
        while (same < common.size() && same < names.size() && common[same] == names[same]) ++same;
        common.resize(same);
    }
    std::string folder;
    for (const std::string& name : common) folder += "/" + name;
    return folder;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool progress) {
    return RunCli(args, std::cin, out, err, progress);
}

int RunCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
           bool progress) {
    TCliOptions options;
    try {
        options = ParseCliOptions(args);
        if (!options.Help && options.SettingsFile != SettingsFileName && !FileExists(options.SettingsFile))
            throw ECliUsage("no settings file " + options.SettingsFile);
        if (!options.Help) AddListedPaths(options, in);
    } catch (const ECliUsage& e) {
        err << "corvale-cli: " << e.what() << "\nTry 'corvale-cli --help'.\n";
        return 2;
    }
    if (options.Help) {
        out << CliUsage;
        return 0;
    }
    if (options.Version) {
        out << CliVersion << '\n';
        return 0;
    }
    // The report on standard output leaves it to the report: "Done" goes
    // beside the other messages.
    const bool reportToOut = options.Report == "-";
    std::ofstream reportFile;
    if (!options.Report.empty() && !reportToOut) {
        reportFile.open(options.Report, std::ios::binary | std::ios::trunc);
        if (!reportFile) {
            err << "corvale-cli: --report " << options.Report << ": cannot create: " << std::strerror(errno)
                << "\nTry 'corvale-cli --help'.\n";
            return 2;
        }
    }

    TConsoleHost host(reportToOut ? err : out, err, progress);
    // The console host serves this run of the front end only.
    Application().Reset();
    Application().SetHost(&host);
    Application().SetCommandLine({"corvale-cli"});
    TScopeExit detach([] {
        Application().Reset();
        Application().SetHost(nullptr);
    });
    TForm1 form(options.SettingsFile);
    // The file stays lenient, but the user learns what of it did nothing.
    if (FileExists(options.SettingsFile)) {
        std::ifstream file(options.SettingsFile, std::ios::binary);
        for (const std::string& problem : SettingsFileProblems(form, options.SettingsFile, file))
            host.Report(problem);
    }
    // A typing mistake would otherwise do nothing, or something else, silently.
    const std::vector<TSettingLine> lines = SettingLinesOf(options);
    if (const std::string problem = FirstSettingProblem(form, lines); !problem.empty()) {
        err << "corvale-cli: " << problem << "\nTry 'corvale-cli --help'.\n";
        return 2;
    }
    for (const TSettingLine& line : lines)
        if (!Application().Dispatch([&] { ApplySettingsLine(form, line.Line); })) break;
    if (options.SaveSettings) Application().Dispatch([&] { form.SaveSettingsFile(); });
    if (options.ShardCount > 1) KeepShard(form, options.ShardIndex, options.ShardCount);
    std::unique_ptr<TRunReport> report;
    if (!options.Report.empty()) report = std::make_unique<TRunReport>(reportToOut ? out : reportFile);
    // One path that cannot be queued is said and passed over.
    int queueSkipped = 0;
    form.QueueSkip = [&](const std::string& path, const TFailure& failure) {
        ++queueSkipped;
        const std::string plain = OneLine(PlainFailure(failure, path));
        host.Report("skipped " + path + ": " + plain);
        if (report) report->Skipped(path, failure, plain);
    };
    // SIGINT and SIGTERM end the run at its next entry boundary.
    TInterrupts interrupts(form.StopRequest());
    // Archives are opened by their full path, also those a folder walk
    // finds; a user types them relative. A plain file keeps the name given,
    // unless its output goes into an archive in its folder, which is named
    // after that folder and opened by its full path too, or outputs go
    // elsewhere, mirroring the sources below the folder the PATHs have in
    // common.
    const std::string here = IncludeTrailingSlash(GetCurrentDir());
    const bool everyPathFull = form.Settings().ArchiveOutput || !options.OutputDir.empty();
    for (std::string& path : options.Paths)
        if (!path.empty() && (everyPathFull || (path[0] != '/' && (IsArchiveToExpand(path) || IsMemberPath(path) ||
                                                                  DirectoryExists(path)))))
            path = Absolute(path, here);
    TOutputRoot outputRoot;
    if (!options.OutputDir.empty()) {
        outputRoot.From = CommonFolder(options.Paths);
        outputRoot.To = Absolute(options.OutputDir, here);
    }
    if (!options.Paths.empty()) Application().Dispatch([&] { form.QueueArguments(options.Paths); });

    if (options.List) {
        for (int i = 0; i < form.QueueCount(); ++i)
            out << form.EntryPath(i) << '\t' << form.EntrySizeText(i) << '\t' << form.EntryDimensionText(i) << '\n';
        return host.ErrorCount() ? 1 : queueSkipped ? 3 : 0;
    }
    if (options.Paths.empty()) return host.ErrorCount() ? 1 : 0;
    TRunOptions run;
    run.Jobs = options.Jobs;
    // One entry that cannot be converted is said and passed over.
    run.KeepGoing = true;
    run.OutputRoot = outputRoot;
    run.OneOutputPerName = outputRoot.Active();
    TOutputArchiveIndex outputArchives;
    if (options.SkipExisting)
        run.LeaveAlone = [&outputArchives, outputRoot](const std::string& path, const TConversionSettings& settings) {
            return OutputExists(settings, path, &outputArchives, outputRoot);
        };
    TCliRunListener listener(host);
    listener.Report = report.get();
    // Interrupted while the queue loaded: nothing is converted.
    if (TInterrupts::Received() != 0) {
        host.Report("interrupted after 0 of " + std::to_string(form.QueueCount()) + " entries");
        err << "0 written, " << queueSkipped << " skipped\n" << std::flush;
        return 128 + TInterrupts::Received();
    }
    // An error that ended the loading leaves the queue as far as it got; the
    // run converts that, as a user would after the error box.
    bool done = false;
    const bool ran = Application().Dispatch([&] { done = form.RunBatch(run, &listener); });
    // Whatever ended the run, nothing converted stays pending in an archive.
    // After a failure of the run that error is said already: a commit that
    // fails again would only repeat it.
    if (ran) {
        if (!Application().Dispatch([&] { form.CommitArchives(); })) done = false;
    } else {
        try {
            form.CommitArchives();
        } catch (...) {
        }
    }
    // An error names what failed, not always the page: say where the run stopped.
    if (!form.LastRunEndedAt().empty())
        host.Report("the run stopped at " + form.LastRunEndedAt() + "; it and the entries after it were not converted");
    const TRunCounts& counts = form.LastRunCounts();
    const bool interrupted = form.LastRunEnd().Stopped && TInterrupts::Received() != 0;
    if (interrupted)
        host.Report("interrupted after " + std::to_string(listener.Done) + " of " + std::to_string(listener.Total) +
                    " entries");
    // The summary comes however the run ended.
    // Entries left alone because their output exists are counted apart:
    // they are finished work, the skipped ones are not.
    const int skipped = counts.Skipped - counts.LeftAlone + queueSkipped;
    err << counts.Written << " written, " << skipped << " skipped";
    if (counts.LeftAlone > 0) err << ", " << counts.LeftAlone << " exist";
    if (counts.Carried > 0) err << ", " << counts.Carried << " carried";
    if (counts.Damaged > 0) err << ", " << counts.Damaged << " damaged";
    if (counts.PagesLeft > 0)
        err << ", " << counts.PagesLeft << (counts.PagesLeft == 1 ? " later page" : " later pages") << " not converted";
    err << '\n' << std::flush;
    if (interrupted) return 128 + TInterrupts::Received();
    if (!done || host.ErrorCount() != 0) return 1;
    return skipped == 0 && counts.Damaged == 0 && counts.PagesLeft == 0 ? 0 : 3;
}

}  // namespace corvale
