#include "app/Names.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "app/EntrySource.h"

namespace corvale {
namespace {

TEST(OutputNames, FileAndArchiveNamesOfEarlierRuns) {
    struct Case {
        const char* name;
        bool output;
    };
    const Case cases[] = {
        {"p1.tif.jpg", true},       {"p1.TIFF.png", true},     {"scan.tga.jpg", true},
        {"a.b.Jpeg.png", true},     {"x.png.png", true},       {"fax.tif-01.jpg", true},
        {"fax.tif-12.png", true},   {"p1.tif", false},         {"p1.jpg", false},
        {"holiday.2019.jpg", false}, {"p1.tif.JPG", false},    {"fax.tif-.jpg", false},
        {"fax.tif-1a.jpg", false},  {".tif.jpg", false},       {"p1.gif.jpg", false},
        {"p1.tif.jpg.zip", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsOutputFileName(c.name), c.output) << c.name;

    EXPECT_TRUE(IsOutputArchiveName("vol1.converted.zip"));
    EXPECT_TRUE(IsOutputArchiveName("Book.converted.CBZ"));
    EXPECT_FALSE(IsOutputArchiveName("vol1.zip"));
    EXPECT_FALSE(IsOutputArchiveName("converted.zip"));
}

TEST(OutputNames, FolderBesideAnArchiveIsAnOutputOnlyWhenItHoldsOutputsOnly) {
    test::TempDir dir;
    namespace fs = std::filesystem;
    const auto touch = [](const std::string& path) { test::WriteFileBytes(path, {1}); };
    touch(dir / "vol1.zip");
    fs::create_directories(dir / "vol1/sub");
    touch(dir / "vol1/p1.tif.jpg");
    touch(dir / "vol1/sub/p2.png.png");
    touch(dir / "vol2.CBZ");
    fs::create_directories(dir / "vol2");  // an empty output folder
    touch(dir / "vol3.zip");              // the user's own pages, zipped beside them
    fs::create_directories(dir / "vol3/sub");
    touch(dir / "vol3/p1.tif.jpg");
    touch(dir / "vol3/sub/p2.tif");
    fs::create_directories(dir / "plain");  // no archive beside it
    touch(dir / "plain/p1.tif.jpg");

    EXPECT_TRUE(IsOutputOfEarlierRun(dir.Path(), "vol1", true));
    EXPECT_TRUE(IsOutputOfEarlierRun(dir.Path(), "vol2", true));
    EXPECT_FALSE(IsOutputOfEarlierRun(dir.Path(), "vol3", true));
    EXPECT_FALSE(IsOutputOfEarlierRun(dir.Path(), "plain", true));
    EXPECT_TRUE(IsOutputOfEarlierRun(dir.Path(), "vol1.converted.zip", false));
    EXPECT_TRUE(IsOutputOfEarlierRun(dir.Path(), "p1.tif.jpg", false));
    EXPECT_FALSE(IsOutputOfEarlierRun(dir.Path(), "vol1.zip", false));
}

TEST(OutputTarget, BooksAndArchivesKnownByContentGetOutputsNamedAfterThem) {
    struct Case {
        const char* path;
        const char* folderBase;     // directory output: the file before its extension
        const char* archive;        // archive output: the output archive
        const char* stored;         // and the stored name before its extension
    };
    const Case cases[] = {
        {"/s/book.zip|p.tif", "/s/book/p.tif", "/s/book.converted.zip", "p.tif"},
        {"/s/book.cbz|sub/p.jpg", "/s/book/sub/p.jpg", "/s/book.converted.cbz", "sub/p.jpg"},
        {"/s/BOOK.CBZ|ComicInfo.xml", "/s/BOOK/ComicInfo.xml", "/s/BOOK.converted.cbz", "ComicInfo.xml"},
        {"/s/vol.dat|p.tif", "/s/vol/p.tif", "/s/vol.converted.zip", "p.tif"},
        // A name without an extension cannot be its own folder.
        {"/s/scans|p.tif", "/s/scans.pages/p.tif", "/s/scans.converted.zip", "p.tif"},
        {"/s/v/p.tif", "/s/v/p.tif", "/s/v/v.converted.zip", "p.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(OutputTargetOf(c.path, false).Base, c.folderBase);
        EXPECT_EQ(OutputTargetOf(c.path, false).ArchivePath, "");
        const TOutputTarget archive = OutputTargetOf(c.path, true);
        EXPECT_EQ(archive.ArchivePath, c.archive);
        EXPECT_EQ(archive.StoredName, c.stored);
    }
}

TEST(OutputNames, WhatABookIsNotMadeOf) {
    for (const char* junk : {"Thumbs.db", "pages/thumbs.db", "THUMBS.DB", ".DS_Store", "pages/.DS_Store",
                             "__MACOSX/", "__MACOSX/pages/._p01.png", "a/__MACOSX/b.jpg"})
        EXPECT_TRUE(IsJunkMember(junk)) << junk;
    for (const char* member : {"ComicInfo.xml", "Thumbs.dbx", "my__MACOSX/p.jpg", "__MACOSX.txt", "pages/p01.jpg",
                               "DS_Store", ".ds_store.txt"})
        EXPECT_FALSE(IsJunkMember(member)) << member;
    // What a reader does not load under an image's name is a broken page.
    for (const char* name : {"/s/p.TIF", "/s/b.zip|p.jpeg", "p.png", "x.tga"}) EXPECT_TRUE(HasImageExtension(name)) << name;
    for (const char* name : {"/s/ComicInfo.xml", "/s/b.zip|README", "/s/my.tif/notes", "/s/p.gif"})
        EXPECT_FALSE(HasImageExtension(name)) << name;
}

// Every spelling of an archive's name is one archive to every rule: queue
// loading expands it, its members are read from it, it and its members are
// one piece of work (one shard), and the folder its members' outputs land in
// is known as an output when the folder is walked again.
TEST(Names, EverySpellingOfAnArchiveGetsTheSameAnswers) {
    test::TempDir dir;
    namespace fs = std::filesystem;
    test::WriteFileBytes(dir / "p.tif", {1, 2, 3});
    ASSERT_EQ(test::Run("cd '" + dir.Path() + "' && zip -q -X pages.zip p.tif"), 0);
    const std::vector<uint8_t> zip = test::ReadFileBytes(dir / "pages.zip");
    struct Case {
        const char* name;
        const char* folder;  // its members' output folder
    };
    const Case cases[] = {{"book.zip", "book"}, {"BOOK.ZIP", "BOOK"}, {"book.cbz", "book"},
                          {"BOOK.CBZ", "BOOK"}, {"book", "book.pages"}, {"book.dat", "book"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir / "c", archive = folder + "/" + c.name, member = archive + "|p.tif";
        fs::remove_all(folder);
        fs::create_directories(folder + "/" + c.folder);
        test::WriteFileBytes(archive, zip);
        test::WriteFileBytes(folder + "/" + c.folder + "/p.tif.png", {1});

        EXPECT_EQ(SourceKindOf(archive), TSourceKind::Archive);
        EXPECT_TRUE(IsArchiveToExpand(archive));
        EXPECT_EQ(SourceKindOf(member), TSourceKind::Member);
        EXPECT_EQ(SourceArchiveOf(archive), archive);
        EXPECT_EQ(SourceArchiveOf(member), archive);
        for (bool archiveOutput : {false, true})
            EXPECT_EQ(WorkGroupOf(archive, archiveOutput), WorkGroupOf(member, archiveOutput)) << archiveOutput;
        EXPECT_EQ(OutputTargetOf(member, false).MemberFolder, folder + "/" + c.folder);
        EXPECT_TRUE(IsOutputOfEarlierRun(folder, c.folder, true));
        const std::vector<TFolderEntry> listing = ListFolder(folder);
        EXPECT_TRUE(IsOutputOfEarlierRun(folder, c.folder, true, &listing));
    }
    // A file that is no archive, whatever it is called, is a file.
    test::WriteFileBytes(dir / "notzip.zap", {1, 2, 3});
    EXPECT_EQ(SourceKindOf(dir / "notzip.zap"), TSourceKind::File);
    EXPECT_EQ(SourceArchiveOf(dir / "notzip.zap"), "");
    fs::create_directories(dir / "notzip");
    EXPECT_FALSE(IsOutputOfEarlierRun(dir.Path(), "notzip", true));
}

}  // namespace
}  // namespace corvale
