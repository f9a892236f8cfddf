/*
 * Checks the file helpers against a real temporary folder: listing, splitting paths, creating,
 * renaming and deleting, sizes, temporary files, the current folder and files that replace
 * another. A test builds its files below a TempDir, calls the helper and then looks at the disk
 * again. Failures are compared by text, file name and errno together. Temporary names form a
 * shared register: CreateTempFile and TReplacingFile enter it, ForgetTemporaryFile takes a name
 * out and RemoveTemporaryFiles deletes what is left. The umask and the current folder belong to
 * the whole process, so the tests that change them put them back.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>

#include "TestSupport.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace corvale {
namespace {

TEST(Files, ListingHidesDotEntriesAndSortsByBytes) {
    test::TempDir dir;
    // Byte order puts 'B' (0x42) before 'a' (0x61) and the UTF-8 lead byte 0xC3 after the ASCII
    // letters, whatever the locale says.
    for (const char* name : {"b.tif", "a.tif", "B.tif", ".hidden", "\xc3\xa9t\xc3\xa9.tif"}) test::WriteFileText(dir / name, "x");
    ASSERT_TRUE(CreateDir(dir / "s"));
    ASSERT_TRUE(CreateDir(dir / ".git"));
    auto entries = ListFolder(dir.Path());
    std::vector<std::string> names;
    // The added '/' puts the folder flag into the compared text, so one comparison covers order,
    // names and kind. The folder "s" is sorted among the files, not ahead of them.
    for (auto& e : entries) names.push_back(e.Name + (e.IsFolder ? "/" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"B.tif", "a.tif", "b.tif", "s/", "\xc3\xa9t\xc3\xa9.tif"}));
    // A missing folder gives an empty list instead of an exception, so a caller can't tell it from
    // an empty folder by the result.
    EXPECT_TRUE(ListFolder(dir / "missing").empty());
}

TEST(Files, PathSplitIntoFolderNameAndExtension) {
    struct TCase {
        const char* Path;
        const char* Folder;
        const char* Name;
        const char* Extension;
    };
    // The extension runs from the last dot of the name part, dot included: "b.tar.gz" gives ".gz",
    // "name." gives "." and ".hidden" is its own extension. A trailing '/' leaves the name empty.
    const TCase cases[] = {
        {"/scans/p1.tif", "/scans", "p1.tif", ".tif"},
        {"p1.tif", ".", "p1.tif", ".tif"},     // a bare name lives in the current folder
        {"/p1.tif", "/", "p1.tif", ".tif"},    // the root keeps its '/'
        {"my.dir/file", "my.dir", "file", ""},  // a dot in a folder is no extension
        {"a/b.tar.gz", "a", "b.tar.gz", ".gz"},
        {"a/.hidden", "a", ".hidden", ".hidden"},
        {"a/name.", "a", "name.", "."},
        {"a/", "a", "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(FolderOfFile(c.Path), c.Folder);
        EXPECT_EQ(NameOfFile(c.Path), c.Name);
        EXPECT_EQ(ExtensionOfFile(c.Path), c.Extension);
    }
}

TEST(Files, ExistsCreateDeleteRename) {
    test::TempDir dir;
    const std::string f = dir / "f", d = dir / "d";
    EXPECT_FALSE(FileExists(f));
    test::WriteFileText(f, "abc");
    EXPECT_TRUE(FileExists(f));
    EXPECT_FALSE(DirectoryExists(f));
    EXPECT_TRUE(CreateDir(d));
    EXPECT_TRUE(DirectoryExists(d));
    EXPECT_FALSE(FileExists(d));
    EXPECT_FALSE(CreateDir(d));                 // exists already
    EXPECT_FALSE(CreateDir(dir / "x/y/z"));     // one level only
    // Renaming also moves: the target lies in another folder than the source.
    EXPECT_TRUE(RenameFile(f, d + "/g"));
    EXPECT_TRUE(FileExists(d + "/g"));
    EXPECT_TRUE(DeleteFile(d + "/g"));
    EXPECT_FALSE(DeleteFile(d + "/g"));
}

TEST(Files, SizeWithoutWriteAccess) {
    test::TempDir dir;
    const std::string f = dir / "ro.tif";
    test::WriteFileText(f, std::string(1234, 'x'));
    // With the write bits gone, a size taken by opening the file for writing would fail for an
    // ordinary user.
    ASSERT_EQ(chmod(f.c_str(), 0444), 0);
    EXPECT_EQ(FileSizeOf(f), 1234);
    try {
        FileSizeOf(dir / "gone.tif");
        FAIL();
    } catch (const EInOutError& e) {
        // ENOENT is 2 on Linux, which is the number in the message below.
        EXPECT_EQ(e.ErrorCode(), ENOENT);
        EXPECT_EQ(e.Message(), "Erreur E/S 2");
        EXPECT_EQ(e.FileName(), dir / "gone.tif");
        EXPECT_EQ(e.SystemError(), ENOENT);
    }
}

// Failures of a file name it and keep errno beside the runtime's text, which
// stays as it was.
TEST(Files, FileFailuresCarryTheFileAndErrno) {
    test::TempDir dir;
    const std::string missing = dir / "no/such.tif";
    struct Case {
        const char* what;
        std::function<void()> fail;
        std::string message;
    } cases[] = {
        {"size", [&] { FileSizeOf(missing); }, "Erreur E/S 2"},
        {"open", [&] { TFileStream s(missing, TFileMode::fmOpenRead); }, "Impossible d'ouvrir le fichier " + missing},
        {"create", [&] { TFileStream s(missing, TFileMode::fmCreate); }, "Impossible de créer le fichier " + missing},
        {"replace", [&] { TReplacingFile f(missing); }, "Erreur E/S 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.fail();
            ADD_FAILURE();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
            // Just the folder prefix is compared, so an error may name the target or another file
            // beside it.
            EXPECT_TRUE(e.FileName().starts_with(dir / "no/")) << e.FileName();
            EXPECT_EQ(e.SystemError(), ENOENT);
        }
    }
}

TEST(Files, UniqueTemporaryFiles) {
    test::TempDir dir;
    std::string a = CreateTempFile(dir.Path(), "VMS");
    std::string b = CreateTempFile(dir.Path(), "VMS");
    EXPECT_NE(a, b);
    EXPECT_TRUE(FileExists(a));
    // Searching backwards from position 0 can match at the start alone, so this is a "starts with"
    // test; the rest of the name is left open.
    EXPECT_EQ(a.rfind(dir / "VMS", 0), 0u);
    EXPECT_THROW(CreateTempFile(dir / "missing", "VMS"), EInOutError);
    // An empty folder name means the system's temporary folder. The file then lies outside the
    // TempDir and has to be deleted by hand below.
    std::string t = CreateTempFile("", "cv");
    EXPECT_EQ(t.rfind(IncludeTrailingSlash(TempFolder()) + "cv", 0), 0u);
    DeleteFile(t);
}

// What a process ended by a second interrupt removes: the temporary files
// still being written, never a file already renamed into place or one handed
// back as no longer temporary.
TEST(Files, TemporaryFilesAliveAreRemovedOnRequest) {
    test::TempDir dir;
    const std::string alive = CreateTempFile(dir.Path(), "VMS");
    const std::string forgotten = CreateTempFile(dir.Path(), "VMS");
    ForgetTemporaryFile(forgotten);
    std::string pending;
    {
        // The block destroys the committed file before the removal is requested, so its name must
        // have left the register by then.
        TReplacingFile committed(dir / "done.png");
        committed.Stream().Write("x", 1);
        committed.Commit(TSyncMode::Nothing);
    }
    // Held by pointer so that it can be destroyed after RemoveTemporaryFiles has deleted its file.
    auto open = std::make_unique<TReplacingFile>(dir / "open.png");
    // The temporary name has a part that isn't known beforehand, so it is looked up by its prefix:
    // a dot, the target's name and another dot.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        if (e.path().filename().string().starts_with(".open.png.")) pending = e.path().string();
    // With an empty path the later check that the file is gone would prove nothing.
    ASSERT_FALSE(pending.empty());

    RemoveTemporaryFiles();

    EXPECT_FALSE(FileExists(alive));
    EXPECT_FALSE(FileExists(pending));
    EXPECT_TRUE(FileExists(forgotten));
    EXPECT_TRUE(FileExists(dir / "done.png"));
    open.reset();  // its temporary file is gone already; the destructor copes
    EXPECT_FALSE(FileExists(dir / "open.png"));
}

TEST(Files, CurrentFolder) {
    test::TempDir dir;
    const std::string before = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(dir.Path()));
    // The temporary path may lead through a symbolic link, while the system reports the resolved
    // folder; both sides are resolved before they are compared.
    EXPECT_EQ(std::filesystem::canonical(GetCurrentDir()), std::filesystem::canonical(dir.Path()));
    ASSERT_TRUE(SetCurrentDir(before));
    EXPECT_EQ(GetCurrentDir(), before);
}

// A replacing file takes the name only when committed, with the permission
// bits of the file it replaces or, for a new name, those of any new file.
TEST(Files, ReplacingFileKeepsTheOldFileUntilItCommits) {
    test::TempDir dir;
    // A fixed mask makes the mode of a new file predictable: 0666 without 027 is 0640. It would
    // also cut 0604 to 0600, so the "old.txt" case shows that the earlier mode is restored in
    // full.
    const mode_t previousMask = ::umask(027);
    struct Case {
        const char* name;
        int oldMode;  // -1: no earlier file
        bool commit;
        TSyncMode sync;
        const char* content;  // afterwards
        mode_t mode;
    };
    const Case cases[] = {
        {"new.txt", -1, true, TSyncMode::Nothing, "new", 0640},
        {"old.txt", 0604, true, TSyncMode::FileAndFolder, "new", 0604},
        {"kept.txt", 0644, false, TSyncMode::File, "old", 0644},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        if (c.oldMode >= 0) {
            test::WriteFileText(path, "old");
            ASSERT_EQ(::chmod(path.c_str(), mode_t(c.oldMode)), 0);
        }
        {
            // The inner block ends the object's life before the result is read. Without a commit,
            // its destructor has to drop the new content and leave "old" in place.
            TReplacingFile file(path);
            file.Stream().WriteBuffer("new", 3);
            if (c.oldMode >= 0) {
                EXPECT_EQ(test::ReadFileBytes(path), std::vector<uint8_t>({'o', 'l', 'd'}));
            }
            if (c.commit) file.Commit(c.sync);
        }
        const auto bytes = test::ReadFileBytes(path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.content);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask removes the file type bits from st_mode and keeps the permission, set-id and
        // sticky bits.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
    ::umask(previousMask);
    // No temporary file is left behind.
    EXPECT_EQ(ListFolder(dir.Path()).size(), 3u);
    // ListFolder hides names with a leading dot, and the temporary files have one, so the folder
    // is walked directly here.
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

}  // namespace
}  // namespace corvale
