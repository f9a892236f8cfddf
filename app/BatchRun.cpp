#include "app/BatchRun.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/BatchEntry.h"
#include "app/BatchLookAhead.h"
#include "app/UStrucZip.h"
#include "formats/WarningBox.h"
#include "platform/Files.h"
#include "platform/ScopeExit.h"

namespace corvale {

const char* const SDone = "Done";
const char* const STargetDirectoryFailed = "Failed to create target directory";
const char* const SNothingToWrite = "nothing to write: the converted image is empty";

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
    FJournal.NameOutputArchiveInFailures = options.KeepGoing;
    bool done = false;
    try {
        done = RunEntries(options, host, listener);
    } catch (...) {
        // What was converted reaches the disk before the error is shown; a
        // commit that fails as well leaves the sources it holds in place,
        // and the run stopped at the first entry that is not in the output.
        try {
            FJournal.CommitOutput();
        } catch (...) {
            if (!FJournal.Uncommitted().empty()) FEnd.EndedAt = FJournal.Uncommitted().front();
        }
        listener.OnRunEnd(FCounts, FEnd);
        throw;
    }
    if (!done) {
        FJournal.CommitOutput();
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
            outcome.Reason = std::move(left);
            ++FCounts.Skipped;
            ++FCounts.LeftAlone;
            listener.OnSkip(outcome.Path, outcome.Reason);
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
                                 (outcome.Result == TEntryResult::Written && outcome.Damage.Damaged);
        if (options.KeepUnconverted && unconverted) {
            if (outcome.Damage.Damaged)
                FQueue.Mark(i, "damaged", DamageText(outcome.Damage));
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
        try {
            if (IsMemberPath(path)) entry->MemberRefused = !FEntries.Extract(path, entry->MemberData, &entry->Reason);
            LoadEntry(*entry);
        } catch (const std::exception& e) {
            if (!options.KeepGoing) throw;
            entry->Loaded = false;
            entry->Reason = FailureText(e, path);
        }
    }
    if (entry->Loaded) {
        FQueue.NoteDimensions(index, entry->Width, entry->Height);
        FQueue.Unmark(index, entry->Width, entry->Height);
    }
    TOutputTarget target;
    if (!PrepareTarget(path, settings, target, listener)) return false;
    if (!prepared) {
        try {
            EncodeLoaded(*entry);
        } catch (const std::exception& e) {
            if (!options.KeepGoing) throw;
            entry->Loaded = false;
            entry->Reason = FailureText(e, path);
        }
    }
    const TLoadInfo& info = entry->Info;
    outcome.Pages = info.Pages;
    outcome.Damage = info.Damage;
    if (entry->Loaded && info.Damage.Damaged)
        listener.OnDamaged(path, info.Damage.Reason, info.Damage.RowsDecoded, info.Damage.RowsTotal);
    // Only the first page of a file is converted, and a damaged page is
    // converted as far as it was read: such a source stays, or what was not
    // converted would be lost.
    const bool sourceGoes = info.Pages <= 1 && !info.Damage.Damaged &&
                            (IsMemberPath(path) ? settings.DeleteSourceInZip : settings.DeleteSourceInDir);
    TEncodedImage& encoded = entry->Encoded;
    // An empty result (no filter chosen, or an empty image) has nothing to
    // write, and its source must not go as if it had been converted.
    if (entry->Loaded && encoded.Extension) {
        outcome.OutputSize = encoded.Data.Size();
        FJournal.Write(target, encoded, sourceGoes, path);
        outcome.Result = TEntryResult::Written;
        outcome.OutputPath = OutputPathOf(target, encoded.Extension);
        if (info.Damage.Damaged)
            ++FCounts.Damaged;
        else
            ++FCounts.Written;
        if (info.Pages > 1) FCounts.PagesLeft += info.Pages - 1;
        outcome.SourceGoes = sourceGoes;
        if (sourceGoes) FJournal.SourceGoes(path, target);
    } else if (!IsMemberPath(path) || !MemberPart(path).ends_with('/')) {
        outcome.Result = TEntryResult::Skipped;
        outcome.Reason = entry->Loaded ? SNothingToWrite : entry->Reason;
        ++FCounts.Skipped;
        listener.OnSkip(path, outcome.Reason);
    } else {
        outcome.Result = TEntryResult::NoPage;  // a folder entry of an archive
    }
    return true;
}

bool TBatchRun::PrepareTarget(const std::string& path, const TConversionSettings& settings, TOutputTarget& target,
                              TBatchListener& listener) {
    target = OutputTargetOf(path, settings.ArchiveOutput);
    // A member's folder is created whether or not the member loads, and in
    // archive output too.
    if (!target.MemberFolder.empty() && !DirectoryExists(target.MemberFolder) && !CreateDir(target.MemberFolder)) {
        // What was converted reaches the disk before the run ends.
        FJournal.CommitOutput();
        listener.OnMessage(STargetDirectoryFailed);
        return false;
    }
    return true;
}

}  // namespace corvale
