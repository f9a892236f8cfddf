#include "app/Queue.h"

#include "platform/SysUtils.h"

namespace corvale {

const char* const SUnknownDimension = "?X?";

std::string DimensionText(int width, int height) { return Format("%dx%d", width, height); }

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
    if (pages <= 1 || size.find(',') != std::string::npos) return;
    FEntries[static_cast<size_t>(index)].SizeText += PagesText(pages);
    if (FObserver) FObserver->EntryChanged(index);
}

void TQueue::NoteDimensions(int index, int width, int height) {
    if ((*this)[index].DimensionText == SUnknownDimension) SetDimensionText(index, DimensionText(width, height));
}

}  // namespace corvale
