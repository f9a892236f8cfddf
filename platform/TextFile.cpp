#include "platform/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/Files.h"
#include "platform/SysUtils.h"

namespace corvale {

namespace {

constexpr size_t kBufferSize = 4096;
constexpr int kEndOfFile = 0x1A;

}  // namespace

TTextFileReader::TTextFileReader(const std::string& fileName) : FBuffer(kBufferSize) {
    FHandle = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (FHandle < 0) throw EInOutError(errno);
}

TTextFileReader::~TTextFileReader() {
    if (FHandle >= 0) ::close(FHandle);
}

void TTextFileReader::Close() {
    if (FHandle < 0) return;
    int handle = FHandle;
    FHandle = -1;
    if (::close(handle) != 0) throw EInOutError(errno);
}

int TTextFileReader::Peek() {
    if (FPosition == FLength) {
        if (FHandle < 0) return -1;
        ssize_t n;
        do {
            n = ::read(FHandle, FBuffer.data(), FBuffer.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw EInOutError(errno);
        FPosition = 0;
        FLength = static_cast<size_t>(n);
        if (n == 0) return -1;
    }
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
    while (c >= 0) {
        ++FPosition;
        if (c == '\n') break;
        c = Peek();
    }
    return true;
}

void WriteFileReplacing(const std::string& fileName, const std::string& data) {
    const size_t slash = fileName.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash);
    const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);

    // A hidden name, so folder listings never offer the half-written file.
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int handle = -1;
    for (int attempt = 0; handle < 0; ++attempt) {
        temporary = IncludeTrailingSlash(folder) + "." + name + "." + std::to_string(::getpid()) + "-" +
                    std::to_string(counter++);
        handle = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (handle < 0 && (errno != EEXIST || attempt == 100)) throw EInOutError(errno);
    }

    auto fail = [&](int error) {
        if (handle >= 0) ::close(handle);
        ::unlink(temporary.c_str());
        throw EInOutError(error);
    };
    struct stat previous;
    if (::stat(fileName.c_str(), &previous) == 0 && ::fchmod(handle, previous.st_mode & 07777) != 0) fail(errno);
    for (size_t done = 0; done < data.size();) {
        ssize_t n = ::write(handle, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        done += static_cast<size_t>(n);
    }
    // On disk before it replaces the old file; file systems that cannot sync
    // (EINVAL) have nothing to wait for.
    if (::fsync(handle) != 0 && errno != EINVAL && errno != ENOTSUP) fail(errno);
    int closing = ::close(handle);
    handle = -1;
    if (closing != 0) fail(errno);
    if (::rename(temporary.c_str(), fileName.c_str()) != 0) fail(errno);
}

}  // namespace corvale
