/*
 * Checks reading text files line by line and replacing whole files. ReadLines and FolderContent
 * turn a file and a folder into vectors, so that a test compares complete results, including files
 * that should not be there. The reader follows old text file rules, where a carriage return ends
 * the line and byte 0x1A ends the file. Failures arrive as EInOutError with the system's error
 * number.
 */
#include "platform/TextFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"

namespace corvale {
namespace {

using test::TempDir;

// ReadLine returns false once no line is left, so an empty line in the middle does not stop the
// loop.
std::vector<std::string> ReadLines(const std::string& path) {
    TTextFileReader reader(path);
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(line)) lines.push_back(line);
    reader.Close();
    return lines;
}

// Names with a leading dot are included, so a leftover temporary file would show up. The folder
// gives no fixed order, hence the sort.
std::vector<std::string> FolderContent(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TextFile, LineEndsAndEndOfFileMark) {
    const std::string longLine(4095, 'x');  // its CR is the last byte of the first read, its LF the first of the next
    // After a CR, everything up to the next LF is dropped, so "a\rdropped\nb\n" reads as a and b.
    // The mark 0x1A ends the file even within that dropped part, and at the start of a line it
    // adds no empty line. A last line counts without its LF, and a final LF opens no further line.
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\rdropped\nb\n", {"a", "b"}},
        {"a\r", {"a"}},
        {"\r\n\r\nc", {"", "", "c"}},
        {"a\x1A" "b\n", {"a"}},
        {"a\n\x1A" "b\n", {"a"}},
        {"a\rb\x1A" "c\nd", {"a"}},
        {"\x1A", {}},
        {"", {}},
        {longLine + "\r\nb", {longLine, "b"}},
        {std::string(10000, 'y') + "\n", {std::string(10000, 'y')}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 20));
        test::WriteFileText(dir / "t.txt", c.bytes);
        EXPECT_EQ(ReadLines(dir / "t.txt"), c.lines);
    }
}

TEST(TextFile, FailuresRaiseInOutErrors) {
    TempDir dir;
    try {
        TTextFileReader reader(dir / "missing.txt");
        FAIL() << "opened a missing file";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "Erreur E/S 2");
    }
    // Reading the process's own memory at address 0 fails with EIO.
    TTextFileReader memory("/proc/self/mem");
    std::string line;
    // Opening lies outside the try block because it has to succeed; the error belongs to the first
    // read.
    try {
        memory.ReadLine(line);
        FAIL() << "read address 0";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode(), EIO);
    }
}

TEST(TextFile, WriteFileReplacingCreatesAndReplacesWholeFiles) {
    TempDir dir;
    const std::string path = dir / "corvale.ini";
    WriteFileReplacing(path, "first\r\n");
    EXPECT_EQ(test::ReadFileBytes(path), (std::vector<uint8_t>{'f', 'i', 'r', 's', 't', '\r', '\n'}));

    // 0640 differs from the 0644 a new file gets under the common umask 022, so finding it again
    // shows that the mode was carried over.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    WriteFileReplacing(path, "2");
    EXPECT_EQ(test::ReadFileBytes(path), std::vector<uint8_t>{'2'});
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Empty text still replaces the file and leaves it with size 0.
    WriteFileReplacing(path, "");
    EXPECT_EQ(FileSizeOf(path), 0);
    EXPECT_EQ(FolderContent(dir.Path()), std::vector<std::string>{"corvale.ini"});

    // A relative name lands in the current folder.
    const std::string previous = GetCurrentDir();
    ASSERT_TRUE(SetCurrentDir(dir.Path()));
    WriteFileReplacing("relative.ini", "r");
    // The current folder is put back before the results are checked, so a failed check can't leave
    // it changed.
    ASSERT_TRUE(SetCurrentDir(previous));
    EXPECT_EQ(test::ReadFileBytes(dir / "relative.ini"), std::vector<uint8_t>{'r'});
    EXPECT_EQ(FolderContent(dir.Path()), (std::vector<std::string>{"corvale.ini", "relative.ini"}));
}

TEST(TextFile, WriteFileReplacingIntoAMissingFolderFails) {
    TempDir dir;
    try {
        WriteFileReplacing(dir / "none/corvale.ini", "x");
        FAIL() << "wrote into a missing folder";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode(), ENOENT);
    }
    // The failed write created neither the folder nor a temporary file.
    EXPECT_TRUE(FolderContent(dir.Path()).empty());
}

}  // namespace
}  // namespace corvale
