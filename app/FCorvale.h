// The main window: the queue in three aligned columns (path, size text,
// dimension text), the settings menu, the progress bar, the popup menu on the
// queue and the four navigation actions the preview window uses.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/BatchEntry.h"
#include "app/ConversionSettings.h"
#include "app/FCorvaleMenus.h"
#include "archive/ArcZipKit.h"
#include "formats/ImageLoading.h"
#include "imaging/Bitmap.h"
#include "platform/Actions.h"
#include "platform/Classes.h"
#include "platform/Dialogs.h"
#include "platform/Forms.h"

namespace corvale {

class TForm2;
class TBatchLookAhead;

extern const char* const SUnknownDimension;  // "?X?"
extern const char* const SDone;              // "Done"
extern const char* const STargetDirectoryFailed;  // "Failed to create target directory"
extern const char* const SNothingToWrite;  // why a loaded entry gave no output
extern const char* const SMemberTooLarge;  // why a member was not extracted
extern const char* const SFolderLoop;      // why a folder met again in its own walk is skipped
extern const char* const SNoSuchMember;    // why a member path the archive lacks is skipped

class TForm1 : public TForm, public TForm1Menus {
public:
    // Creates the window and runs FormCreate: settings from settingsFile, the
    // application's command-line arguments queued.
    explicit TForm1(const std::string& settingsFile = "corvale.ini");
    ~TForm1() override;

    TScrollBox ScrollBox1;
    TListBox ListBox1;  // Path
    TListBox ListBox2;  // SizeText
    TListBox ListBox3;  // DimensionText
    TProgressBar ProgressBar1;
    // Its list of chosen paths is the pending list.
    TOpenDialog OpenDialog1;
    TActionList ActionManager1;
    TAction aPrevFile, aNextFile, aLineUp, aLineDown;

    // Source archives are listed, read and trimmed through SourceArchive;
    // archive output goes into OutputArchive. Both stay on their last archive
    // between operations.
    std::unique_ptr<TArcZipKit> SourceArchive;
    std::unique_ptr<TArcZipKit> OutputArchive;

    // The preview window, once it exists (it registers itself).
    TForm2* Form2 = nullptr;

    void FormCreate();
    void FormActivate(TComponent* Sender);
    void LayoutColumns();
    void ListBox1Click(TComponent* Sender);
    void Delete1Click(TComponent* Sender);
    void preview1Click(TComponent* Sender);
    void Process1Click(TComponent* Sender);
    void ProcessClick(TComponent* Sender);
    void AddFilesClick(TComponent* Sender);
    void WMDROPFILES(const TDropFiles& drop);
    bool IsShiftDown() const;
    bool IsCtrlDown() const;

    // The pending list: paths waiting for queue loading.
    std::vector<std::string>& Pending() { return OpenDialog1.Files(); }
    // Turns the pending list into queue entries, then lays out the columns.
    void QueuePending();
    // Replaces the pending list by paths and queues them, as start-up does
    // with the command-line arguments.
    void QueueArguments(const std::vector<std::string>& paths);
    // The queue entry by entry, for the preview, the front ends and the
    // views: they read and select entries here and never reach into the
    // columns, which so stay aligned.
    int QueueCount() const { return ListBox1.Count(); }
    const std::string& EntryPath(int index) const { return ListBox1.Line(index); }
    const std::string& EntrySizeText(int index) const { return ListBox2.Line(index); }
    const std::string& EntryDimensionText(int index) const { return ListBox3.Line(index); }
    // The entry of the current line; -1 when there is none.
    int CurrentEntry() const { return ListBox1.ItemIndex(); }
    // Entry index takes over the current entry's selection in every column;
    // other selected entries stay selected.
    void SelectEntry(int index);
    // Whether the menu command item may run now: while a run lets messages
    // through, the commands that add, remove or process entries wait for its
    // end.
    bool CommandAllowed(const TMenuItem& item) const;
    // Whether dropped files are queued now.
    bool DropAllowed() const { return !FRunning && AcceptsDroppedFiles(); }
    // When set (the command line), a failure that concerns one path or entry
    // (missing, unreadable, a loop, a member the archive lacks, an error
    // while loading or converting it) is told to OnSkip and counted, and
    // queue loading or the run goes on; the window keeps its designed error
    // box. Failures to write an output still end the run.
    bool SkipFailures = false;
    // The paths queue loading skipped since the form was created.
    int QueueSkipped() const { return FQueueSkipped; }
    // When set, queue loading drops every file, archive or member path for
    // which it returns false, without examining it; folders still expand.
    std::function<bool(const std::string& path)> QueueFilter;
    // Loads queue entry index into a new raster and fills in its dimension
    // text when that is still unknown; false when no reader accepts it, with
    // the reason in reason when given.
    bool LoadQueueEntry(int index, std::unique_ptr<TBitmap>& bitmap, std::string* reason = nullptr,
                        TLoadInfo* info = nullptr);

    // The batch run over the queue, or over the selected entries of ListBox1;
    // true when it ended with "Done". With more than one job, worker threads
    // load, convert and encode up to that many entries at once, while the
    // run writes, deletes, reports and moves on in queue order exactly as
    // with one: the outputs and messages are the same for any number.
    bool RunBatch(bool selectedOnly, int jobs = 1);
    // What the last batch run did with the entries it took on.
    struct TRunCounts {
        int Written = 0;
        int Skipped = 0;      // not loaded, nothing to write, or left alone by SkipEntry
        int LeftAlone = 0;    // of those, the ones SkipEntry left alone
        int PagesLeft = 0;    // pages after the first of written files, not converted
        int Ahead = 0;        // entries a worker loaded and converted before their turn
        int Damaged = 0;      // written from the partial image of damaged data; not in Written
        int Entries = 0;      // entries the run was given
        int Done = 0;         // of those, the ones it went through
        bool Stopped = false; // RequestStop ended it before its last entry
    };
    const TRunCounts& LastRunCounts() const { return FRunCounts; }
    // The queue entry whose error ended the last run; empty when no error
    // in an entry did.
    const std::string& LastRunEndedAt() const { return FEndedAt; }
    // Told about each entry a run skips, with the reason; the window leaves
    // it unassigned and drops such entries silently.
    std::function<void(const std::string& path, const std::string& reason)> OnSkip;
    // Told about each written entry whose file holds more pages than the
    // first, which alone is converted; such a source is never deleted.
    std::function<void(const std::string& path, int pages)> OnPagesLeft;
    // Told about each entry written from the partial image of damaged data;
    // such a source is never deleted.
    std::function<void(const std::string& path, const TDamage& damage)> OnDamaged;
    // Asks the run under way to end at its next entry boundary: the entry
    // under way is finished, what the output archive holds pending is
    // written and the sources that waited for it go, the rest of the queue
    // stays. Safe to call from another thread or a signal handler.
    void RequestStop() { FStopRequested.store(true); }
    std::atomic<bool>& StopFlag() { return FStopRequested; }
    // Where the output of an entry goes.
    struct TOutputTarget {
        std::string Base;          // output file name before its extension
        std::string MemberFolder;  // a member's target folder; empty for a file
        std::string StoredName;    // name in the output archive before its extension
        std::string ArchivePath;   // output archive; empty in directory output
    };
    // When set, asked before each entry of a run: a reason it returns leaves
    // the entry alone (not loaded, written or deleted) as a skipped entry;
    // an empty one lets the entry be converted. A run with several jobs also
    // asks it ahead of an entry's turn, to leave alone what it need not
    // convert; the answer in the entry's turn decides.
    std::function<std::string(const std::string& path)> SkipEntry;
    // The output place of the entry path under the current settings; touches
    // nothing on disk.
    TOutputTarget OutputTargetOf(const std::string& path) const;
    // The same in archive output or directory output.
    static TOutputTarget OutputTargetOf(const std::string& path, bool archiveOutput);

    // Writes what the archive components hold pending: the output archive's
    // members first, then the removals from the source archive, so that no
    // source goes before its output is on disk. The command line calls it
    // before it exits; the window leaves removals pending after an early end.
    void CommitArchives();
    // A run is letting window messages through: another run, Remove, new
    // files and drops wait for its end.
    bool Busy() const { return FRunning; }
    // Closing while a run lets messages through stops the run before its
    // next entry; the window closes when the run has returned.
    void Close() override;

private:
    friend class TBatchLookAhead;

    void AddQueueEntry(const std::string& path, const std::string& sizeText, const std::string& dimensionText);
    void DeleteQueueEntry(int index);
    // The dimension text of an image: its width and height.
    static std::string DimensionText(int width, int height);
    // The dimension text an entry is queued with, loading it into work:
    // unknown while Check on Load leaves measuring to the run, or when it
    // does not load.
    std::string DimensionTextOf(const std::string& path, TBitmap& work);
    // Loads a file or member into work.
    bool LoadEntryImage(const std::string& path, TBitmap& work, const TLoadOptions& options,
                        std::string* reason = nullptr, TLoadInfo* info = nullptr);
    // The readers' options as the menu holds them now.
    TLoadOptions LoadOptions() const { return TLoadOptions{ReadAllTiff->Checked()}; }
    bool LoadQueueEntry(int index, std::unique_ptr<TBitmap>& bitmap, std::string* reason, TLoadInfo* info,
                        const TLoadOptions& options);
    // The dimension text of a loaded entry, when it is still unknown.
    void NoteDimensions(int index, int width, int height);
    // The entries of a run; false when it ended early without an exception.
    bool RunEntries(bool selectedOnly, int jobs);
    // Writes an encoded image to its place. sourceGoes: the source is deleted
    // next, so a file written is synced to disk first.
    void WriteOutput(const TOutputTarget& target, TEncodedImage& encoded, bool sourceGoes);
    // Deletes a converted file or removes a converted member from its archive.
    void DeleteSource(const std::string& path);

    // Where archive entries plug in. The member paths of an archive, in
    // archive order (false: not handled, queue it as a file).
    bool ExpandArchive(const std::string& path, std::vector<std::string>& members);
    // A member path queued or skipped (false: not handled).
    bool QueueMember(const std::string& path, TBitmap& work);
    // The bytes of a member, loaded into work.
    bool LoadMemberImage(const std::string& path, TBitmap& work, const TLoadOptions& options,
                         std::string* reason = nullptr, TLoadInfo* info = nullptr);
    // The output place of an entry: false ends the run.
    bool PrepareTarget(const std::string& path, const TConversionSettings& settings, TOutputTarget& target);
    // Before a file is written: the sub-folders of a member's name.
    void MakeMemberFolders(const TOutputTarget& target);
    // Encoded data stored into the output archive instead of a file.
    void StoreOutput(const TOutputTarget& target, const std::string& extension, TStream& data);
    // SourceArchive on another archive: the output archive is written first,
    // since the switch writes the removals of the archive it leaves.
    void OpenSourceArchive(const std::string& archive);
    // Writes the output archive's pending members, then lets go the sources
    // that waited for them.
    void CommitOutput();
    // Runs write on the output archive; on the command line a failure names
    // the archive.
    template <class TWrite>
    void WritingOutputArchive(TWrite&& write);
    // The sources waiting for the output archive, once it has nothing pending.
    void ReleaseSources();
    // End of a run: the archives commit what is pending.
    void CloseArchives();

    std::string FSettingsFile;
    // Sources (files and member paths) to delete once the output archive
    // holding their converted images is on disk.
    std::vector<std::string> FAwaitingOutput;
    // The entries stored in the output archive since it was last written, in
    // run order: when writing it fails, the first of them is where the run
    // stopped.
    std::vector<std::string> FUncommitted;
    std::atomic<bool> FStopRequested{false};
    int FQueueSkipped = 0;
    bool FRunning = false;
    bool FCloseRequested = false;
    TRunCounts FRunCounts;
    std::string FEndedAt;
};

}  // namespace corvale
