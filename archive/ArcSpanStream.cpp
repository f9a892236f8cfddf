/*
 * Forwards reads, writes and size changes to one owned TFileStream, treating a mode other than
 * fmOpenRead as writing.
 */
#include "archive/ArcSpanStream.h"

namespace corvale {

TArcSpanStream::TArcSpanStream(const std::string& fileName, TFileMode mode)
    : FFile(std::make_unique<TFileStream>(fileName, mode)), FWriting(mode != TFileMode::fmOpenRead) {}

int64_t TArcSpanStream::Read(void* buffer, int64_t count) { return FFile->Read(buffer, count); }

int64_t TArcSpanStream::Write(const void* buffer, int64_t count) { return FFile->Write(buffer, count); }

int64_t TArcSpanStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (FWriting) return FFile->Seek(0, TSeekOrigin::soCurrent);
    return FFile->Seek(offset, origin);
}

int64_t TArcSpanStream::Size() {
    // Works on FFile directly because this class's own Seek would not move while writing; the
    // position is then put back, so the next write lands where it would have.
    int64_t pos = FFile->Seek(0, TSeekOrigin::soCurrent);
    int64_t end = FFile->Seek(0, TSeekOrigin::soEnd);
    FFile->Seek(pos, TSeekOrigin::soBeginning);
    return end;
}

void TArcSpanStream::SetSize(int64_t newSize) { FFile->SetSize(newSize); }

}  // namespace corvale
