// The queue of a batch: one row per entry, the model that the window's three
// columns show, the command line lists and a run walks.
#pragma once

#include <string>
#include <vector>

namespace corvale {

extern const char* const SUnknownDimension;  // "?X?"

enum class TEntryKind { File, Member };

struct TQueueEntry {
    std::string Path;  // a file, or archive path "|" member name
    std::string SizeText;       // "N bytes", then ", P pages" when every page is converted
    std::string DimensionText;  // "WxH", or "?X?" until measured
    TEntryKind Kind = TEntryKind::File;
    // Found by a folder walk rather than named: a file there that is no
    // image is passed over without a word.
    bool Listed = false;
    // Why the last run left the entry unconverted or its source in place
    // (damaged data); empty otherwise. The dimension text then says so in
    // short.
    std::string Note{};

    bool operator==(const TQueueEntry&) const = default;
};

// Told about every change of the queue, as it happens, with the row it
// concerns: a view applies exactly that change.
class TQueueObserver {
public:
    virtual ~TQueueObserver() = default;
    virtual void EntryInserted(int index) = 0;
    virtual void EntryRemoved(int index) = 0;
    virtual void EntryChanged(int index) = 0;
};

// Which entries the user picked and which one is current. The selection
// belongs to the view, as in any item view, not to the rows.
class TQueueSelection {
public:
    virtual ~TQueueSelection() = default;
    virtual bool Selected(int index) const = 0;
    virtual int SelectedCount() const = 0;
    // The current entry; -1 when there is none.
    virtual int Current() const = 0;
    // Entry index takes over the current entry's selection and becomes
    // current; other selected entries stay selected.
    virtual void Select(int index) = 0;
};

class TQueue {
public:
    int Count() const { return static_cast<int>(FEntries.size()); }
    bool Empty() const { return FEntries.empty(); }
    // Raises the list index error outside 0 .. Count() - 1, as a list does.
    const TQueueEntry& operator[](int index) const;
    auto begin() const { return FEntries.begin(); }
    auto end() const { return FEntries.end(); }

    void Add(TQueueEntry entry);
    void Remove(int index);
    void Clear();
    void SetDimensionText(int index, std::string text);
    // Fills in the dimension text of a measured entry still unknown.
    void NoteDimensions(int index, int width, int height);
    // Adds ", P pages" to the size text of an entry of several pages each
    // converted on its own, unless it says so already.
    void NotePages(int index, int pages);
    // Marks an entry a run did not convert (what: "skipped", "damaged") with
    // its reason: the reason in short as its dimension text, in full as its
    // note.
    void Mark(int index, const std::string& what, const std::string& reason);
    // Takes the mark off an entry converted after all: its dimensions again.
    void Unmark(int index, int width, int height);

    // One observer at a time: the queue's view.
    void SetObserver(TQueueObserver* observer) { FObserver = observer; }

private:
    void CheckIndex(int index) const;
    std::vector<TQueueEntry> FEntries;
    TQueueObserver* FObserver = nullptr;
};

// The dimension text of an image: its width and height.
std::string DimensionText(int width, int height);
// What the size text of a file of several pages converted one by one ends
// in: ", P pages".
std::string PagesText(int pages);
// The dimension text of a marked entry: what, then the reason cut short.
std::string MarkText(const std::string& what, const std::string& reason);

}  // namespace corvale
