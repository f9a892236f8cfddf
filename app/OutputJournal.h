// The order of what a run leaves on disk: an output is durable before the
// source it replaces goes. Files are written through a temporary file that
// is synced before it takes the output's name, and, when their source is
// deleted next, the folder is synced too before the source goes. The sync
// and what must follow it run on a background thread, in order, while the
// run converts the next page; a source archive's removals wait for the
// outputs of the members removed. Outputs stored in the output archive wait
// for its commit; the journal holds which sources wait for it, and lets them
// go once it is written. Switching the source archive writes its removals,
// so during a run that too waits for the output archive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Names.h"
#include "archive/ArcZipKit.h"
#include "platform/Classes.h"

namespace corvale {

// An encoded output image, or a member carried as it is.
struct TEncodedImage {
    // ".jpg" or ".png"; "" for a member carried under its own name; null
    // when the converted image was empty and there is nothing to write.
    const char* Extension = nullptr;
    TMemoryStream Data;
    // The size of the image written.
    int Width = 0, Height = 0;
    // The MS-DOS date (high half) and time the output is stamped with; 0:
    // written now.
    uint32_t DosTime = 0;
};

class TOutputJournal {
public:
    // source lists, reads and trims source archives; output receives archive
    // output. Both stay on their last archive between operations.
    TOutputJournal(TArcZipKit& source, TArcZipKit& output);
    // Waits for the outputs still being synced.
    ~TOutputJournal();
    TOutputJournal(const TOutputJournal&) = delete;
    TOutputJournal& operator=(const TOutputJournal&) = delete;

    TArcZipKit& Source() { return FSource; }
    TArcZipKit& Output() { return FOutput; }

    // While a run is under way, moving the source archive first writes the
    // output archive, whose sources may be members of the archive left.
    // A run starts with no failure of an earlier one to report.
    void SetRunning(bool running) {
        FRunning = running;
        if (running) FDropped.clear();
    }
    // The source archive on archive (when it is not on it already).
    void OpenSource(const std::string& archive);
    // The same, reading the archive afresh even when it is on it.
    void ReopenSource(const std::string& archive);

    // Writes an encoded image to its place: a file next to its source (a
    // member's sub-folders made first) or a member of the output archive.
    // A file is written to its temporary file here and given its name once
    // synced, in the background: a failure there is raised by a later call
    // (Write, Settle, CommitOutput, Close), naming the file.
    // sourceGoes: the source is deleted next, so the folder is synced too.
    // entry: the queue entry it comes from.
    void Write(const TOutputTarget& target, TEncodedImage& encoded, bool sourceGoes,
               const std::string& entry = std::string());
    // The entries stored in the output archive since it was last written, in
    // run order: when writing it fails, the first of them is the first entry
    // not in the output.
    const std::vector<std::string>& Uncommitted() const { return FUncommitted; }
    // When set (the command line), a failure to write the output archive is
    // raised naming the archive, with the system's reason when it gave one:
    // the cause may name a temporary file the user never heard of.
    bool NameOutputArchiveInFailures = false;
    // The source of a written output goes: at once when its output is a
    // file, once the output archive is written when it is stored there.
    void SourceGoes(const std::string& path, const TOutputTarget& target);
    // Sources still waiting for the output archive.
    const std::vector<std::string>& Waiting() const { return FWaiting; }

    // Waits until every file written is in place and the sources that
    // waited for them are gone (files) or removed (members, still pending in
    // their archive); raises the first failure of the background, once.
    void Settle();
    // Waits until nothing in the background concerns path (an output about
    // to take that name, or a source about to go): an entry that reads it
    // sees it as the entries before it left it.
    void WaitForPath(const std::string& path);
    // Once Settle (or a call that settles) raised a failure of the
    // background: the entry whose output failed, then those whose outputs
    // were dropped after it, in run order. Reset by the next Write.
    const std::vector<std::string>& DroppedEntries() const { return FDropped; }
    // Called on the background thread just before an output file is synced
    // and renamed, with its name: a test injects its faults here.
    std::function<void(const std::string& file)> BeforeCommit;

    // Writes the output archive's pending members, then lets go the sources
    // that waited for them. Settles first.
    void CommitOutput();
    // End of a run: the output archive is closed (written) first, the
    // source archive's removals after it.
    void Close();
    // Writes whatever both components hold pending, output first.
    void CommitAll();

private:
    class TBackground;
    void Remove(const std::string& path);
    void Release();
    template <class TWrite>
    void WritingOutputArchive(TWrite&& write);

    TArcZipKit& FSource;
    TArcZipKit& FOutput;
    bool FRunning = false;
    std::vector<std::string> FWaiting;
    std::vector<std::string> FUncommitted;
    std::unique_ptr<TBackground> FBackground;
    // Members whose output files are handed to the background, with the
    // number of that output: removed once it is in place.
    std::vector<std::pair<std::string, uint64_t>> FMembersAfterSync;
    std::vector<std::string> FDropped;
    uint64_t FLastFile = 0;  // the number of the last output file handed over
};

}  // namespace corvale
