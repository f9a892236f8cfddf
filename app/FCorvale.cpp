/*
 * Runs the main window: three list columns show the queue, and menu, key and drop events become
 * queue changes, previews or batch runs. Paths from the dialog, a drop or the command line meet in
 * Pending() and enter the queue through QueuePending. The queue reports its changes to
 * TColumnsView, which keeps row i of every column on entry i. ProcessClick leads to RunBatch,
 * which returns only when the run is over; meanwhile TRunAdapter shows the progress and lets
 * messages through. Handlers can therefore be entered in the middle of a run, which is why so many
 * test Busy() first.
 */
#include "app/FCorvale.h"

#include <algorithm>

#include "app/SettingValues.h"
#include "app/UStrucZip.h"
#include "formats/ImageLoading.h"
#include "preview/FormPreview.h"
#include "platform/Files.h"
#include "platform/ScopeExit.h"
#include "platform/SysUtils.h"
#include "settings/UMenuSystem.h"

namespace corvale {

namespace {

// The shell hands dropped names over in buffers of this many characters.
constexpr int DropNameBuffer = 256;

// The three columns differ only in their left edge. The constructor sets them 126 apart, the width
// of 121 plus the gap of 5 that LayoutColumns keeps later.
void DesignColumn(TListBox& list, int left) {
    list.SetBounds(left, 0, 121, 97);
    list.SetColor(cl3DLight);
    list.Font() = TFont{"MS Sans Serif", -9};
    list.SetItemHeight(13);
    list.MultiSelect = true;
    list.ExtendedSelect = true;
}

// Every extension the readers are used to, and the archives.
const char* const OpenFilter =
    "Images and archives|*.tif;*.tiff;*.tga;*.png;*.jpg;*.jpeg;*.zip;*.cbz|TIFF|*.tif;*.tiff|ZIP|*.zip|Any files|*.*";

// Hours appear only from 3600 seconds on: 125 gives 2:05, and 3725 gives 1:02:05.
std::string ElapsedText(int64_t seconds) {
    if (seconds >= 3600) return Format("%d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60), int(seconds % 60));
    return Format("%d:%02d", int(seconds / 60), int(seconds % 60));
}

}  // namespace

std::string RunProgressText(int number, int total, const std::string& path, int64_t seconds) {
    // The file's name, or the member's without its folders.
    const std::string inside = IsMemberPath(path) ? MemberPart(path) : path;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    const std::string name = inside.substr(inside.rfind('/') + 1);
    return Format("%d / %d", number, total) + " \u00b7 " + name + " \u00b7 " + ElapsedText(seconds);
}

// Done is tested before Stopped, so an end that carries both flags reads as done. An end with
// neither is taken for an error.
std::string RunAccountText(const TRunCounts& counts, const TRunEnd& end) {
    const std::string account = Format("%d written, %d skipped, %d damaged", counts.Written, counts.Skipped, counts.Damaged);
    if (end.Done) return "Done: " + account;
    if (end.Stopped) return "Stopped: " + account;
    return "Ended by an error: " + account;
}

TForm1::TForm1(const std::string& settingsFile)
    : TForm("Form1"),
      TForm1Menus(static_cast<TComponent&>(*this)),
      ScrollBox1(this, this, "ScrollBox1"),
      ListBox1(this, &ScrollBox1, "ListBox1"),
      ListBox2(this, &ScrollBox1, "ListBox2"),
      ListBox3(this, &ScrollBox1, "ListBox3"),
      ProgressBar1(this, this, "ProgressBar1"),
      StatusLine(this, this, "StatusLine"),
      OpenDialog1(this, "OpenDialog1"),
      ActionManager1(this, "ActionManager1"),
      aPrevFile(this, "aPrevFile", "PrevFile"),
      aNextFile(this, "aNextFile", "NextFile"),
      aLineUp(this, "aLineUp", "LineUp"),
      aLineDown(this, "aLineDown", "LineDown"),
      ActionList2(this, "ActionList2"),
      aStop(this, "aStop", "Stop"),
      aQuit(this, "aQuit", "Quit"),
      FSettingsFile(settingsFile) {
    // Attached before FormCreate queues the command line, since the columns get their rows only
    // from the observer's calls.
    FQueue.SetObserver(&FColumns);
    SetCaption("Corvale v0.8b");
    SetBounds(123, 117, 629, 521);
    ScrollBox1.SetBounds(8, 16, 417, 337);
    ScrollBox1.SetColor(cl3DLight);
    DesignColumn(ListBox1, -4);
    DesignColumn(ListBox2, 122);
    DesignColumn(ListBox3, 248);
    ProgressBar1.SetBounds(8, 0, 417, 17);
    StatusLine.SetBounds(8, 357, 605, 17);
    OpenDialog1.Filter = OpenFilter;
    OpenDialog1.FilterIndex = 1;
    OpenDialog1.AllowMultiSelect = true;
    // These four stay off until ListBox1Click has shown an entry in the preview.
    for (TAction* action : {&aPrevFile, &aNextFile, &aLineUp, &aLineDown}) {
        ActionManager1.Add(action);
        action->SetEnabled(false);
    }
    AddActionList(&ActionManager1);
    aStop.ShortCut = ShortCut(VK_ESCAPE, 0);
    aStop.SetEnabled(false);  // while a run goes on only
    aStop.OnExecute = [this](TComponent* sender) { StopClick(sender); };
    aQuit.ShortCut = ShortCut('Q', ssCtrl);
    aQuit.OnExecute = [this](TComponent* sender) { QuitClick(sender); };
    ActionList2.Add(&aStop);
    ActionList2.Add(&aQuit);
    AddActionList(&ActionList2);

    // The returned lambda holds this and the method pointer by value, because it is called long
    // after handler itself has gone out of scope.
    auto handler = [this](void (TForm1::*method)(TComponent*)) {
        return [this, method](TComponent* sender) { (this->*method)(sender); };
    };
    for (TListBox* list : {&ListBox1, &ListBox2, &ListBox3}) {
        list->OnClick = handler(&TForm1::ListBox1Click);
        list->OnSelect = handler(&TForm1::ListBox1Select);
    }
    OnActivate = handler(&TForm1::FormActivate);
    AddFiles->SetOnClick(handler(&TForm1::AddFilesClick));
    Process->SetOnClick(handler(&TForm1::ProcessClick));
    preview1->SetOnClick(handler(&TForm1::preview1Click));
    Delete1->SetOnClick(handler(&TForm1::Delete1Click));
    Process1->SetOnClick(handler(&TForm1::Process1Click));
    Stop1->SetOnClick(handler(&TForm1::StopClick));
    ClearQueue1->SetOnClick(handler(&TForm1::ClearQueueClick));
    Quit1->SetOnClick(handler(&TForm1::QuitClick));

    // Comes last: it may already fill the queue, which needs the observer, the columns and their
    // bounds in place.
    FormCreate();
}

// Detached first, so that nothing the queue does while the members are destroyed can reach the
// columns.
TForm1::~TForm1() { FQueue.SetObserver(nullptr); }

// The order matters: the journal refers to both archives, the entry source to the journal, and the
// run to the queue, the entries and the journal.
void TForm1::FormCreate() {
    // A failing step is reported and the later steps are skipped; the window
    // opens all the same.
    try {
        SourceArchive = std::make_unique<TArcZipKit>();
        OutputArchive = std::make_unique<TArcZipKit>();
        // A run writes its output archive a logarithmic number of times, not
        // once per member; it commits the rest itself.
        OutputArchive->CommitMode = TArcCommitMode::cmWhenPendingDoubles;
        FJournal = std::make_unique<TOutputJournal>(*SourceArchive, *OutputArchive);
        FEntries = std::make_unique<TEntrySource>(*FJournal);
        FRun = std::make_unique<TBatchRun>(FQueue, *FEntries, *FJournal);
        // Read before the arguments are queued, because QueuePaths works with the current
        // settings.
        LoadMenuSettings(*this, FSettingsFile);
        ListBox1.PopupMenu = &PopupMenu1;
        // 4 is the height LayoutColumns gives an empty column: no lines, plus the margin of 4.
        for (TListBox* list : {&ListBox1, &ListBox2, &ListBox3}) list->SetHeight(4);
        DragAcceptFiles(*this, true);
        std::vector<std::string> args;
        for (int i = 1; i <= Application().ParamCount(); ++i) args.push_back(Application().ParamStr(i));
        QueueArguments(args);
        InstallMenuHandlers(MainMenu1.Items());
        // Follows InstallMenuHandlers, so that on an item both of them touch the checked prompt is
        // set last.
        InstallValueChecks(MainMenu1.Items());
    } catch (...) {
        Application().HandleException();
    }
}

// Each activation switches the four actions off again; the next entry shown by ListBox1Click
// switches them back on.
void TForm1::FormActivate(TComponent*) {
    for (TAction* action : {&aPrevFile, &aNextFile, &aLineUp, &aLineDown}) action->SetEnabled(false);
}

// Fits all columns to the longest line of each and to the shared row count: 3 rows of height 13
// give 43. Widths are set before positions, since each column starts 5 after the end of the one
// before. With a widest text of 200 the first column is 210 wide and the second starts at -4 + 210
// + 5 = 211.
void TForm1::LayoutColumns() {
    const int h = ListBox1.Count() * ListBox1.ItemHeight() + 4;
    for (TListBox* list : {&ListBox1, &ListBox2, &ListBox3}) {
        int w = 0;
        for (const std::string& line : list->Lines()) w = std::max(w, list->TextWidth(line));
        list->SetHeight(h);
        list->SetWidth(w + 10);
    }
    ListBox1.SetLeft(-4);
    ListBox2.SetLeft(ListBox1.Left() + ListBox1.Width() + 5);
    ListBox3.SetLeft(ListBox2.Left() + ListBox2.Width() + 5);
    ScrollBox1.SetWidth(ListBox3.Left() + ListBox3.Width() + 5);
    ProgressBar1.SetWidth(ScrollBox1.Width());
}

// The high bit of a key's state byte tells that it is held down; the low bit is only its toggle
// state.
bool TForm1::IsShiftDown() const { return Application().KeyboardState()[VK_SHIFT] & 0x80; }

bool TForm1::IsCtrlDown() const { return Application().KeyboardState()[VK_CONTROL] & 0x80; }

// Serves all three columns and, through preview1Click, the menu. A Sender that is neither the
// second nor the third column counts as the first.
void TForm1::ListBox1Click(TComponent* Sender) {
    // Extended selection with Shift or Ctrl stays in the clicked column.
    if (IsShiftDown() || IsCtrlDown()) return;
    if (FQueue.Empty()) return;
    TListBox* source = &ListBox1;
    if (Sender == &ListBox2) source = &ListBox2;
    if (Sender == &ListBox3) source = &ListBox3;
    MirrorSelection(*source);

    const int index = source->ItemIndex();
    if (index < 0 || !Form2) return;  // no current line: nothing to show
    // When the entry cannot be shown, the actions keep the state they had.
    if (!Form2->ShowEntry(index)) return;
    for (TAction* action : {&aPrevFile, &aNextFile, &aLineUp, &aLineDown}) action->SetEnabled(true);
    LayoutColumns();  // loading may have filled in a dimension text
}

// Copies the whole selection state, cleared rows included, row by row. It relies on the three
// columns having equally many rows, which TColumnsView keeps by adding and deleting in all of them
// together.
void TForm1::MirrorSelection(TListBox& source) {
    std::vector<TListBox*> targets;
    for (TListBox* list : {&ListBox1, &ListBox2, &ListBox3})
        if (list != &source) targets.push_back(list);
    for (int i = 0; i < source.Count(); ++i)
        for (TListBox* target : targets) target->SetSelected(i, source.Selected(i));
    for (TListBox* target : targets) target->Repaint();
}

// Unlike the click handler it ignores Shift and Ctrl and opens no preview, so an extended
// selection is still carried to the other columns.
void TForm1::ListBox1Select(TComponent* Sender) {
    if (FQueue.Empty()) return;
    TListBox* source = &ListBox1;
    if (Sender == &ListBox2) source = &ListBox2;
    if (Sender == &ListBox3) source = &ListBox3;
    MirrorSelection(*source);
}

void TForm1::StopClick(TComponent*) {
    if (Busy()) StopRun();
}

void TForm1::ClearQueueClick(TComponent*) {
    // A run works on this queue, so entries must not vanish under it.
    if (Busy()) return;
    FQueue.Clear();
    LayoutColumns();
}

void TForm1::QuitClick(TComponent*) { Close(); }

// Walks the menu tree and gives each checked value item without children a prompt that tests the
// text before it is taken. The item is found again through the sender, and its name is copied into
// the inner lambda, so neither closure refers to the local item.
void TForm1::InstallValueChecks(TMenuItem& item) {
    if (item.Tag() == TagValue && item.Count() == 0 && IsCheckedValueItem(item.Name())) {
        item.SetOnClick([](TComponent* sender) {
            auto* value = dynamic_cast<TMenuItem*>(sender);
            if (!value) return;
            const std::string name = value->Name();
            PromptValue(*value, [name](const std::string& text) { return SettingValueProblem(name, text); });
        });
    }
    for (int i = 0; i < item.Count(); ++i) InstallValueChecks(*item.Items(i));
}

void TForm1::Delete1Click(TComponent*) {
    if (Busy()) return;
    // Goes from the last row to the first, because each removal also deletes the row in the
    // columns and moves later ones up. With rows 1 and 3 selected, removing 1 first would shift 3
    // to 2 and the loop would miss it.
    for (int i = FQueue.Count() - 1; i >= 0; --i)
        if (ListBox1.Selected(i)) FQueue.Remove(i);
    LayoutColumns();
}

// Passing the first column as sender previews the current line of that column.
void TForm1::preview1Click(TComponent*) { ListBox1Click(&ListBox1); }

void TForm1::Process1Click(TComponent*) { ProcessClick(Process1); }

void TForm1::AddFilesClick(TComponent*) {
    if (Busy()) return;
    if (OpenDialog1.Execute()) QueuePending();
}

void TForm1::WMDROPFILES(const TDropFiles& drop) {
    if (!DropAllowed()) return;
    const int count = DragQueryFileCount(drop);
    // Emptied first, so that paths from an earlier dialog or drop are not queued again.
    Pending().clear();
    for (int i = 0; i < count; ++i) Pending().push_back(DragQueryFile(drop, i, DropNameBuffer));
    QueuePending();
}

void TForm1::QueueArguments(const std::vector<std::string>& paths) {
    Pending() = paths;
    if (!Pending().empty()) QueuePending();
}

void TForm1::QueuePending() {
    // The columns follow the queue even when an error ends the loading.
    TScopeExit layout([this] {
        // This runs in a destructor, possibly while another exception is on its way; one escaping
        // from here would end the program.
        try {
            LayoutColumns();
        } catch (...) {
        }
    });
    QueuePaths(Pending(), FQueue, *FEntries, Settings(), QueueFilter, QueueSkip);
}

// Decodes into a bitmap of its own and hands it over only on success, so the caller's bitmap stays
// untouched when loading fails. On the way it notes the page's size in the queue, which may change
// the dimension text.
bool TForm1::LoadQueueEntry(int index, std::unique_ptr<TBitmap>& bitmap, std::string* reason, TLoadInfo* info) {
    if (FQueue.Empty()) return false;
    auto work = std::make_unique<TBitmap>();
    if (!FEntries->Load(FQueue[index].Path, *work, Settings().Load, reason, info)) return false;
    FQueue.NoteDimensions(index, work->Width(), work->Height());
    bitmap = std::move(work);
    return true;
}

void TForm1::TColumnsView::EntryInserted(int index) {
    const TQueueEntry& entry = FForm.FQueue[index];
    // Rows are appended; the columns take them at their end.
    FForm.ListBox1.Add(entry.Path);
    FForm.ListBox2.Add(entry.SizeText);
    FForm.ListBox3.Add(entry.DimensionText);
    if (!entry.Note.empty())
        for (TListBox* list : {&FForm.ListBox1, &FForm.ListBox2, &FForm.ListBox3})
            list->SetLineHint(list->Count() - 1, entry.Note);
}

// The emptiness test relies on the queue having dropped the entry before it calls the observer.
void TForm1::TColumnsView::EntryRemoved(int index) {
    FForm.ListBox1.Delete(index);
    FForm.ListBox2.Delete(index);
    FForm.ListBox3.Delete(index);
    // The preview shows no page of a queue that is gone.
    if (FForm.FQueue.Empty() && FForm.Form2) FForm.Form2->ShowNothing();
}

void TForm1::TColumnsView::EntryChanged(int index) {
    const TQueueEntry& entry = FForm.FQueue[index];
    for (auto [list, text] : {std::pair{&FForm.ListBox1, &entry.Path}, std::pair{&FForm.ListBox2, &entry.SizeText},
                              std::pair{&FForm.ListBox3, &entry.DimensionText}}) {
        // Only a text that differs is written, while the hint is set in all three columns, so a
        // changed note shows even when no text changed.
        if (list->Line(index) != *text) list->SetLine(index, *text);
        // A marked entry tells its whole reason where the pointer rests.
        list->SetLineHint(index, entry.Note);
    }
}

// Moves the selection from the current row to index, alike in all columns. The old row is cleared
// first, so selecting the current row again leaves it selected. Other selected rows are not
// touched.
void TForm1::TColumnsSelection::Select(int index) {
    const int current = Current();
    for (TListBox* list : {&FForm.ListBox1, &FForm.ListBox2, &FForm.ListBox3}) {
        if (current >= 0) list->SetSelected(current, false);
        list->SetSelected(index, true);
    }
}

// Items are compared by address. Stop is the reverse of the rest: allowed only during a run, when
// the commands that change the queue or start a run are refused.
bool TForm1::CommandAllowed(const TMenuItem& item) const {
    if (&item == Stop1) return Busy();
    if (!Busy()) return true;
    for (const TMenuItem* refused : {AddFiles, Process, ClearQueue1, Delete1, Process1})
        if (&item == refused) return false;
    return true;
}

void TForm1::ProcessClick(TComponent* Sender) {
    if (Busy()) return;
    // Only the Process1 item limits the run to the selection; any other sender, or none, takes the
    // whole queue.
    const bool selectedOnly = Sender && Sender->Name() == Process1->Name();
    // A close asked for during the run happens once the run has returned.
    TScopeExit close([this] {
        if (!FCloseRequested) return;
        // Cleared before closing, so that one request closes the window once.
        FCloseRequested = false;
        try {
            TForm::Close();
        } catch (...) {
        }
    });
    RunBatch(selectedOnly, RunJobs);
}

// During a run this only notes the wish and asks the run to stop, since destroying the window
// would take the queue and archives from under it. ProcessClick closes it once the run has
// returned.
void TForm1::Close() {
    if (Busy()) {
        FCloseRequested = true;
        FRun->RequestStop();
        return;
    }
    TForm::Close();
}

bool TForm1::RunBatch(bool selectedOnly, int jobs) {
    TRunOptions options;
    options.Selection = selectedOnly ? &FSelection : nullptr;
    options.Jobs = jobs;
    options.KeepUnconverted = true;
    return RunBatch(options);
}

bool TForm1::RunBatch(const TRunOptions& options, TBatchListener* listener) {
    if (Busy()) return false;
    // Declared before the scope exit below, so it outlives both the run and that cleanup. The run
    // gets it twice, once for each of its two roles.
    TRunAdapter adapter(*this, listener);
    aStop.SetEnabled(true);
    TScopeExit stopped([this, &options] {
        aStop.SetEnabled(false);
        // Marked entries may have longer dimension texts than before.
        const TRunCounts& counts = FRun->Counts();
        // The columns are laid out again only when entries stayed in the queue and at least one
        // was skipped or damaged.
        if (options.KeepUnconverted && counts.Skipped + counts.Damaged > 0) {
            try {
                LayoutColumns();
            } catch (...) {
            }
        }
    });
    return FRun->Run(options, adapter, adapter);
}

void TForm1::CommitArchives() { FJournal->CommitAll(); }

// This is how Stop, Close and other input get through during a run, and so how handlers come to be
// entered while Busy() holds.
void TForm1::TRunAdapter::BetweenEntries() { Application().ProcessMessages(); }

// The call with done 0 sets the range, and each later call moves the bar one step whatever done
// says. A total of 12 therefore needs 12 further calls to fill it.
void TForm1::TRunAdapter::OnProgress(int done, int total, const std::string& path) {
    if (done == 0) {
        FForm.ProgressBar1.SetMin(0);
        FForm.ProgressBar1.SetMax(total);
    } else {
        FForm.ProgressBar1.StepBy(1);
    }
    if (FAlso) FAlso->OnProgress(done, total, path);
}

// done counts the entries already finished, so the line shows the next number: with 3 of 12 done
// it reads 4 / 12.
void TForm1::TRunAdapter::OnEntryStart(int done, int total, const std::string& path) {
    // The run keeps the window busy until the entry is through: the line is
    // drawn now.
    FForm.StatusLine.SetCaption(RunProgressText(done + 1, total, path, Elapsed()));
    FForm.StatusLine.Repaint();
    if (FAlso) FAlso->OnEntryStart(done, total, path);
}

int64_t TForm1::TRunAdapter::Elapsed() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - FStarted).count();
}

void TForm1::TRunAdapter::OnMessage(const std::string& text) {
    Application().ShowMessage(text);
    if (FAlso) FAlso->OnMessage(text);
}

// The window shows the designed message, unless the listener it runs for
// tells the user itself.
bool TForm1::TRunAdapter::OnTargetFolderFailed(const std::string& folder, int error) {
    // The listener is asked first, and the window speaks only when there is none or it returns
    // false. The answer to the run is true in either case.
    if (!FAlso || !FAlso->OnTargetFolderFailed(folder, error)) Application().ShowMessage(STargetDirectoryFailed);
    return true;
}

// The window drops entries it cannot convert silently.
void TForm1::TRunAdapter::OnSkip(const std::string& path, const TFailure& failure) {
    if (FAlso) FAlso->OnSkip(path, failure);
}

void TForm1::TRunAdapter::OnDamaged(const std::string& path, const TFailure& failure, int rowsDecoded,
                                    int rowsTotal) {
    if (FAlso) FAlso->OnDamaged(path, failure, rowsDecoded, rowsTotal);
}

void TForm1::TRunAdapter::OnEntryDone(const TEntryOutcome& outcome) {
    if (FAlso) FAlso->OnEntryDone(outcome);
}

void TForm1::TRunAdapter::OnRunEnd(const TRunCounts& counts, const TRunEnd& end) {
    // A run that was stopped or failed leaves the bar where it stood; only a finished one sets it
    // back.
    if (end.Done) FForm.ProgressBar1.SetPosition(0);
    FForm.StatusLine.SetCaption(RunAccountText(counts, end));
    if (FAlso) FAlso->OnRunEnd(counts, end);
}

}  // namespace corvale
