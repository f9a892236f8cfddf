// The main window: an adapter over the engine. It shows the queue in three
// aligned columns (path, size text, dimension text), edits the settings in
// its menu, starts runs from its commands and shows what they report on its
// progress bar and in message boxes. The popup menu acts on the queue, and
// the four navigation actions serve the preview window.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/BatchRun.h"
#include "app/ConversionSettings.h"
#include "app/EntrySource.h"
#include "app/FCorvaleMenus.h"
#include "app/OutputJournal.h"
#include "app/Queue.h"
#include "app/QueueBrowser.h"
#include "app/QueueLoading.h"
#include "archive/ArcZipKit.h"
#include "formats/ImageLoading.h"
#include "imaging/Bitmap.h"
#include "platform/Actions.h"
#include "platform/Classes.h"
#include "platform/Dialogs.h"
#include "platform/Forms.h"

namespace corvale {

class TForm2;

// The status line during a run: entry number of total, its name, the time
// since the run began ("12 / 50 · p012.tif · 0:42").
std::string RunProgressText(int number, int total, const std::string& path, int64_t seconds);
// The status line after a run: "Done: N written, M skipped, D damaged", or
// how it ended early.
std::string RunAccountText(const TRunCounts& counts, const TRunEnd& end);

class TForm1 : public TForm, public TForm1Menus, public TQueueBrowser {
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
    // Under the queue: the entry a run is on ("12 / 50 · p012.tif · 0:42"),
    // then what the run did ("Done: 48 written, 2 skipped, 0 damaged").
    TLabel StatusLine;
    // Its list of chosen paths is the pending list.
    TOpenDialog OpenDialog1;
    TActionList ActionManager1;
    TAction aPrevFile, aNextFile, aLineUp, aLineDown;
    // The keys of the batch menu's added commands: Escape stops a run (and
    // is free for other uses otherwise), Ctrl+Q quits.
    TActionList ActionList2;
    TAction aStop, aQuit;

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
    // A line chosen with the keyboard: the selection is mirrored to every
    // column, and nothing is previewed (Enter does that).
    void ListBox1Select(TComponent* Sender);
    void StopClick(TComponent* Sender);
    void ClearQueueClick(TComponent* Sender);
    void QuitClick(TComponent* Sender);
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
    // When set, queue loading drops every file, archive or member path for
    // which it returns false, without examining it; folders still expand.
    TQueueFilter QueueFilter;
    // When set (the command line), a path that cannot be queued is told here
    // and loading goes on; the window's loading ends at the first such path.
    TQueueSkip QueueSkip;

    // The queue, which the columns show; the selection of ListBox1 is the
    // queue's selection.
    const TQueue& Queue() const override { return FQueue; }
    TQueue& Queue() { return FQueue; }
    TQueueSelection& Selection() override { return FSelection; }
    int QueueCount() const { return FQueue.Count(); }
    const std::string& EntryPath(int index) const { return FQueue[index].Path; }
    const std::string& EntrySizeText(int index) const { return FQueue[index].SizeText; }
    const std::string& EntryDimensionText(int index) const { return FQueue[index].DimensionText; }
    int CurrentEntry() const { return FSelection.Current(); }
    void SelectEntry(int index) { FSelection.Select(index); }
    bool LoadQueueEntry(int index, std::unique_ptr<TBitmap>& bitmap, std::string* reason = nullptr,
                        TLoadInfo* info = nullptr) override;

    // The settings as the menus hold them now.
    TConversionSettings Settings() const override { return ReadConversionSettings(*this); }

    // Whether the menu command item may run now: while a run lets messages
    // through, the commands that add, remove or process entries wait for its
    // end.
    bool CommandAllowed(const TMenuItem& item) const;
    // Whether dropped files are queued now.
    bool DropAllowed() const { return !Busy() && AcceptsDroppedFiles(); }

    // A batch run over the queue, or over the entries selected in ListBox1,
    // shown on the progress bar and in message boxes; true when it ended
    // with "Done". listener, when given, is told everything the run reports
    // as well.
    bool RunBatch(const TRunOptions& options, TBatchListener* listener = nullptr);
    // jobs: as TRunOptions::Jobs; by default one per processor.
    bool RunBatch(bool selectedOnly, int jobs = 0);
    // The entries Process (and the popup's Process) converts at once, as
    // TRunOptions::Jobs: 0, one per processor this process may use.
    int RunJobs = 0;
    // What the last batch run did, and where it ended.
    const TRunCounts& LastRunCounts() const { return FRun->Counts(); }
    const TRunEnd& LastRunEnd() const { return FRun->End(); }
    // The queue entry whose error ended the last run; empty when no error
    // in an entry did.
    const std::string& LastRunEndedAt() const { return FRun->End().EndedAt; }
    // Ends a run under way at its next entry boundary.
    void StopRun() { FRun->RequestStop(); }
    // The flag StopRun sets, for a signal handler.
    std::atomic<bool>& StopRequest() { return FRun->StopRequest(); }

    // Writes what the archive components hold pending: the output archive's
    // members first, then the removals from the source archive, so that no
    // source goes before its output is on disk. The command line calls it
    // before it exits; the window leaves removals pending after an early end.
    void CommitArchives();
    // A run is letting window messages through: another run, Remove, new
    // files and drops wait for its end.
    bool Busy() const { return FRun && FRun->Running(); }
    // Closing while a run lets messages through stops the run before its
    // next entry; the window closes when the run has returned.
    void Close() override;

    void PreviewCurrent() override { preview1Click(this); }
    std::array<TAction*, 4> NavigationActions() override { return {&aPrevFile, &aNextFile, &aLineUp, &aLineDown}; }
    void SetPreview(TForm2* preview) override { Form2 = preview; }

private:
    // ListBox1..3 as the queue's view: each change of the queue is applied to
    // the three columns at once, so they always hold the same lines.
    class TColumnsView : public TQueueObserver {
    public:
        explicit TColumnsView(TForm1& form) : FForm(form) {}
        void EntryInserted(int index) override;
        void EntryRemoved(int index) override;
        void EntryChanged(int index) override;

    private:
        TForm1& FForm;
    };
    // The selection of ListBox1.
    class TColumnsSelection : public TQueueSelection {
    public:
        explicit TColumnsSelection(TForm1& form) : FForm(form) {}
        bool Selected(int index) const override { return FForm.ListBox1.Selected(index); }
        int SelectedCount() const override { return FForm.ListBox1.SelCount(); }
        int Current() const override { return FForm.ListBox1.ItemIndex(); }
        void Select(int index) override;

    private:
        TForm1& FForm;
    };
    // What a run asks of the window, and what the window shows of a run.
    class TRunAdapter : public TBatchHost, public TBatchListener {
    public:
        TRunAdapter(TForm1& form, TBatchListener* also) : FForm(form), FAlso(also) {}
        void BetweenEntries() override;
        TConversionSettings Settings() override { return FForm.Settings(); }
        void OnProgress(int done, int total, const std::string& path) override;
        void OnEntryStart(int done, int total, const std::string& path) override;
        void OnMessage(const std::string& text) override;
        bool OnTargetFolderFailed(const std::string& folder, int error) override;
        void OnSkip(const std::string& path, const TFailure& failure) override;
        void OnDamaged(const std::string& path, const TFailure& failure, int rowsDecoded, int rowsTotal) override;
        void OnEntryDone(const TEntryOutcome& outcome) override;
        void OnRunEnd(const TRunCounts& counts, const TRunEnd& end) override;

    private:
        // Whole seconds since the run began.
        int64_t Elapsed() const;

        TForm1& FForm;
        TBatchListener* FAlso;
        std::chrono::steady_clock::time_point FStarted = std::chrono::steady_clock::now();
    };

    // The mirroring part of ListBox1Click: the other columns take the
    // selection of source.
    void MirrorSelection(TListBox& source);
    // Value items ask for their value in a box that refuses what a run
    // cannot use.
    void InstallValueChecks(TMenuItem& item);

    std::string FSettingsFile;
    TQueue FQueue;
    TColumnsView FColumns{*this};
    TColumnsSelection FSelection{*this};
    std::unique_ptr<TOutputJournal> FJournal;
    std::unique_ptr<TEntrySource> FEntries;
    std::unique_ptr<TBatchRun> FRun;
    bool FCloseRequested = false;
};

}  // namespace corvale
