#include "app/BatchRun.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/BatchEntry.h"
#include "app/BatchLookAhead.h"
#include "app/Names.h"
#include "app/UStrucZip.h"
#include "formats/WarningBox.h"
#include "platform/Files.h"
#include "platform/ScopeExit.h"
#include "platform/SysUtils.h"

namespace corvale {

const char* const SDone = "Done";
const char* const STargetDirectoryFailed = "Failed to create target directory";
const char* const SNothingToWrite = "nothing to write: the converted image is empty";
const char* const SOutputNameTaken = "output name taken by ";

namespace {

int64_t SizeOf(const TQueueEntry& entry) { return std::strtoll(entry.SizeText.c_str(), nullptr, 10); }

// A damaged page's reason with how much of it was read.
std::string DamageText(const TDamage& damage) {
    return damage.Reason + " (" + std::to_string(damage.RowsDecoded) + " of " + std::to_string(damage.RowsTotal) +
           " rows read)";
}

std::string OutputPathOf(const TOutputTarget& target, const char* extension) {
    if (target.ArchivePath.empty()) return target.Base + extension;
    return target.ArchivePath + "|" + target.StoredName + extension;
}

}  // namespace

bool TBatchRun::Run(const TRunOptions& options, TBatchHost& host, TBatchListener& listener) {
    if (FRunning) return false;
    FRunning = true;
    FStop = false;
    FJournal.SetRunning(true);
    TScopeExit running([this] {
        FJournal.SetRunning(false);
        FRunning = false;
    });
    FCounts = TRunCounts();
    FEnd = TRunEnd();
    FOutputs.clear();
    FJournal.NameOutputArchiveInFailures = options.KeepGoing;
    FDamagedWritten.clear();
    bool done = false;
    try {
        done = RunEntries(options, host, listener);
        if (!done) FJournal.CommitOutput();
    } catch (...) {
        // What was converted reaches the disk before the error is shown; a
        // commit that fails as well leaves the sources it holds in place,
        // and the run stopped at the first entry that is not in the output.
        try {
            FJournal.CommitOutput();
        } catch (...) {
            if (!FJournal.Uncommitted().empty()) FEnd.EndedAt = FJournal.Uncommitted().front();
        }
        // An output file that failed after its entry was done: the run
        // stopped there, and the entries after it left nothing behind.
        const std::vector<std::string>& dropped = FJournal.DroppedEntries();
        if (!dropped.empty()) FEnd.EndedAt = dropped.front();
        for (const std::string& entry : dropped) {
            if (FDamagedWritten.count(entry))
                --FCounts.Damaged;
            else
                --FCounts.Written;
        }
        listener.OnRunEnd(FCounts, FEnd);
        throw;
    }
    if (!done) {
        listener.OnRunEnd(FCounts, FEnd);
        return false;
    }
    FEnd.Done = true;
    listener.OnMessage(SDone);
    listener.OnRunEnd(FCounts, FEnd);
    return true;
}

bool TBatchRun::RunEntries(const TRunOptions& options, TBatchHost& host, TBatchListener& listener) {
    const TQueueSelection* selection = options.Selection;
    const int total = selection ? selection->SelectedCount() : FQueue.Count();
    int done = 0;
    listener.OnProgress(0, total, std::string());
    // However the run ends, its workers are stopped here, before the caller
    // commits the archives.
    TBatchLookAhead ahead(FQueue, options, host, FJournal);
    int i = 0;
    while (i < FQueue.Count()) {
        host.BetweenEntries();
        if (FStop) {
            FEnd.Stopped = true;
            if (i < FQueue.Count()) FEnd.StoppedAt = FQueue[i].Path;
            return false;
        }
        if (selection && !selection->Selected(i)) {
            ++i;
            continue;
        }
        // Read once per entry, after the pending messages ran: nothing until
        // the entry's end lets the user change the menu.
        const TConversionSettings settings = host.Settings();
        const auto started = std::chrono::steady_clock::now();
        TEntryOutcome outcome;
        outcome.Path = FQueue[i].Path;
        listener.OnEntryStart(done, total, outcome.Path);
        outcome.InputSize = SizeOf(FQueue[i]);
        FEnd.EndedAt = outcome.Path;  // until the entry is through
        std::string left = options.LeaveAlone ? options.LeaveAlone(outcome.Path, settings) : std::string();
        if (!left.empty()) {
            outcome.Result = TEntryResult::LeftAlone;
            outcome.Failure = FailureOf(TFailureKind::LeftAlone, left);
            outcome.Reason = std::move(left);
            ++FCounts.Skipped;
            ++FCounts.LeftAlone;
            listener.OnSkip(outcome.Path, outcome.Failure);
        } else {
            ahead.Fill(i);
            if (!ConvertEntry(i, settings, options, ahead, outcome, listener)) return false;
        }
        FEnd.EndedAt.clear();
        outcome.Milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - started)
                                   .count();
        const bool unconverted = outcome.Result == TEntryResult::Skipped ||
                                 outcome.Result == TEntryResult::LeftAlone ||
                                 (outcome.Result == TEntryResult::Written &&
                                  (outcome.Damage.Damaged || !outcome.PageProblem.empty()));
        if (options.KeepUnconverted && unconverted) {
            if (outcome.Damage.Damaged)
                FQueue.Mark(i, "damaged", DamageText(outcome.Damage));
            else if (!outcome.PageProblem.empty())
                FQueue.Mark(i, "pages left", outcome.PageProblem);
            else
                FQueue.Mark(i, "skipped", outcome.Reason);
        }
        listener.OnEntryDone(outcome);
        // The entry leaves the queue or the run passes it.
        if (options.KeepUnconverted && unconverted) {
            ++i;
        } else if (settings.DelQueue) {
            FQueue.Remove(i);
            ahead.LineDeleted(i);
        } else {
            ++i;
        }
        listener.OnProgress(++done, total, outcome.Path);
    }
    FJournal.Close();
    return true;
}

bool TBatchRun::ConvertEntry(int index, const TConversionSettings& settings, const TRunOptions& options,
                             TBatchLookAhead& ahead, TEntryOutcome& outcome, TBatchListener& listener) {
    const std::string& path = outcome.Path;
    if (IsMemberPath(path) && IsJunkMember(MemberPart(path))) {
        outcome.Result = TEntryResult::Dropped;
        outcome.Failure = FailureOf(TFailureKind::JunkDropped, SJunkDropped);
        outcome.Reason = SJunkDropped;
        return true;
    }
    // An output of an earlier entry may be about to take this name.
    FJournal.WaitForPath(path);
    // Loaded and encoded ahead, or here and now; the order of what shows
    // and lasts is the same either way.
    std::unique_ptr<TPreparedEntry> entry = ahead.Take(index, path, settings);
    const bool prepared = entry != nullptr;
    if (prepared) {
        ++FCounts.Ahead;
        for (const auto& [text, caption] : entry->Warnings) ShowWarningBox(text, caption);
    } else {
        entry = std::make_unique<TPreparedEntry>();
        entry->Path = path;
        entry->Settings = settings;
        entry->Threads = ahead.ThreadsFor(index);
        try {
            if (IsMemberPath(path)) entry->MemberRefused = !FEntries.Extract(path, entry->MemberData, &entry->Failure);
            LoadEntry(*entry);
        } catch (const std::exception& e) {
            if (!options.KeepGoing) throw;
            entry->Loaded = false;
            entry->Failure = FailureOf(e);
        }
    }
    if (entry->Loaded) {
        FQueue.NoteDimensions(index, entry->Width, entry->Height);
        FQueue.Unmark(index, entry->Width, entry->Height);
    }
    TOutputTarget target;
    if (!PrepareTarget(path, settings, options, target, listener)) return false;
    if (!prepared) {
        try {
            EncodeLoaded(*entry);
        } catch (const std::exception& e) {
            if (!options.KeepGoing) throw;
            entry->Loaded = false;
            entry->Failure = FailureOf(e);
        }
    }
    const TLoadInfo& info = entry->Info;
    outcome.Pages = info.Pages;
    outcome.Damage = info.Damage;
    outcome.AllPages = info.AllPages;
    outcome.TransparencyDropped = entry->Loaded && info.TransparencyDropped;
    if (entry->Loaded && info.Damage.Damaged)
        listener.OnDamaged(path, FailureOf(TFailureKind::Damaged, info.Damage.Reason), info.Damage.RowsDecoded,
                           info.Damage.RowsTotal);
    // Without EveryPage only the first page of a file is converted, and a
    // damaged page is converted as far as it was read: such a source stays,
    // or what was not converted would be lost.
    const bool everyPage = (settings.EveryPage || info.AllPages) && info.Pages > 1;
    const bool deleteAsked = IsMemberPath(path) ? settings.DeleteSourceInZip : settings.DeleteSourceInDir;
    bool sourceGoes = (info.Pages <= 1 || everyPage) && !info.Damage.Damaged && deleteAsked;
    TEncodedImage& encoded = entry->Encoded;
    if (entry->Loaded && encoded.Extension) {
        outcome.InWidth = entry->Width;
        outcome.InHeight = entry->Height;
        outcome.OutWidth = encoded.Width;
        outcome.OutHeight = encoded.Height;
    }
    // Under EveryPage the first page takes the first page's name.
    const TOutputTarget first = everyPage ? PageTarget(target, 1, info.Pages) : target;
    // Two entries that would write one name: the first keeps it.
    if (entry->Loaded && encoded.Extension && options.OneOutputPerName) {
        const auto [taken, added] = FOutputs.try_emplace(OutputPathOf(first, encoded.Extension), path);
        if (!added) {
            entry->Loaded = false;
            entry->Failure = FailureOf(TFailureKind::OutputNameTaken, SOutputNameTaken + taken->second);
            entry->Failure.Value = taken->second;
        }
    }
    // An empty result (no filter chosen, or an empty image) has nothing to
    // write, and its source must not go as if it had been converted.
    if (entry->Loaded && encoded.Extension) {
        if (everyPage) FQueue.NotePages(index, info.Pages);
        outcome.OutputSize = encoded.Data.Size();
        FJournal.Write(first, encoded, sourceGoes, path);
        outcome.Result = TEntryResult::Written;
        outcome.OutputPath = OutputPathOf(first, encoded.Extension);
        if (info.Damage.Damaged) {
            ++FCounts.Damaged;
            FDamagedWritten.insert(path);
        } else {
            ++FCounts.Written;
        }
        if (everyPage) {
            // Each page on its own, as if it were a file of its own; the
            // source goes only once every page is written whole.
            for (int page = 2; page <= info.Pages; ++page)
                if (!ConvertPage(path, page, info.Pages, settings, options, target, sourceGoes, outcome, listener))
                    sourceGoes = false;
        } else if (info.Pages > 1) {
            FCounts.PagesLeft += info.Pages - 1;
        }
        outcome.SourceGoes = sourceGoes;
        if (sourceGoes) FJournal.SourceGoes(path, target);
    } else if (!entry->Loaded && info.AllPages && info.Pages > 1) {
        // A PDF's first page that is no scan: its other pages still are.
        ConvertLaterPages(index, *entry, settings, options, target, outcome, listener);
    } else if (IsMemberPath(path) && MemberPart(path).ends_with('/')) {
        outcome.Result = TEntryResult::NoPage;  // a folder entry of an archive
    } else if (!entry->Loaded && !entry->MemberRefused && entry->Failure.Kind == TFailureKind::NoReader &&
               !HasImageExtension(path) && (IsMemberPath(path) || FQueue[index].Listed)) {
        // No reader knows it, and its name does not claim a page: not a page.
        // A book's other members go with its pages; a stray file of a plain
        // folder is nobody's business here.
        if (IsMemberPath(path)) Carry(path, target, outcome, listener);
        else outcome.Result = TEntryResult::NotAnImage;
    } else {
        outcome.Result = TEntryResult::Skipped;
        outcome.Failure = entry->Loaded ? FailureOf(TFailureKind::NothingToWrite, SNothingToWrite) : entry->Failure;
        outcome.Reason = FailureLineOf(outcome.Failure, path);
        ++FCounts.Skipped;
        listener.OnSkip(path, outcome.Failure);
    }
    return true;
}

void TBatchRun::ConvertLaterPages(int index, const TPreparedEntry& entry, const TConversionSettings& settings,
                                  const TRunOptions& options, const TOutputTarget& target, TEntryOutcome& outcome,
                                  TBatchListener& listener) {
    const std::string& path = outcome.Path;
    const int pages = entry.Info.Pages;
    FQueue.NotePages(index, pages);
    ++FCounts.Skipped;
    outcome.PageProblem = FailureLineOf(entry.Failure, path);
    listener.OnSkip(path, entry.Failure);
    outcome.PagesConverted = 0;
    for (int page = 2; page <= pages; ++page) {
        const int before = outcome.PagesConverted;
        ConvertPage(path, page, pages, settings, options, target, false, outcome, listener);
        if (outcome.PagesConverted > before && outcome.OutputPath.empty())
            outcome.OutputPath = OutputPathOf(PageTarget(target, page, pages), FLastExtension);
    }
    // Written as far as its pages are scans; never deleted.
    outcome.Result = outcome.PagesConverted > 0 ? TEntryResult::Written : TEntryResult::Skipped;
    outcome.Failure = entry.Failure;
    outcome.Reason = FailureLineOf(entry.Failure, path);
}

bool TBatchRun::ConvertPage(const std::string& path, int page, int pages, const TConversionSettings& settings,
                            const TRunOptions& options, const TOutputTarget& target, bool sync,
                            TEntryOutcome& outcome, TBatchListener& listener) {
    TPreparedEntry entry;
    entry.Path = path;
    entry.Settings = settings;
    entry.Settings.Load.Page = page - 1;
    entry.Threads = options.EntryThreads();
    try {
        if (IsMemberPath(path)) entry.MemberRefused = !FEntries.Extract(path, entry.MemberData, &entry.Failure);
        LoadEntry(entry);
        EncodeLoaded(entry);
    } catch (const std::exception& e) {
        if (!options.KeepGoing) throw;
        entry.Loaded = false;
        entry.Failure = FailureOf(e);
    }
    // A PDF's reasons name their page themselves.
    const bool named = entry.Info.AllPages;
    if (!entry.Loaded || !entry.Encoded.Extension) {
        ++FCounts.Skipped;
        TFailure failure = entry.Loaded ? FailureOf(TFailureKind::NothingToWrite, SNothingToWrite) : entry.Failure;
        if (!named) {
            failure.Page = page;
            failure.Pages = pages;
        }
        if (outcome.PageProblem.empty()) outcome.PageProblem = FailureLineOf(failure, path);
        listener.OnSkip(path, failure);
        return false;
    }
    const TDamage& damage = entry.Info.Damage;
    if (damage.Damaged) {
        TFailure failure = FailureOf(TFailureKind::Damaged, damage.Reason);
        if (!named) {
            failure.Page = page;
            failure.Pages = pages;
        }
        if (outcome.PageProblem.empty())
            outcome.PageProblem = (named ? std::string() : Format("page %d of %d: ", page, pages)) + DamageText(damage);
        listener.OnDamaged(path, failure, damage.RowsDecoded, damage.RowsTotal);
    }
    outcome.TransparencyDropped = outcome.TransparencyDropped || entry.Info.TransparencyDropped;
    FJournal.Write(PageTarget(target, page, pages), entry.Encoded, sync, path);
    FLastExtension = entry.Encoded.Extension;
    outcome.OutputSize += entry.Encoded.Data.Size();
    ++outcome.PagesConverted;
    if (damage.Damaged)
        ++FCounts.Damaged;
    else
        ++FCounts.Written;
    return !damage.Damaged;
}

void TBatchRun::Carry(const std::string& path, const TOutputTarget& target, TEntryOutcome& outcome,
                      TBatchListener& listener) {
    TEncodedImage member;
    member.Extension = "";
    if (!FEntries.ExtractWhole(path, member.Data, member.DosTime)) {
        outcome.Result = TEntryResult::Skipped;
        outcome.Failure = FailureOf(TFailureKind::CarryFailed, SCarryFailed);
        outcome.Reason = SCarryFailed;
        ++FCounts.Skipped;
        listener.OnSkip(path, outcome.Failure);
        return;
    }
    outcome.OutputSize = member.Data.Size();
    // Never its source's last copy: a member that is no image stays.
    FJournal.Write(target, member, false, path);
    outcome.Result = TEntryResult::Carried;
    outcome.OutputPath = OutputPathOf(target, "");
    ++FCounts.Carried;
}

bool TBatchRun::PrepareTarget(const std::string& path, const TConversionSettings& settings,
                              const TRunOptions& options, TOutputTarget& target, TBatchListener& listener) {
    target = OutputTargetOf(path, settings.ArchiveOutput, options.OutputRoot);
    // What was converted reaches the disk before the run ends.
    auto fail = [&](const std::string& folder) {
        const int error = errno;
        FJournal.CommitOutput();
        if (!listener.OnTargetFolderFailed(folder, error)) listener.OnMessage(STargetDirectoryFailed);
        return false;
    };
    // Below another folder, the folders of the source's place may not be
    // there yet: the file's, or the output archive's.
    if (options.OutputRoot.Active()) {
        const std::string& place = target.ArchivePath.empty() ? target.Base : target.ArchivePath;
        const std::string folder = place.substr(0, place.find_last_of('/'));
        if (!folder.empty() && !ForceDirectories(folder)) return fail(folder);
        if (!target.MemberFolder.empty() && !ForceDirectories(target.MemberFolder)) return fail(target.MemberFolder);
    }
    // A member's folder is created whether or not the member loads, and in
    // archive output too.
    if (!target.MemberFolder.empty() && !DirectoryExists(target.MemberFolder) && !CreateDir(target.MemberFolder))
        return fail(target.MemberFolder);
    return true;
}

}  // namespace corvale
