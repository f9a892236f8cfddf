// ZIP archives and their members in the queue, in entry loading and in the
// batch run, with archives made by zip (and Python's zipfile for names zip
// will not store) at test time.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <unistd.h>

#include "MainWindowFixture.h"
#include "app/UStrucZip.h"
#include "formats/ImageLimits.h"

namespace corvale::test {
namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string ReadText(const std::string& path) {
    const auto bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Every file below folder, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& folder) {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (!entry.is_directory()) files.insert(std::filesystem::relative(entry.path(), folder).string());
    return files;
}

class ArchiveEntries : public MainWindowTest {
protected:
    // Zips files of the scratch folder, in the order given, into archive.
    void Zip(const std::string& archive, const std::string& files) {
        ASSERT_EQ(test::Run("cd " + Quote(Dir.Path()) + " && zip -q -X -D " + Quote(archive) + " " + files), 0);
    }
    // Member names of an archive, in archive order, as Python's zipfile reads them.
    std::string ZipNames(const std::string& archive) {
        const std::string out = Dir / "names.txt";
        EXPECT_EQ(test::Run("/usr/bin/python3 -c 'import sys,zipfile; print(\" \".join(zipfile.ZipFile(sys.argv[1]).namelist()))' " +
                      Quote(archive) + " >" + Quote(out)),
                  0);
        std::string text = ReadText(out);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // An 8-bit grey TIFF page as a scanner writes it.
    void GreyTiff(const std::string& name, int width, int height) {
        ASSERT_EQ(test::Run("cd " + Quote(Dir.Path()) + " && mkdir -p \"$(dirname " + Quote(name) + ")\" && convert -size " +
                      std::to_string(width) + "x" + std::to_string(height) +
                      " gradient:white-black -colorspace Gray -depth 8 -compress none " + Quote(name)),
                  0);
    }
    // A window with measuring at queue time, queueing paths.
    TForm1& Measured(const std::vector<std::string>& paths) {
        TForm1& form = Create();
        form.CheckonLoad->SetChecked(false);
        Dispatch([&] { form.QueueArguments(paths); });
        return form;
    }
    std::string Size(const std::string& name) { return std::to_string(FileSizeOf(Dir / name)) + " bytes"; }
};

TEST_F(ArchiveEntries, QueueLoadingExpandsArchivesAndLooksUpMembers) {
    WritePages(2);  // p0.tif 16x8, p1.tif 17x8
    ASSERT_TRUE(CreateDir(Dir / "sub"));
    SavePng(*Chequered(TPixelFormat::Indexed8, 9, 9), Dir / "sub/s.tif");
    Zip("book.zip", "p1.tif p0.tif sub/s.tif");
    Zip("A.ZIP", "p0.tif");
    // An archive without members: the end record alone.
    WriteFileBytes(Dir / "empty.zip", {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    WriteFileText(Dir / "text.zip", "not an archive at all, just some text");
    const std::string book = Dir / "book.zip";

    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::vector<std::string> queue;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"members in archive order with their own sizes",
         {book},
         {book + "|p1.tif | " + Size("p1.tif") + " | 17x8", book + "|p0.tif | " + Size("p0.tif") + " | 16x8",
          book + "|sub/s.tif | " + Size("sub/s.tif") + " | 9x9"},
         {}},
        {"an empty archive adds nothing", {Dir / "empty.zip", Dir / "p0.tif"}, {Dir / "p0.tif | " + Size("p0.tif") + " | 16x8"}, {}},
        {"a member the archive lacks is skipped",
         {book + "|nope.tif", book + "|sub/s.tif", Dir / "empty.zip|p0.tif"},
         {book + "|sub/s.tif | " + Size("sub/s.tif") + " | 9x9"},
         {}},
        // Not an archive by its name, but by its content; its members keep
        // the name as it is.
        {"an upper-case extension is an archive by its content", {Dir / "A.ZIP"},
         {Dir / "A.ZIP|p0.tif | " + Size("p0.tif") + " | 16x8"}, {}},
        {"a relative archive path ends the loading",
         {Dir / "p0.tif", "book.zip", Dir / "p1.tif"},
         {Dir / "p0.tif | " + Size("p0.tif") + " | 16x8"},
         {"Full Path Required"}},
        {"a file that is not an archive ends the loading",
         {book + "|p0.tif", Dir / "text.zip", Dir / "p1.tif"},
         {book + "|p0.tif | " + Size("p0.tif") + " | 16x8"},
         {"Unhandled Archive Type"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Measured(c.paths);
        EXPECT_EQ(Queue(), c.queue);
        EXPECT_EQ(Host.Errors, c.errors);
        Host.Errors.clear();
        TearDown();
    }

    // Measuring left for later: a member gets its size and "?X?".
    TForm1& form = Create({book + "|p0.tif"});
    EXPECT_EQ(Queue(), (std::vector<std::string>{book + "|p0.tif | " + Size("p0.tif") + " | ?X?"}));
    // A folder holding an archive expands it too.
    ASSERT_TRUE(CreateDir(Dir / "shelf"));
    Zip("shelf/vol.zip", "p0.tif");
    form.QueueArguments({Dir / "shelf"});
    EXPECT_EQ(Column(form.ListBox1), (std::vector<std::string>{book + "|p0.tif", Dir / "shelf/vol.zip|p0.tif"}));
}

TEST_F(ArchiveEntries, AnArchiveInAFolderKeepsTheWayBackUpCut) {
    WritePages(2);
    ASSERT_TRUE(CreateDir(Dir / "f"));
    ASSERT_TRUE(CreateDir(Dir / "f/g"));
    ASSERT_EQ(symlink("..", (Dir / "f/g/up").c_str()), 0);
    Zip("f/z.zip", "p0.tif p1.tif");  // listed after g, so expanded before it
    Create({Dir / "f"});
    EXPECT_EQ(Column(Form1->ListBox1), (std::vector<std::string>{Dir / "f/z.zip|p0.tif", Dir / "f/z.zip|p1.tif"}));
}

TEST_F(ArchiveEntries, AMissingArchiveIsCreatedEmptyAndWrittenWhenARunCloses) {
    TForm1& form = Create({Dir / "book.zip"});
    EXPECT_EQ(form.QueueCount(), 0);
    EXPECT_TRUE(Host.Errors.empty());
    ASSERT_TRUE(FileExists(Dir / "book.zip"));
    EXPECT_EQ(FileSizeOf(Dir / "book.zip"), 0);
    form.Process->Click();
    EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Done"}));
    EXPECT_EQ(FileSizeOf(Dir / "book.zip"), 22);
    EXPECT_EQ(ZipNames(Dir / "book.zip"), "");
}

TEST_F(ArchiveEntries, MembersLoadFromTheirBytesWithOneOpeningPerArchive) {
    // PNG data loads from an archive exactly as from a file.
    SavePng(*Chequered(TPixelFormat::Indexed4, 21, 13), Dir / "page.png");
    SavePng(*BandedRgb(30, 20, 3000), Dir / "colour.png");
    Zip("book.zip", "page.png colour.png");
    Zip("other.zip", "page.png");
    const std::string book = Dir / "book.zip";
    TForm1& form = Create({book, Dir / "other.zip|page.png"});
    ASSERT_EQ(form.QueueCount(), 3);
    int openings = 0;
    form.SourceArchive->OnLoad = [&](TArcBaseBrowser&) { ++openings; };

    for (int i = 0; i < 2; ++i) {
        const std::string path = form.ListBox1.Line(i);
        SCOPED_TRACE(path);
        std::unique_ptr<TBitmap> fromArchive;
        ASSERT_TRUE(form.LoadQueueEntry(i, fromArchive));
        TBitmap fromFile;
        ASSERT_TRUE(LoadImageFromFile(Dir / MemberPart(path), fromFile));
        EXPECT_EQ(fromArchive->Format(), fromFile.Format());
        EXPECT_EQ(fromArchive->Width(), fromFile.Width());
        EXPECT_EQ(fromArchive->Height(), fromFile.Height());
        EXPECT_EQ(fromArchive->ColorTable(), fromFile.ColorTable());
        for (int y = 0; y < fromFile.Height(); ++y)
            ASSERT_TRUE(std::equal(fromFile.Row(y), fromFile.Row(y) + fromFile.Stride(), fromArchive->Row(y))) << y;
    }
    EXPECT_EQ(Column(form.ListBox3), (std::vector<std::string>{"21x13", "30x20", "?X?"}));
    // Queue loading left the other archive open: book.zip is opened once for
    // its two members, then other.zip once.
    EXPECT_EQ(openings, 1);
    std::unique_ptr<TBitmap> bitmap;
    EXPECT_TRUE(form.LoadQueueEntry(2, bitmap));
    EXPECT_EQ(openings, 2);
    EXPECT_TRUE(form.LoadQueueEntry(2, bitmap));
    EXPECT_EQ(openings, 2);
}

// A member whose declared size is beyond what the limit of decoded images
// allows for its compressed size is not extracted; the same bytes with a
// sound declared size load.
TEST_F(ArchiveEntries, AMemberDeclaringMoreThanAnImageMayTakeIsNotExtracted) {
    SavePng(*Chequered(TPixelFormat::Indexed4, 21, 13), Dir / "page.png");
    Zip("book.zip", "page.png");
    std::vector<uint8_t> zip = ReadFileBytes(Dir / "book.zip");
    auto Le32 = [&](size_t at) {
        return uint32_t(zip[at]) | uint32_t(zip[at + 1]) << 8 | uint32_t(zip[at + 2]) << 16 | uint32_t(zip[at + 3]) << 24;
    };
    // The uncompressed size of the central record (the last one, 22 bytes
    // before the end record).
    const size_t central = zip.size() - 22 - (46 + 8);
    ASSERT_EQ(Le32(central), 0x02014B50u);
    const uint32_t compressed = Le32(central + 20);
    const uint32_t declared = uint32_t(std::max<uint64_t>(MinDecodedLimit, uint64_t(compressed) * MaxExpansion)) + 1;
    for (int i = 0; i < 4; ++i) zip[central + 24 + size_t(i)] = uint8_t(declared >> (8 * i));
    WriteFileBytes(Dir / "liar.zip", zip);
    TForm1& form = Create({Dir / "book.zip|page.png", Dir / "liar.zip|page.png"});
    ASSERT_EQ(form.QueueCount(), 2);
    int extractions = 0;
    form.SourceArchive->OnConfirmProcessItem = [&](TArcBaseBrowser&, TArcArchiveItem*, TArcProcessType, bool&) {
        ++extractions;
    };
    std::unique_ptr<TBitmap> bitmap;
    EXPECT_TRUE(form.LoadQueueEntry(0, bitmap));
    EXPECT_EQ(extractions, 1);
    EXPECT_FALSE(form.LoadQueueEntry(1, bitmap));
    EXPECT_EQ(extractions, 1);
}

TEST_F(ArchiveEntries, DirectoryOutputGoesIntoAFolderNamedAfterTheArchive) {
    GreyTiff("p001.tif", 16, 16);
    GreyTiff("sub/deep/p002.tif", 10, 20);
    WriteFileText(Dir / "notes.txt", "no image");
    Zip("book.zip", "p001.tif sub/deep/p002.tif notes.txt");
    WriteFileText(Dir / "book.zip.bak", "");
    TForm1& form = Create({Dir / "book.zip"});
    form.Process->Click();
    EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Done"}));
    EXPECT_TRUE(Host.Errors.empty());
    // The created settings: 8-bit pages resized to height 1100, palette PNG.
    const TLoaded out = LoadedImage(Dir / "book/p001.tif.png");
    EXPECT_EQ(out.Width, 1100);
    EXPECT_EQ(out.Height, 1100);
    EXPECT_EQ(out.Format, TPixelFormat::Indexed8);
    EXPECT_EQ(LoadedImage(Dir / "book/sub/deep/p002.tif.png").Height, 1100);
    // What is not a page is carried beside the pages.
    EXPECT_EQ(FilesBelow(Dir / "book"),
              (std::set<std::string>{"notes.txt", "p001.tif.png", "sub/deep/p002.tif.png"}));
    EXPECT_EQ(ZipNames(Dir / "book.zip"), "p001.tif sub/deep/p002.tif notes.txt");  // sources kept
    // Carried, it has been dealt with like the pages: nothing stays queued.
    EXPECT_TRUE(form.ListBox1.Lines().empty());
    // Both components are closed before "Done".
    EXPECT_EQ(form.SourceArchive->FileName(), "");
    EXPECT_EQ(form.OutputArchive->FileName(), "");
}

TEST_F(ArchiveEntries, ArchiveOutputStoresMemberNamesWithTheirExtension) {
    GreyTiff("p001.tif", 16, 16);
    GreyTiff("sub/p001.tif", 10, 20);
    Zip("book.zip", "p001.tif sub/p001.tif");
    ASSERT_TRUE(CreateDir(Dir / "vol1"));
    ASSERT_TRUE(CreateDir(Dir / "vol2"));
    SavePng(*BandedRgb(40, 30, 3000), Dir / "vol1/p001.tif");
    SavePng(*Chequered(TPixelFormat::Indexed8, 40, 30), Dir / "vol1/p002.tif");
    SavePng(*BandedRgb(40, 30, 3000), Dir / "vol2/p001.tif");

    // Files named one by one: a folder would now hold its output archive too.
    auto run = [&] {
        TForm1& form = Create({Dir / "book.zip", Dir / "vol1/p002.tif", Dir / "vol1/p001.tif", Dir / "vol2/p001.tif"});
        Set({"Archiving=Zip1"});
        form.Process->Click();
        EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Done"}));
        EXPECT_TRUE(Host.Errors.empty());
        EXPECT_EQ(form.OutputArchive->FileName(), "");
        Host.Messages.clear();
        TearDown();
    };
    run();
    EXPECT_EQ(ZipNames(Dir / "book.converted.zip"), "p001.tif.png sub/p001.tif.png");
    EXPECT_EQ(ZipNames(Dir / "vol1/vol1.converted.zip"), "p002.tif.png p001.tif.jpg");
    EXPECT_EQ(ZipNames(Dir / "vol2/vol2.converted.zip"), "p001.tif.jpg");
    for (const char* archive : {"book.converted.zip", "vol1/vol1.converted.zip", "vol2/vol2.converted.zip"})
        EXPECT_EQ(test::Run("unzip -t -qq " + Quote(Dir / archive)), 0) << archive;
    // The target folder is made all the same and stays empty.
    EXPECT_TRUE(DirectoryExists(Dir / "book"));
    EXPECT_TRUE(FilesBelow(Dir / "book").empty());
    EXPECT_FALSE(FileExists(Dir / "vol1/p001.tif.jpg"));
    // The stored images are the converted ones.
    ASSERT_EQ(test::Run("cd " + Quote(Dir.Path()) + " && unzip -q book.converted.zip -d out"), 0);
    EXPECT_EQ(LoadedImage(Dir / "out/sub/p001.tif.png").Width, 550);
    EXPECT_EQ(LoadedImage(Dir / "out/sub/p001.tif.png").Format, TPixelFormat::Indexed8);

    // A second run finds every name taken: nothing changes and nothing is said.
    const auto before = ReadFileBytes(Dir / "book.converted.zip");
    const auto before1 = ReadFileBytes(Dir / "vol1/vol1.converted.zip");
    run();
    EXPECT_EQ(ReadFileBytes(Dir / "book.converted.zip"), before);
    EXPECT_EQ(ReadFileBytes(Dir / "vol1/vol1.converted.zip"), before1);
}

TEST_F(ArchiveEntries, ConvertedMembersLeaveTheirArchiveAfterTheRun) {
    WritePages(3);
    WriteFileText(Dir / "readme.txt", "not a page");
    Zip("book.zip", "p0.tif readme.txt p1.tif");
    Zip("second.zip", "p2.tif");
    TForm1& form = Create({Dir / "book.zip", Dir / "second.zip"});
    form.deleteSourceInZip->SetChecked(true);
    form.DeleteSourceInDir->SetChecked(true);  // concerns files only
    form.Process->Click();
    EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Done"}));
    EXPECT_EQ(ZipNames(Dir / "book.zip"), "readme.txt");
    EXPECT_EQ(FileSizeOf(Dir / "second.zip"), 22);
    EXPECT_EQ(test::Run("unzip -t -qq " + Quote(Dir / "book.zip")), 0);
    // The member that is no page is carried, and stays in its archive.
    EXPECT_EQ(FilesBelow(Dir / "book"), (std::set<std::string>{"p0.tif.png", "p1.tif.png", "readme.txt"}));
    EXPECT_TRUE(FileExists(Dir / "p0.tif"));
}

TEST_F(ArchiveEntries, AnEarlyEndLeavesTheArchivesOpenWithTheirChanges) {
    WritePages(2);
    Zip("a.zip", "p0.tif");
    Zip("b.zip", "p1.tif");
    WriteFileText(Dir / "b", "a file where the target folder should go");
    TForm1& form = Create({Dir / "a.zip", Dir / "b.zip"});
    Set({"Archiving=Zip1"});
    form.deleteSourceInZip->SetChecked(true);
    form.DelQueue->SetChecked(false);
    form.Process->Click();
    EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Failed to create target directory"}));
    EXPECT_EQ(form.QueueCount(), 2);
    EXPECT_EQ(form.ProgressBar1.Position(), 1);
    EXPECT_EQ(form.SourceArchive->FileName(), Dir / "b.zip");
    EXPECT_EQ(form.OutputArchive->FileName(), Dir / "a.converted.zip");
    // Moving on to b.zip committed the removal from a.zip.
    EXPECT_EQ(FileSizeOf(Dir / "a.zip"), 22);
    EXPECT_EQ(ZipNames(Dir / "a.converted.zip"), "p0.tif.png");

    // The next run goes on from there once the folder can be made.
    DeleteFile(Dir / "b");
    Host.Messages.clear();
    form.Process->Click();
    EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Done"}));
    EXPECT_EQ(ZipNames(Dir / "b.converted.zip"), "p1.tif.png");
    EXPECT_EQ(FileSizeOf(Dir / "b.zip"), 22);
}

TEST_F(ArchiveEntries, HostileMemberNamesStayInsideTheTargetFolder) {
    SavePng(*Chequered(TPixelFormat::Indexed8, 12, 10), Dir / "page.png");
    ASSERT_TRUE(CreateDir(Dir / "in"));
    WriteFileText(Dir / "in/make.py",
                  "import sys, zipfile\n"
                  "data = open(sys.argv[1], 'rb').read()\n"
                  "with zipfile.ZipFile(sys.argv[2], 'w') as z:\n"
                  "    for name in ['../evil.tif', '/abs.tif', 'a/../../b.tif', './c/./d.tif', '..']:\n"
                  "        i = zipfile.ZipInfo('x')\n"
                  "        i.filename = name\n"  // set after construction: zipfile would clean it
                  "        z.writestr(i, data)\n");
    ASSERT_EQ(test::Run("/usr/bin/python3 " + Quote(Dir / "in/make.py") + " " + Quote(Dir / "page.png") + " " +
                  Quote(Dir / "in/book.zip")),
              0);
    const std::set<std::string> before = FilesBelow(Dir.Path());
    TForm1& form = Create({Dir / "in/book.zip"});
    EXPECT_EQ(form.QueueCount(), 5);
    form.Process->Click();
    EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Done"}));
    std::set<std::string> written = FilesBelow(Dir.Path());
    for (const std::string& name : before) written.erase(name);
    EXPECT_EQ(written, (std::set<std::string>{"in/book/evil.tif.png", "in/book/abs.tif.png", "in/book/a/b.tif.png",
                                              "in/book/c/d.tif.png", "in/book/.png"}));

    // Archive output stores the same cleaned names.
    Create({Dir / "in/book.zip"});
    Set({"Archiving=Zip1"});
    Form1->Process->Click();
    EXPECT_EQ(ZipNames(Dir / "in/book.converted.zip"), "evil.tif.png abs.tif.png a/b.tif.png c/d.tif.png .png");
    EXPECT_TRUE(Host.Errors.empty());
}

}  // namespace
}  // namespace corvale::test
