/*
 * Reads text files through a small buffer over a POSIX descriptor, and replaces whole files.
 * ReadLine takes bytes by advancing FPosition, while Peek refills the buffer once FPosition
 * reaches FLength.
 */
#include "platform/TextFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Classes.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"

namespace corvale {

namespace {

constexpr size_t kBufferSize = 4096;
constexpr int kEndOfFile = 0x1A;

}  // namespace

TTextFileReader::TTextFileReader(const std::string& fileName) : FBuffer(kBufferSize) {
    FHandle = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (FHandle < 0) throw EInOutError(errno, fileName);
}

TTextFileReader::~TTextFileReader() {
    if (FHandle >= 0) ::close(FHandle);
}

void TTextFileReader::Close() {
    if (FHandle < 0) return;
    int handle = FHandle;
    // Cleared before closing, so that the destructor does not close the descriptor again when this
    // throws.
    FHandle = -1;
    if (::close(handle) != 0) throw EInOutError(errno);
}

int TTextFileReader::Peek() {
    if (FPosition == FLength) {
        if (FHandle < 0) return -1;
        ssize_t n;
        // A read interrupted by a signal is repeated rather than reported as a failure.
        do {
            n = ::read(FHandle, FBuffer.data(), FBuffer.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw EInOutError(errno);
        FPosition = 0;
        FLength = static_cast<size_t>(n);
        if (n == 0) return -1;
    }
    // The unsigned cast keeps byte 0xFF at 255, apart from the -1 that marks the end. A 0x1A is
    // not consumed, so later calls stop at it again.
    int c = static_cast<unsigned char>(FBuffer[FPosition]);
    return c == kEndOfFile ? -1 : c;
}

bool TTextFileReader::ReadLine(std::string& line) {
    line.clear();
    int c = Peek();
    if (c < 0) return false;
    while (c >= 0 && c != '\r' && c != '\n') {
        line += static_cast<char>(c);
        ++FPosition;
        c = Peek();
    }
    // Takes the line end: "a\rb\nc" yields "a", then "c". A final line without an end still
    // returns true.
    while (c >= 0) {
        ++FPosition;
        if (c == '\n') break;
        c = Peek();
    }
    return true;
}

void WriteFileReplacing(const std::string& fileName, const std::string& data) {
    TReplacingFile file(fileName);
    file.Stream().WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    file.Commit();
}

}  // namespace corvale
