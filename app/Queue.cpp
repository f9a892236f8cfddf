/*
 * Changes the rows of a batch and passes each change on to the observer, if one is set. The row is
 * altered first and the observer called last, so a view that reads the queue back finds the new
 * state. An index is checked before anything is touched: a bad one throws with the rows unchanged
 * and the observer not called.
 */
#include "app/Queue.h"

#include "platform/SysUtils.h"

namespace corvale {

const char* const SUnknownDimension = "?X?";

namespace {

// The reason in a marked entry's dimension column; the tooltip has all of it.
constexpr size_t MarkReasonLength = 40;

}  // namespace

std::string DimensionText(int width, int height) { return Format("%dx%d", width, height); }

std::string MarkText(const std::string& what, const std::string& reason) {
    if (reason.size() <= MarkReasonLength) return what + ": " + reason;
    // Lengths count bytes, not characters. With a three-byte character at bytes 39 to 41, byte 40
    // is a continuation byte, so the cut steps back to 39 and the character is dropped whole.
    size_t cut = MarkReasonLength;
    // Never inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
    return what + ": " + reason.substr(0, cut) + "\u2026";
}

void TQueue::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) throw Exception(Format(SListIndexError, index));
}

const TQueueEntry& TQueue::operator[](int index) const {
    CheckIndex(index);
    return FEntries[static_cast<size_t>(index)];
}

void TQueue::Add(TQueueEntry entry) {
    FEntries.push_back(std::move(entry));
    if (FObserver) FObserver->EntryInserted(Count() - 1);
}

void TQueue::Remove(int index) {
    CheckIndex(index);
    FEntries.erase(FEntries.begin() + index);
    if (FObserver) FObserver->EntryRemoved(index);
}

// Going from the last row down, no remaining row shifts and each index reported is the one the
// view still has.
void TQueue::Clear() {
    while (!FEntries.empty()) Remove(Count() - 1);
}

void TQueue::SetDimensionText(int index, std::string text) {
    CheckIndex(index);
    FEntries[static_cast<size_t>(index)].DimensionText = std::move(text);
    if (FObserver) FObserver->EntryChanged(index);
}

std::string PagesText(int pages) { return Format(", %d pages", pages); }

void TQueue::NotePages(int index, int pages) {
    const std::string& size = (*this)[index].SizeText;
    // The comma marks a size text already extended: "900 bytes" becomes "900 bytes, 3 pages", and
    // a second call stops here.
    if (pages <= 1 || size.find(',') != std::string::npos) return;
    FEntries[static_cast<size_t>(index)].SizeText += PagesText(pages);
    if (FObserver) FObserver->EntryChanged(index);
}

void TQueue::Mark(int index, const std::string& what, const std::string& reason) {
    CheckIndex(index);
    TQueueEntry& entry = FEntries[static_cast<size_t>(index)];
    entry.DimensionText = MarkText(what, reason);
    entry.Note = reason;
    if (FObserver) FObserver->EntryChanged(index);
}

void TQueue::Unmark(int index, int width, int height) {
    CheckIndex(index);
    TQueueEntry& entry = FEntries[static_cast<size_t>(index)];
    // An empty note means no mark, so the dimension text stays and no change is reported.
    if (entry.Note.empty()) return;
    entry.DimensionText = DimensionText(width, height);
    entry.Note.clear();
    if (FObserver) FObserver->EntryChanged(index);
}

void TQueue::NoteDimensions(int index, int width, int height) {
    // Only the placeholder is replaced; a mark or an earlier measurement stays.
    if ((*this)[index].DimensionText == SUnknownDimension) SetDimensionText(index, DimensionText(width, height));
}

}  // namespace corvale
