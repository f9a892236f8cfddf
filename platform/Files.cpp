/*
 * Wraps the POSIX file calls and replaces files by way of temporary ones. Simple operations answer
 * with a bool or an empty result, while those whose reason matters throw EInOutError with the
 * errno of the failed call. Temporary files share the table gTempSlots: CreateTempFile enters a
 * file, TReplacingFile fills it, and Commit renames it over the target and then forgets it.
 * Without a Commit the destructor deletes the file, and RemoveTemporaryFiles does so when a signal
 * ends the process.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace corvale {

bool FileExists(const std::string& path) {
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder and a dangling link as nothing.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<TFolderEntry> ListFolder(const std::string& folder) {
    int error = 0;
    return ListFolder(folder, error);
}

std::vector<TFolderEntry> ListFolder(const std::string& folder, int& error) {
    std::vector<TFolderEntry> entries;
    // An empty name lists the current folder; prefix then stays empty too, and the entries resolve
    // relative to it.
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    error = dir ? 0 : errno;
    if (!dir) return entries;
    const std::string prefix = IncludeTrailingSlash(folder);
    while (dirent* e = ::readdir(dir)) {
        // This also drops "." and "..".
        if (e->d_name[0] == '.') continue;
        TFolderEntry entry;
        entry.Name = e->d_name;
        // The type from readdir spares a stat for most entries. Links, and file systems that don't
        // report a type, need the real lookup.
        if (e->d_type == DT_DIR) {
            entry.IsFolder = true;
        } else if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            entry.IsFolder = DirectoryExists(prefix + entry.Name);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    // readdir gives no order of its own. Comparing bytes puts "B" before "a", whatever the locale.
    std::sort(entries.begin(), entries.end(),
              [](const TFolderEntry& a, const TFolderEntry& b) { return a.Name < b.Name; });
    return entries;
}

bool CreateDir(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool ForceDirectories(const std::string& path) {
    if (path.empty() || DirectoryExists(path)) return !path.empty();
    const size_t slash = path.find_last_of('/');
    // Parents come first: "a/b/c" makes "a", then "a/b", then itself. The test slash > 0 ends the
    // recursion for names directly under the root.
    if (slash != std::string::npos && slash > 0 && !ForceDirectories(path.substr(0, slash))) return false;
    // Another process may make it in between.
    return CreateDir(path) || DirectoryExists(path);
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

// An existing file at the new name is replaced; a move to another file system fails.
bool RenameFile(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

std::string TempFolder() {
    const char* env = std::getenv("TMPDIR");
    if (env && *env && DirectoryExists(env)) return env;
    return "/tmp";
}

namespace {

// The temporary files alive, in fixed slots a signal handler can walk
// without allocating or locking: a slot is Free, Busy while a thread fills or
// clears it, or Alive with a path the handler may delete.
enum : int { SlotFree, SlotBusy, SlotAlive };
// State guards Path: only the thread that moved a slot to SlotBusy may write its path, and readers
// look at the path only when they have seen SlotAlive.
struct TTempSlot {
    std::atomic<int> State{SlotFree};
    char Path[PATH_MAX];
};
TTempSlot gTempSlots[64];


}  // namespace

void RememberTemporaryFile(const std::string& path) {
    // A path that doesn't fit with its terminating zero is left unremembered, without an error.
    if (path.size() >= PATH_MAX) return;
    for (TTempSlot& slot : gTempSlots) {
        int expected = SlotFree;
        // The exchange claims the slot for one thread; a slot taken meanwhile fails it and the
        // loop moves on.
        if (slot.State.compare_exchange_strong(expected, SlotBusy)) {
            std::memcpy(slot.Path, path.c_str(), path.size() + 1);
            // Stored only after the whole path is copied, so a handler interrupting the copy skips
            // the slot.
            slot.State.store(SlotAlive);
            return;
        }
    }
}

std::string CreateTempFile(const std::string& folder, const std::string& prefix) {
    // mkstemp needs the six X at the very end and overwrites them in place, so path then holds the
    // real name.
    std::string path = IncludeTrailingSlash(folder.empty() ? TempFolder() : folder) + prefix + "XXXXXX";
    // No signal between the file's creation and its registration, or a
    // handler that removes our temporary files would miss this one.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    int fd = ::mkstemp(path.data());
    // Saved at once, since the calls that follow may change errno.
    const int err = errno;
    if (fd >= 0) RememberTemporaryFile(path);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd < 0) throw EInOutError(err, path);
    ::close(fd);
    return path;
}

// A path that isn't in the table is ignored, so Commit and the destructor can both call this for
// one file.
void ForgetTemporaryFile(const std::string& path) {
    for (TTempSlot& slot : gTempSlots) {
        if (slot.State.load() != SlotAlive || path != slot.Path) continue;
        int expected = SlotAlive;
        if (slot.State.compare_exchange_strong(expected, SlotBusy)) {
            slot.Path[0] = '\0';
            slot.State.store(SlotFree);
            return;
        }
    }
}

// Uses just atomic loads and unlink, which a signal handler may call. Slots stay alive, and a
// second pass merely fails to unlink what is gone.
void RemoveTemporaryFiles() {
    for (TTempSlot& slot : gTempSlots)
        if (slot.State.load() == SlotAlive) ::unlink(slot.Path);
}

std::string GetCurrentDir() {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return std::string();
    return buf;
}

bool SetCurrentDir(const std::string& path) { return ::chdir(path.c_str()) == 0; }

int64_t FileSizeOf(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EInOutError(errno, path);
    struct stat st;
    int rc = ::fstat(fd, &st);
    // close may overwrite errno, so it is kept from fstat.
    int err = errno;
    ::close(fd);
    if (rc != 0) throw EInOutError(err, path);
    return static_cast<int64_t>(st.st_size);
}

int64_t DiskFree(const std::string& path) {
    struct statvfs vfs;
    if (::statvfs(path.c_str(), &vfs) != 0) return -1;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize, so space
    // reserved for root is left out.
    return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

std::string IncludeTrailingSlash(const std::string& folder) {
    // An empty folder stays empty; adding the slash would turn the current folder into the root.
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + '/';
}

std::string FolderOfFile(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOfFile(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtensionOfFile(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension, while
    // "a.tar.gz" has ".gz".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    return path.substr(dot);
}

// ---- TReplacingFile -----------------------------------------------------------

TReplacingFile::TReplacingFile(const std::string& fileName) : FFileName(fileName) {
    // A hidden name, so folder listings never offer the half-written file.
    const std::string name = NameOfFile(fileName);
    // It has to be in the target's folder because rename can't cross file systems. ReplacedFileOf
    // in Failure.cpp relies on this exact name pattern.
    FTemporary = CreateTempFile(FolderOfFile(fileName), "." + name + ".");
    try {
        FStream = std::make_unique<TFileStream>(FTemporary, TFileMode::fmOpenWrite);
    } catch (...) {
        // The exception may not stem from a system call, and error 0 would read as no error. The
        // destructor doesn't run for a constructor that throws, so the cleanup is done here.
        const int err = errno ? errno : EIO;
        ::unlink(FTemporary.c_str());
        ForgetTemporaryFile(FTemporary);
        throw EInOutError(err, FTemporary);
    }
}

TReplacingFile::~TReplacingFile() {
    // The stream is closed before its file is deleted, and the slot is released last so that a
    // signal in between still finds the file.
    FStream.reset();
    if (!FCommitted) ::unlink(FTemporary.c_str());
    ForgetTemporaryFile(FTemporary);
}

namespace {

// File systems that cannot sync (EINVAL) have nothing to wait for.
bool Synced(int rc) { return rc == 0 || errno == EINVAL || errno == ENOTSUP; }

// The process's file creation mask, read without changing it (umask() can
// only be read by setting it, which would race with files created meanwhile).
mode_t CurrentUmask() {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return mode_t(mask);
    }
    // Without a readable Umask line the customary mask is assumed, giving new files 0666 & ~022 =
    // 0644.
    return 022;
}

}  // namespace

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw EInOutError(errno, folder);
    const bool synced = Synced(::fsync(fd));
    const int err = errno;
    ::close(fd);
    if (!synced) throw EInOutError(err, folder);
}

void TReplacingFile::Commit(TSyncMode sync) {
    // The old file's permission bits, or those a new file gets; the
    // temporary file was created private.
    struct stat previous;
    // Only the 07777 bits are carried over from the old file, not its owner or times.
    const mode_t mode = ::stat(FFileName.c_str(), &previous) == 0 ? previous.st_mode & 07777 : 0666 & ~CurrentUmask();
    // Set through the open handle before the rename, so the file never appears under its final
    // name with the temporary's private mode.
    if (::fchmod(FStream->Handle(), mode) != 0) throw EInOutError(errno, FFileName);
    // On disk before it replaces the old file.
    if (sync != TSyncMode::Nothing && !Synced(::fsync(FStream->Handle()))) throw EInOutError(errno, FFileName);
    FStream->Close();
    if (::rename(FTemporary.c_str(), FFileName.c_str()) != 0) throw EInOutError(errno, FFileName);
    // Set straight after the rename: if SyncFolder throws below, the new file is already in place
    // and only its durability is in doubt.
    FCommitted = true;
    ForgetTemporaryFile(FTemporary);
    if (sync == TSyncMode::FileAndFolder) SyncFolder(FolderOfFile(FFileName));
}

}  // namespace corvale
