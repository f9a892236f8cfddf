// The order of what a run leaves on disk: an output is durable before the
// source it replaces goes. Files are written through a temporary file and,
// when their source is deleted next, synced first. Outputs stored in the
// output archive wait for its commit; the journal holds which sources wait
// for it, and lets them go once it is written. Switching the source archive
// writes its removals, so during a run that too waits for the output archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/OutputTarget.h"
#include "archive/ArcZipKit.h"
#include "platform/Classes.h"

namespace corvale {

// An encoded output image, or a member carried as it is.
struct TEncodedImage {
    // ".jpg" or ".png"; "" for a member carried under its own name; null
    // when the converted image was empty and there is nothing to write.
    const char* Extension = nullptr;
    TMemoryStream Data;
    // The MS-DOS date (high half) and time the output is stamped with; 0:
    // written now.
    uint32_t DosTime = 0;
};

class TOutputJournal {
public:
    // source lists, reads and trims source archives; output receives archive
    // output. Both stay on their last archive between operations.
    TOutputJournal(TArcZipKit& source, TArcZipKit& output) : FSource(source), FOutput(output) {}

    TArcZipKit& Source() { return FSource; }
    TArcZipKit& Output() { return FOutput; }

    // While a run is under way, moving the source archive first writes the
    // output archive, whose sources may be members of the archive left.
    void SetRunning(bool running) { FRunning = running; }
    // The source archive on archive (when it is not on it already).
    void OpenSource(const std::string& archive);
    // The same, reading the archive afresh even when it is on it.
    void ReopenSource(const std::string& archive);

    // Writes an encoded image to its place: a file next to its source (a
    // member's sub-folders made first) or a member of the output archive.
    // sourceGoes: the source is deleted next, so a file is synced first.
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

    // Writes the output archive's pending members, then lets go the sources
    // that waited for them.
    void CommitOutput();
    // End of a run: the output archive is closed (written) first, the
    // source archive's removals after it.
    void Close();
    // Writes whatever both components hold pending, output first.
    void CommitAll();

private:
    void Remove(const std::string& path);
    void Release();
    template <class TWrite>
    void WritingOutputArchive(TWrite&& write);

    TArcZipKit& FSource;
    TArcZipKit& FOutput;
    bool FRunning = false;
    std::vector<std::string> FWaiting;
    std::vector<std::string> FUncommitted;
};

}  // namespace corvale
