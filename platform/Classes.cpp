/*
 * Implements byte streams over memory and over POSIX file descriptors. The base class builds
 * whole-buffer transfers, copying and size measurement on the Read, Write and Seek of the concrete
 * stream, so these work between both kinds. Read and Write may move fewer bytes than asked, while
 * ReadBuffer and WriteBuffer move all of them or raise. File errors are raised as exceptions
 * carrying errno and the file name.
 */
#include "platform/Classes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/SysUtils.h"

namespace corvale {

// ---- TStream ---------------------------------------------------------------

int64_t TStream::Size() {
    // Measures by seeking to the end and back, so the stream must be seekable; the position is
    // unchanged afterwards unless a seek raises.
    int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    int64_t end = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return end;
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count <= 0) return;
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        int64_t n = Read(p, count);
        // A short read is continued, but the end of the stream before count bytes is an error.
        // What was read by then stays in the buffer, and the position has moved past it.
        if (n <= 0) throw EReadError();
        p += n;
        count -= n;
    }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count <= 0) return;
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        int64_t n = Write(p, count);
        if (n <= 0) throw EWriteError();
        p += n;
        count -= n;
    }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // Zero means the whole source from its start, not nothing; any other count is copied from the
    // source's current position.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    const int64_t total = count;
    // At most 1 MiB is held at a time: 2.5 MiB goes over in pieces of 1, 1 and 0.5 MiB.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    while (count > 0) {
        int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buffer.size()));
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        count -= n;
    }
    return total;
}

// ---- TMemoryStream -----------------------------------------------------------

void TMemoryStream::Reserve(int64_t capacity) {
    if (capacity <= static_cast<int64_t>(FData.size())) return;
    // FData's size is the capacity and FSize the content's length. Growing by at least half keeps
    // repeated small writes from copying the data each time, and the result is rounded up to 8
    // KiB: with 8192 bytes held and 8193 asked for, 12288 becomes 16384.
    int64_t grown = std::max<int64_t>(capacity, static_cast<int64_t>(FData.size()) * 3 / 2);
    grown = (grown + 0x1FFF) & ~int64_t(0x1FFF);
    FData.resize(static_cast<size_t>(grown));
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // The position may lie beyond the end after a Seek; that reads as the end of the stream.
    if (count <= 0 || FPosition >= FSize) return 0;
    int64_t n = std::min(count, FSize - FPosition);
    std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    int64_t end = FPosition + count;
    if (end > FSize) {
        Reserve(end);
        // Bytes above FSize may be left from before the stream was shrunk, so the gap is cleared
        // explicitly. With size 10 and position 15, writing 5 bytes clears 10 to 14 and makes the
        // size 20.
        if (FPosition > FSize)  // a gap written past the end reads as zeros
            std::memset(FData.data() + FSize, 0, static_cast<size_t>(FPosition - FSize));
        FSize = end;
    }
    std::memcpy(FData.data() + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPosition : FSize;
    int64_t pos = base + offset;
    // A target before the start becomes 0. One past the end is kept, and the stream grows only
    // when something is written there.
    if (pos < 0) pos = 0;
    FPosition = pos;
    return FPosition;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) newSize = 0;
    if (newSize > FSize) {
        Reserve(newSize);
        std::memset(FData.data() + FSize, 0, static_cast<size_t>(newSize - FSize));
    }
    FSize = newSize;
    // Shrinking keeps the buffer for reuse and only pulls the position back to the new end.
    if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::Clear() {
    FData.clear();
    // clear() alone would keep the memory allocated; this asks for its release.
    FData.shrink_to_fit();
    FSize = 0;
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    int64_t n = source.Size();
    SetSize(n);
    // The position ends at 0, ready to read what was loaded, because the bytes go straight into
    // FData and not through Write.
    FPosition = 0;
    if (n > 0) source.ReadBuffer(FData.data(), n);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, TFileMode::fmOpenRead);
    LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& target) {
    if (FSize > 0) target.WriteBuffer(FData.data(), FSize);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    TFileStream file(fileName, TFileMode::fmCreate);
    SaveToStream(file);
    // Closing here lets a failed close raise; the destructor would ignore it.
    file.Close();
}

// ---- TFileStream -------------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : FFileName(fileName) {
    switch (mode) {
        case TFileMode::fmCreate:
            // Empties an existing file. The process's umask narrows the 0666 permissions, and
            // O_CLOEXEC keeps the descriptor out of programs started later.
            FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (FHandle < 0) throw EFCreateError(fileName, errno);
            break;
        case TFileMode::fmOpenRead:
            FHandle = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
            break;
        case TFileMode::fmOpenWrite:
            FHandle = ::open(fileName.c_str(), O_WRONLY | O_CLOEXEC);
            break;
        case TFileMode::fmOpenReadWrite:
            FHandle = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
            break;
    }
    if (FHandle < 0) throw EFOpenError(fileName, errno);
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

void TFileStream::Close() {
    if (FHandle < 0) return;
    int fd = FHandle;
    // Forgotten before the close, so that the destructor can't close the same number again after a
    // failure, when it may already belong to another file.
    FHandle = -1;
    if (::close(fd) != 0) throw EInOutError(errno, FFileName);
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    for (;;) {
        ssize_t n = ::read(FHandle, buffer, static_cast<size_t>(count));
        if (n >= 0) return n;
        // EINTR means a signal arrived before anything was transferred, so the call can be
        // repeated without losing data. A result of 0 is the end of the file.
        if (errno != EINTR) throw EInOutError(errno, FFileName);
    }
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    for (;;) {
        ssize_t n = ::write(FHandle, buffer, static_cast<size_t>(count));
        if (n >= 0) return n;
        if (errno != EINTR) throw EInOutError(errno, FFileName);
    }
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET : origin == TSeekOrigin::soCurrent ? SEEK_CUR : SEEK_END;
    off_t pos = ::lseek(FHandle, static_cast<off_t>(offset), whence);
    if (pos < 0) throw EInOutError(errno, FFileName);
    return pos;
}

void TFileStream::SetSize(int64_t newSize) {
    if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0) throw EInOutError(errno, FFileName);
    // ftruncate leaves the file offset where it was; without this, a later write would start past
    // the new end and leave a gap of zeros.
    if (Position() > newSize) SetPosition(newSize);
}

}  // namespace corvale
