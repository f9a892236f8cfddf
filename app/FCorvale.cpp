#include "app/FCorvale.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>

#include "app/BatchLookAhead.h"
#include "app/ConvertImage.h"
#include "app/OutputNames.h"
#include "app/UStrucZip.h"
#include "formats/ImageLoading.h"
#include "formats/JpegImage.h"
#include "formats/PngCodec.h"
#include "formats/WarningBox.h"
#include "imaging/ColorReduction.h"
#include "preview/FormPreview.h"
#include "platform/Files.h"
#include "platform/ScopeExit.h"
#include "platform/SysUtils.h"
#include "settings/UMenuSystem.h"

namespace corvale {

const char* const SUnknownDimension = "?X?";
const char* const SDone = "Done";
const char* const SNothingToWrite = "nothing to write: the converted image is empty";
const char* const SMemberTooLarge = "the member declares more data than an image may take";
const char* const SFolderLoop = "a link back to a folder this walk is already in";
const char* const SNoSuchMember = "the archive holds no such member";

namespace {

// What went wrong with path, as one line: the failure's text, the file it
// concerns when that is another, and the system's reason when it gave one.
std::string FailureText(const std::exception& e, const std::string& path) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) return EOutOfMemory().Message();
    const auto* failure = dynamic_cast<const Exception*>(&e);
    if (!failure) return e.what();
    std::string text = failure->Message();
    if (!failure->FileName().empty() && failure->FileName() != path && text.find(failure->FileName()) == std::string::npos)
        text = failure->FileName() + ": " + text;
    if (failure->SystemError() != 0) text += std::string(" (") + std::strerror(failure->SystemError()) + ")";
    return text;
}

// The shell hands dropped names over in buffers of this many characters.
constexpr int DropNameBuffer = 256;

void DesignColumn(TListBox& list, int left) {
    list.SetBounds(left, 0, 121, 97);
    list.SetColor(cl3DLight);
    list.Font() = TFont{"MS Sans Serif", -9};
    list.SetItemHeight(13);
    list.MultiSelect = true;
    list.ExtendedSelect = true;
}

// The folders expanded from one pending path, by the path they were listed
// under, with their real paths. A folder whose real path is that of one of
// the folders it was listed from (a symbolic link back up the tree) would be
// expanded without end; it is left out.
class TExpandedFolders {
public:
    // True when folder may be expanded; then it is recorded.
    bool Enter(const std::string& folder) {
        char buffer[PATH_MAX];
        const std::string real = ::realpath(folder.c_str(), buffer) ? buffer : folder;
        for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
            auto it = FReal.find(folder.substr(0, slash));
            if (it != FReal.end() && it->second == real) return false;
        }
        FReal[folder] = real;
        return true;
    }
    void Clear() { FReal.clear(); }

private:
    std::map<std::string, std::string> FReal;
};

}  // namespace

TForm1::TForm1(const std::string& settingsFile)
    : TForm("Form1"),
      TForm1Menus(static_cast<TComponent&>(*this)),
      ScrollBox1(this, this, "ScrollBox1"),
      ListBox1(this, &ScrollBox1, "ListBox1"),
      ListBox2(this, &ScrollBox1, "ListBox2"),
      ListBox3(this, &ScrollBox1, "ListBox3"),
      ProgressBar1(this, this, "ProgressBar1"),
      OpenDialog1(this, "OpenDialog1"),
      ActionManager1(this, "ActionManager1"),
      aPrevFile(this, "aPrevFile", "PrevFile"),
      aNextFile(this, "aNextFile", "NextFile"),
      aLineUp(this, "aLineUp", "LineUp"),
      aLineDown(this, "aLineDown", "LineDown"),
      FSettingsFile(settingsFile) {
    SetCaption("Corvale v0.8b");
    SetBounds(123, 117, 629, 521);
    ScrollBox1.SetBounds(8, 16, 417, 337);
    ScrollBox1.SetColor(cl3DLight);
    DesignColumn(ListBox1, -4);
    DesignColumn(ListBox2, 122);
    DesignColumn(ListBox3, 248);
    ProgressBar1.SetBounds(8, 0, 417, 17);
    OpenDialog1.Filter = "TIFF|*.tif;*.tiff|ZIP|*.zip|Any files|*.*";
    OpenDialog1.FilterIndex = 1;
    OpenDialog1.AllowMultiSelect = true;
    for (TAction* action : {&aPrevFile, &aNextFile, &aLineUp, &aLineDown}) {
        ActionManager1.Add(action);
        action->SetEnabled(false);
    }
    AddActionList(&ActionManager1);

    auto handler = [this](void (TForm1::*method)(TComponent*)) {
        return [this, method](TComponent* sender) { (this->*method)(sender); };
    };
    for (TListBox* list : {&ListBox1, &ListBox2, &ListBox3}) list->OnClick = handler(&TForm1::ListBox1Click);
    OnActivate = handler(&TForm1::FormActivate);
    AddFiles->SetOnClick(handler(&TForm1::AddFilesClick));
    Process->SetOnClick(handler(&TForm1::ProcessClick));
    preview1->SetOnClick(handler(&TForm1::preview1Click));
    Delete1->SetOnClick(handler(&TForm1::Delete1Click));
    Process1->SetOnClick(handler(&TForm1::Process1Click));

    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() {
    // A failing step is reported and the later steps are skipped; the window
    // opens all the same.
    try {
        SourceArchive = std::make_unique<TArcZipKit>();
        OutputArchive = std::make_unique<TArcZipKit>();
        // A run writes its output archive a logarithmic number of times, not
        // once per member; it commits the rest itself.
        OutputArchive->CommitMode = TArcCommitMode::cmWhenPendingDoubles;
        LoadMenuSettings(*this, FSettingsFile);
        ListBox1.PopupMenu = &PopupMenu1;
        for (TListBox* list : {&ListBox1, &ListBox2, &ListBox3}) list->SetHeight(4);
        DragAcceptFiles(*this, true);
        std::vector<std::string> args;
        for (int i = 1; i <= Application().ParamCount(); ++i) args.push_back(Application().ParamStr(i));
        QueueArguments(args);
        InstallMenuHandlers(MainMenu1.Items());
    } catch (...) {
        Application().HandleException();
    }
}

void TForm1::FormActivate(TComponent*) {
    for (TAction* action : {&aPrevFile, &aNextFile, &aLineUp, &aLineDown}) action->SetEnabled(false);
}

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

bool TForm1::IsShiftDown() const { return Application().KeyboardState()[VK_SHIFT] & 0x80; }

bool TForm1::IsCtrlDown() const { return Application().KeyboardState()[VK_CONTROL] & 0x80; }

void TForm1::ListBox1Click(TComponent* Sender) {
    // Extended selection with Shift or Ctrl stays in the clicked column.
    if (IsShiftDown() || IsCtrlDown()) return;
    if (ListBox1.Count() == 0) return;
    TListBox* source = &ListBox1;
    if (Sender == &ListBox2) source = &ListBox2;
    if (Sender == &ListBox3) source = &ListBox3;
    std::vector<TListBox*> targets;
    for (TListBox* list : {&ListBox1, &ListBox2, &ListBox3})
        if (list != source) targets.push_back(list);
    for (int i = 0; i < source->Count(); ++i)
        for (TListBox* target : targets) target->SetSelected(i, source->Selected(i));
    for (TListBox* target : targets) target->Repaint();

    const int index = source->ItemIndex();
    if (index < 0 || !Form2) return;  // no current line: nothing to show
    if (!Form2->ShowEntry(index)) return;
    for (TAction* action : {&aPrevFile, &aNextFile, &aLineUp, &aLineDown}) action->SetEnabled(true);
    LayoutColumns();  // loading may have filled in a dimension text
}

void TForm1::Delete1Click(TComponent*) {
    if (FRunning) return;
    for (int i = ListBox1.Count() - 1; i >= 0; --i)
        if (ListBox1.Selected(i)) DeleteQueueEntry(i);
    LayoutColumns();
}

void TForm1::preview1Click(TComponent*) { ListBox1Click(&ListBox1); }

void TForm1::Process1Click(TComponent*) { ProcessClick(Process1); }

void TForm1::AddFilesClick(TComponent*) {
    if (FRunning) return;
    if (OpenDialog1.Execute()) QueuePending();
}

void TForm1::WMDROPFILES(const TDropFiles& drop) {
    if (!DropAllowed()) return;
    const int count = DragQueryFileCount(drop);
    Pending().clear();
    for (int i = 0; i < count; ++i) Pending().push_back(DragQueryFile(drop, i, DropNameBuffer));
    QueuePending();
}

void TForm1::QueueArguments(const std::vector<std::string>& paths) {
    Pending() = paths;
    if (!Pending().empty()) QueuePending();
}

void TForm1::AddQueueEntry(const std::string& path, const std::string& sizeText, const std::string& dimensionText) {
    ListBox1.Add(path);
    ListBox2.Add(sizeText);
    ListBox3.Add(dimensionText);
}

void TForm1::DeleteQueueEntry(int index) {
    ListBox1.Delete(index);
    ListBox2.Delete(index);
    ListBox3.Delete(index);
}

void TForm1::SelectEntry(int index) {
    const int current = CurrentEntry();
    for (TListBox* list : {&ListBox1, &ListBox2, &ListBox3}) {
        if (current >= 0) list->SetSelected(current, false);
        list->SetSelected(index, true);
    }
}

bool TForm1::CommandAllowed(const TMenuItem& item) const {
    if (!FRunning) return true;
    for (const TMenuItem* refused : {AddFiles, Process, Delete1, Process1})
        if (&item == refused) return false;
    return true;
}

std::string TForm1::DimensionText(int width, int height) { return Format("%dx%d", width, height); }

std::string TForm1::DimensionTextOf(const std::string& path, TBitmap& work) {
    if (CheckonLoad->Checked() || !LoadEntryImage(path, work, LoadOptions())) return SUnknownDimension;
    return DimensionText(work.Width(), work.Height());
}

bool TForm1::LoadEntryImage(const std::string& path, TBitmap& work, const TLoadOptions& options, std::string* reason,
                            TLoadInfo* info) {
    return IsMemberPath(path) ? LoadMemberImage(path, work, options, reason, info)
                              : LoadImageFromFile(path, work, options, reason, info);
}

void TForm1::QueuePending() {
    std::vector<std::string>& pending = Pending();
    TBitmap work;
    TExpandedFolders expanded;
    // The pending list is worked as a stack: its unexamined tail, reversed,
    // with the entry at index i on top. A folder or archive replaces its
    // entry at i by its contents, which is then a push instead of an
    // insertion in the middle of the list, so loading costs linear time
    // however many entries a folder holds. The examined paths are kept in
    // order, and the list is put back together however the loading ends.
    std::vector<std::string> examined;
    std::vector<std::string> waiting(std::make_move_iterator(pending.rbegin()),
                                     std::make_move_iterator(pending.rend()));
    pending.clear();
    TScopeExit restore([&] {
        pending = std::move(examined);
        pending.insert(pending.end(), std::make_move_iterator(waiting.rbegin()),
                       std::make_move_iterator(waiting.rend()));
        // The columns follow the queue even when an error ends the loading.
        try {
            LayoutColumns();
        } catch (...) {
        }
    });
    // How many entries on top of the stack came from folder listings.
    size_t listed = 0;
    // The path on top leaves the stack, examined.
    auto pass = [&](bool fromListing) {
        examined.push_back(std::move(waiting.back()));
        waiting.pop_back();
        if (fromListing) --listed;
    };
    while (!waiting.empty()) {
        const std::string p = waiting.back();
        const bool fromListing = listed > 0;
        if (!fromListing) expanded.Clear();
        try {
            if (DirectoryExists(p)) {
                int error = 0;
                std::vector<TFolderEntry> entries;
                if (expanded.Enter(p))
                    entries = ListFolder(p, error);
                else if (SkipFailures)
                    throw Exception(SFolderLoop);
                // An unreadable folder lists nothing and so leaves the list.
                if (error != 0 && SkipFailures) throw EInOutError(error, p);
                waiting.pop_back();
                if (fromListing) --listed;
                // Each name goes in front of the one listed before it: the
                // folder's names come in the reverse of the listing order.
                // An earlier run's outputs are not sources.
                for (const TFolderEntry& entry : entries) {
                    if (IsOutputOfEarlierRun(p, entry.Name, entry.IsFolder)) continue;
                    waiting.push_back(p + "/" + entry.Name);
                    ++listed;
                }
                continue;
            }
            if (QueueFilter && !QueueFilter(p)) {
                pass(fromListing);
                continue;
            }
            if (IsArchivePath(p)) {
                std::vector<std::string> members;
                if (ExpandArchive(p, members)) {
                    waiting.pop_back();
                    if (fromListing) --listed;
                    // The members take the archive's place, in archive order.
                    waiting.insert(waiting.end(), std::make_move_iterator(members.rbegin()),
                                   std::make_move_iterator(members.rend()));
                    if (fromListing) listed += members.size();
                    continue;
                }
            }
            if (!(IsMemberPath(p) && QueueMember(p, work))) {
                // Every text is complete before any column gets its line.
                const std::string sizeText = std::to_string(FileSizeOf(p)) + " bytes";
                const std::string dimensionText = DimensionTextOf(p, work);
                AddQueueEntry(p, sizeText, dimensionText);
            }
        } catch (const std::exception& e) {
            if (!SkipFailures) throw;
            ++FQueueSkipped;
            if (OnSkip) OnSkip(p, FailureText(e, p));
        }
        pass(fromListing);
    }
}

bool TForm1::LoadQueueEntry(int index, std::unique_ptr<TBitmap>& bitmap, std::string* reason, TLoadInfo* info) {
    return LoadQueueEntry(index, bitmap, reason, info, LoadOptions());
}

bool TForm1::LoadQueueEntry(int index, std::unique_ptr<TBitmap>& bitmap, std::string* reason, TLoadInfo* info,
                            const TLoadOptions& options) {
    if (ListBox1.Count() == 0) return false;
    auto work = std::make_unique<TBitmap>();
    const std::string path = ListBox1.Line(index);
    if (!LoadEntryImage(path, *work, options, reason, info)) return false;
    // A page a row sink took is not in the raster.
    if (options.Rows && options.Rows->Taken() && work->Width() == 0 && work->Height() == 0)
        NoteDimensions(index, options.Rows->Width(), options.Rows->Height());
    else
        NoteDimensions(index, work->Width(), work->Height());
    bitmap = std::move(work);
    return true;
}

void TForm1::NoteDimensions(int index, int width, int height) {
    if (ListBox3.Line(index) == SUnknownDimension) ListBox3.SetLine(index, DimensionText(width, height));
}

void TForm1::ProcessClick(TComponent* Sender) {
    if (FRunning) return;
    const bool selectedOnly = Sender && Sender->Name() == Process1->Name();
    // A close asked for during the run happens once the run has returned.
    TScopeExit close([this] {
        if (!FCloseRequested) return;
        FCloseRequested = false;
        try {
            TForm::Close();
        } catch (...) {
        }
    });
    RunBatch(selectedOnly);
}

void TForm1::Close() {
    if (FRunning) {
        FCloseRequested = true;
        return;
    }
    TForm::Close();
}

bool TForm1::RunBatch(bool selectedOnly, int jobs) {
    if (FRunning) return false;
    FRunning = true;
    TScopeExit running([this] { FRunning = false; });
    FRunCounts = TRunCounts();
    FEndedAt.clear();
    FUncommitted.clear();
    // A stop asked for before the run ends it at its first boundary; one
    // asked for during it concerns this run only.
    TScopeExit stopped([this] { FStopRequested.store(false); });
    bool done = false;
    try {
        done = RunEntries(selectedOnly, jobs);
    } catch (...) {
        // What was converted reaches the disk before the error is shown; a
        // commit that fails as well leaves the sources it holds in place,
        // and the run stopped at the first entry it did not write.
        try {
            CommitOutput();
        } catch (...) {
        }
        if (!FUncommitted.empty()) FEndedAt = FUncommitted.front();
        throw;
    }
    if (!done) {
        CommitOutput();
        return false;
    }
    Application().ShowMessage(SDone);
    ProgressBar1.SetPosition(0);
    return true;
}

bool TForm1::RunEntries(bool selectedOnly, int jobs) {
    ProgressBar1.SetMin(0);
    ProgressBar1.SetMax(selectedOnly ? ListBox1.SelCount() : ListBox1.Count());
    FRunCounts.Entries = ProgressBar1.Max();
    // However the run ends, its workers are stopped here, before the caller
    // commits the archives.
    TBatchLookAhead ahead(*this, selectedOnly, jobs);
    int i = 0;
    // The entry at i is done: it leaves the queue or the run passes it.
    auto next = [&](bool leaveQueue) {
        FEndedAt.clear();
        if (leaveQueue) {
            DeleteQueueEntry(i);
            ahead.LineDeleted(i);
        } else {
            ++i;
        }
        ++FRunCounts.Done;
        ProgressBar1.StepBy(1);
    };
    while (i < ListBox1.Count()) {
        Application().ProcessMessages();
        if (FCloseRequested) return false;
        if (FStopRequested.load()) {
            // What is stored reaches the disk, and the sources that waited
            // for it go; the entries not reached stay queued.
            FRunCounts.Stopped = true;
            CloseArchives();
            return false;
        }
        if (selectedOnly && !ListBox1.Selected(i)) {
            ++i;
            continue;
        }
        // Read once per entry, after the pending messages ran: nothing until
        // the entry's end lets the user change the menu.
        const TConversionSettings settings = ReadConversionSettings(*this);
        const std::string path = ListBox1.Line(i);
        FEndedAt = path;  // until the entry is through
        if (const std::string left = SkipEntry ? SkipEntry(path) : std::string(); !left.empty()) {
            ++FRunCounts.Skipped;
            ++FRunCounts.LeftAlone;
            if (OnSkip) OnSkip(path, left);
            next(settings.DelQueue);
            continue;
        }
        ahead.Fill(i);
        // Loaded and encoded ahead, or here and now; the order of what shows
        // and lasts is the same either way.
        std::unique_ptr<TPreparedEntry> prepared = ahead.Take(i, path, settings);
        std::unique_ptr<TBitmap> image;
        std::unique_ptr<TStreamedConversion> streamed;
        std::string reason;
        TLoadInfo info;
        bool loaded;
        if (prepared) {
            ++FRunCounts.Ahead;
            for (const auto& [text, caption] : prepared->Warnings) ShowWarningBox(text, caption);
            loaded = prepared->Loaded;
            reason = prepared->Reason;
            info = prepared->Info;
            if (loaded) NoteDimensions(i, prepared->Width, prepared->Height);
        } else {
            // A page resampled as it loads is never held whole.
            streamed = std::make_unique<TStreamedConversion>(settings);
            TLoadOptions load = settings.Load;
            load.Rows = streamed.get();
            try {
                loaded = LoadQueueEntry(i, image, &reason, &info, load);
            } catch (const std::exception& e) {
                if (!SkipFailures) throw;
                loaded = false;
                reason = FailureText(e, path);
            }
        }
        TOutputTarget target;
        if (!PrepareTarget(path, settings, target)) return false;
        TEncodedImage converted;
        TEncodedImage& encoded = prepared ? prepared->Encoded : converted;
        if (image) {
            try {
                if (streamed->Holds(*image))
                    EncodeEntry(*streamed, settings, converted);
                else
                    EncodeEntry(*image, settings, converted);
            } catch (const std::exception& e) {
                if (!SkipFailures) throw;
                loaded = false;
                reason = FailureText(e, path);
            }
            image.reset();
            streamed.reset();
        }
        // Only the first page of a file is converted; a file holding more
        // stays, or its other pages would be lost.
        // Nor does a source whose data was damaged: only part of it is in
        // the output.
        const bool damaged = loaded && encoded.Extension && info.Damage.Damaged;
        const bool sourceGoes = info.Pages <= 1 && !damaged &&
                                (IsMemberPath(path) ? settings.DeleteSourceInZip : settings.DeleteSourceInDir);
        // An empty result (no filter chosen, or an empty image) has nothing
        // to write, and its source must not go as if it had been converted.
        if (loaded && encoded.Extension) {
            WriteOutput(target, encoded, sourceGoes);
            if (damaged) {
                ++FRunCounts.Damaged;
                if (OnDamaged) OnDamaged(path, info.Damage);
            } else {
                ++FRunCounts.Written;
            }
            if (info.Pages > 1) {
                FRunCounts.PagesLeft += info.Pages - 1;
                if (OnPagesLeft) OnPagesLeft(path, info.Pages);
            }
            if (sourceGoes) {
                if (target.ArchivePath.empty()) {
                    DeleteSource(path);  // its output is on disk already
                } else {
                    FAwaitingOutput.push_back(path);
                    ReleaseSources();  // when storing it wrote the archive
                }
            }
        } else if (!IsMemberPath(path) || !MemberPart(path).ends_with('/')) {
            // A folder entry of an archive holds no page: nothing was skipped.
            ++FRunCounts.Skipped;
            if (OnSkip) OnSkip(path, loaded ? SNothingToWrite : reason);
        }
        next(settings.DelQueue);
    }
    CloseArchives();
    return true;
}

namespace {

void EncodeResult(std::unique_ptr<TBitmap> result, TPixelFormat sourceFormat, const TConversionSettings& settings,
                  TEncodedImage& encoded) {
    if (result->Width() == 0 || result->Height() == 0) return;

    if (sourceFormat == TPixelFormat::Indexed8 ||
        (sourceFormat == TPixelFormat::Rgb24 && HasAtMostColors(*result, 256)))
        result = ReduceToPalette(*result, 8);

    const bool jpeg = result->Format() == TPixelFormat::Indexed8 ? settings.Mono.Jpeg : settings.Colour.Jpeg;
    if (jpeg) {
        TJPEGImage encoder;
        encoder.TakeRaster(*result);  // the result is not needed after encoding
        encoder.SetQuality(static_cast<uint8_t>(settings.JpegQuality & 0xFF));
        encoder.Encode();
        encoder.WriteToStream(encoded.Data);
        encoded.Extension = ".jpg";
    } else {
        TPngFile encoder;
        encoder.TakeRaster(*result);  // the result is not needed after encoding
        encoder.SetDeflateLevel(static_cast<uint8_t>(settings.PngLevel & 0xFF));
        encoder.WriteToStream(encoded.Data);
        encoded.Extension = ".png";
    }
}

}  // namespace

void EncodeEntry(TBitmap& image, const TConversionSettings& settings, TEncodedImage& encoded) {
    const TPixelFormat sourceFormat = image.Format();
    // The loaded image is dropped after this, so it need not become Rgb24.
    EncodeResult(ConvertImage(settings, image, TResampleSource::Unchanged), sourceFormat, settings, encoded);
}

void EncodeEntry(TStreamedConversion& streamed, const TConversionSettings& settings, TEncodedImage& encoded) {
    EncodeResult(streamed.Finish(), streamed.SourceFormat(), settings, encoded);
}

void TForm1::WriteOutput(const TOutputTarget& target, TEncodedImage& encoded, bool sourceGoes) {
    // Files next to the source, or members of the output archive. A file
    // replaces an older one of its name only once it is complete.
    if (!target.ArchivePath.empty()) {
        StoreOutput(target, encoded.Extension, encoded.Data);
        return;
    }
    MakeMemberFolders(target);
    const std::string name = target.Base + encoded.Extension;
    std::unique_ptr<TReplacingFile> file;
    // Failing to make the file or to give it its name (a folder of that
    // name) is failing to create it.
    try {
        file = std::make_unique<TReplacingFile>(name);
    } catch (const EInOutError&) {
        throw EFCreateError(name);
    }
    encoded.Data.SaveToStream(file->Stream());
    try {
        file->Commit(sourceGoes ? TSyncMode::FileAndFolder : TSyncMode::File);
    } catch (const EInOutError&) {
        throw EFCreateError(name);
    }
}

}  // namespace corvale
