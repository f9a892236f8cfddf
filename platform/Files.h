// Files and folders as the program sees them on this system: '/' separates
// folders, hidden entries (names beginning with '.') are never listed, and
// listings come in ascending byte order so that results are reproducible.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvale {

struct TFolderEntry {
    std::string Name;  // the entry's name, without its folder
    bool IsFolder = false;
};

bool FileExists(const std::string& path);       // an existing entry that is not a folder
bool DirectoryExists(const std::string& path);  // an existing folder
// The visible entries of a folder in ascending byte order of their names;
// an empty list when the folder cannot be read.
std::vector<TFolderEntry> ListFolder(const std::string& folder);
// The same, with the system's error number when the folder cannot be read
// (0 when it was).
std::vector<TFolderEntry> ListFolder(const std::string& folder, int& error);
// Creates one folder level; false when it cannot (parent missing, exists...).
bool CreateDir(const std::string& path);
// Creates a folder and every missing folder above it; true when it exists
// afterwards.
bool ForceDirectories(const std::string& path);
bool DeleteFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
// The folder for temporary files: $TMPDIR when set and a folder, else /tmp.
std::string TempFolder();
// Creates a new empty file with a unique name beginning with prefix in
// folder (TempFolder() when empty) and returns its path; raises EInOutError.
// The file is remembered as a temporary file of ours until it is forgotten
// (see RemoveTemporaryFiles).
std::string CreateTempFile(const std::string& folder, const std::string& prefix);
// Remembers path as CreateTempFile remembers its files: a file this process
// created and has not yet made whole, such as an archive not written yet.
void RememberTemporaryFile(const std::string& path);
// The temporary file path is no longer ours to remove: it was renamed into
// place, made whole or deleted.
void ForgetTemporaryFile(const std::string& path);
// Deletes every temporary file created and not yet forgotten. Safe to call
// from a signal handler, so a process ended at once by a signal leaves none
// of its half-written files behind. Only the first 64 temporary files alive
// at one time are remembered, more than a run ever holds.
void RemoveTemporaryFiles();
std::string GetCurrentDir();
bool SetCurrentDir(const std::string& path);
// A file's size in bytes, read without asking for write access; raises
// EInOutError with errno when the file cannot be opened or measured.
int64_t FileSizeOf(const std::string& path);
// Free bytes on the file system holding path; -1 when unknown.
int64_t DiskFree(const std::string& path);
class TFileStream;

// How far a replaced file is made durable before Commit returns.
enum class TSyncMode {
    Nothing,        // the rename alone: a crash of the program leaves old or new, whole
    File,           // the new content is on disk before it takes the name
    FileAndFolder,  // and the rename is on disk too: safe to delete what it replaces
};

// A new version of a file, written to a hidden temporary file in the same
// folder and renamed over the file only when complete, so that a failure
// (full disk, read-only folder) leaves the previous file untouched. The
// temporary file is removed unless Commit succeeds.
class TReplacingFile {
public:
    // Creates the temporary file; raises EInOutError with errno.
    explicit TReplacingFile(const std::string& fileName);
    ~TReplacingFile();
    TReplacingFile(const TReplacingFile&) = delete;
    TReplacingFile& operator=(const TReplacingFile&) = delete;

    TFileStream& Stream() { return *FStream; }
    // Gives the new file the old one's permission bits, syncs as asked and
    // renames it over the file; raises EInOutError with errno.
    void Commit(TSyncMode sync = TSyncMode::File);

private:
    std::string FFileName;
    std::string FTemporary;
    std::unique_ptr<TFileStream> FStream;
    bool FCommitted = false;
};

// Syncs a folder's entries (a rename or a new file in it) to disk; raises
// EInOutError with errno.
void SyncFolder(const std::string& folder);

// Joins a folder and a name with one '/'.
std::string IncludeTrailingSlash(const std::string& folder);

// A file path split as system calls need it. The folder holding the file:
// "." for a bare name, "/" for a name in the root.
std::string FolderOfFile(const std::string& path);
// The name after the last '/'; the path itself when it has none.
std::string NameOfFile(const std::string& path);
// The name's extension from its last '.' on; empty when the name has no '.'.
std::string ExtensionOfFile(const std::string& path);

}  // namespace corvale
