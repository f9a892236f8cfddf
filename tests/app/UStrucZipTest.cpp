/*
 * Tables for the functions that take paths apart, both plain ones and those of the form
 * archive|member. No file is created here, so the answers rest on spelling alone. An empty text
 * stands for a part the path does not have.
 */
#include "app/UStrucZip.h"

#include <gtest/gtest.h>

namespace corvale {
namespace {

// A path and the parts expected of it; an empty archive means that the path could not be split.
struct MemberCase {
    const char* path;
    const char* archive;
    const char* member;
};

TEST(UStrucZip, ArchiveAndMemberParts) {
    // The first '|' after the archive's name splits the path and later ones belong to the member:
    // "/a.zip|b.zip|c.tif" gives "/a.zip" and "b.zip|c.tif". "x|y" has neither a known extension
    // nor a full path, so both parts are empty.
    const MemberCase cases[] = {
        {"/scans/book.zip|page001.tif", "/scans/book.zip", "page001.tif"},
        // The extension keeps its case: BOOK.zip would be another file.
        {"/scans/BOOK.ZIP|p.tif", "/scans/BOOK.ZIP", "p.tif"},
        {"/scans/Book.ZiP|p.tif", "/scans/Book.ZiP", "p.tif"},
        {"/my.scans/vol.2.zip|p.tif", "/my.scans/vol.2.zip", "p.tif"},
        {"/a.zip|b.zip|c.tif", "/a.zip", "b.zip|c.tif"},
        {"/scans/book.zip|sub/p.tif", "/scans/book.zip", "sub/p.tif"},
        {"/scans/book.zip|", "/scans/book.zip", ""},
        // A book keeps its name as it is; an archive known by its content
        // alone ends at the first '|' of a full path.
        {"/scans/book.cbz|p.jpg", "/scans/book.cbz", "p.jpg"},
        {"/scans/BOOK.CBZ|sub/p.jpg", "/scans/BOOK.CBZ", "sub/p.jpg"},
        {"/a.cbz|b.zip|c.tif", "/a.cbz", "b.zip|c.tif"},
        {"/a.zip.cbz|c.tif", "/a.zip.cbz", "c.tif"},
        {"/scans/scans|p.tif", "/scans/scans", "p.tif"},
        {"/scans/vol.dat|p|q", "/scans/vol.dat", "p|q"},
        {"x|y", "", ""},
        {"/a.zip", "", ""},
        {".zip|m", ".zip", "m"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ArchivePart(c.path), c.archive);
        EXPECT_EQ(MemberPart(c.path), c.member);
    }
}

// Any '|' is enough here. "x|y" counts as a member path although ArchivePart finds no archive in
// it, so a true answer does not promise one.
TEST(UStrucZip, IsMemberPath) {
    EXPECT_TRUE(IsMemberPath("x|y"));
    EXPECT_TRUE(IsMemberPath("|"));
    EXPECT_TRUE(IsMemberPath("/scans/book.zip|p.tif"));
    EXPECT_FALSE(IsMemberPath("/scans/book.zip"));
    EXPECT_FALSE(IsMemberPath(""));
}

struct PathCase {
    const char* path;
    const char* extension;
    const char* folder;
    const char* name;
};

TEST(UStrucZip, ExtensionFolderAndName) {
    // The extension is whatever follows the last dot of the whole path, even across a slash:
    // "/my.dir/file" gives "dir/file". Without a slash FolderPart returns the full text and
    // NamePart nothing.
    const PathCase cases[] = {
        {"/my.dir/file", "dir/file", "/my.dir", "file"},
        {"name.", "", "name.", ""},
        {"name", "", "name", ""},
        {"/scans/book", "", "/scans", "book"},
        {"book", "", "book", ""},
        {"/book", "", "", "book"},
        {"/scans/p.tif", "tif", "/scans", "p.tif"},
        {"/scans/p.tar.gz", "gz", "/scans", "p.tar.gz"},
        {"/scans/", "", "/scans", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ExtensionPart(c.path), c.extension);
        EXPECT_EQ(FolderPart(c.path), c.folder);
        EXPECT_EQ(NamePart(c.path), c.name);
    }
}

TEST(UStrucZip, ArchiveStem) {
    // Only a dot inside the last name counts, and not one that starts it, so "/my.dir/scans" and
    // "/a/.hidden" stay whole.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/book.zip", "/a/book"}, {"/a/BOOK.CBZ", "/a/BOOK"}, {"/a/vol.2.cbz", "/a/vol.2"},
        {"/a/scans.dat", "/a/scans"}, {"/a/scans", "/a/scans"},  {"/my.dir/scans", "/my.dir/scans"},
        {"/a/.hidden", "/a/.hidden"},
    };
    for (const auto& [archive, stem] : cases) EXPECT_EQ(ArchiveStem(archive), stem) << archive;
}

TEST(UStrucZip, IsArchivePath) {
    EXPECT_TRUE(IsArchivePath("/a/book.zip"));
    EXPECT_TRUE(IsArchivePath("book.zip"));
    // .cbz is recognised in any case, .zip only in lower case, and either must end the path.
    for (const char* s : {"/a/book.cbz", "/a/book.CBZ", "/a/book.Cbz"}) EXPECT_TRUE(IsArchivePath(s)) << s;
    for (const char* s : {"/a/book.ZIP", "/a/book.Zip", "/a/book", "/a/book.zi", "/a/book.z", "/a/book.",
                          "/a/book.zip|m.tif", "/a/book.zip.tif", "/a/book.cbz|m.tif", "/a/book.cb"})
        EXPECT_FALSE(IsArchivePath(s)) << s;
}

}  // namespace
}  // namespace corvale
