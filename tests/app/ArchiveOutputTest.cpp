// Archive output over many pages, and what a run that ends early leaves on
// disk: every converted image that reached the output, and every source
// whose output did not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <sstream>

#include "MainWindowFixture.h"
#include "app/UStrucZip.h"

namespace corvale::test {
namespace {

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// One fixed time stamp for every member, so archives written at different
// moments can be compared byte for byte.
uint32_t FixedStamp() { return 0x5A2B6000u; }

// An Rgb24 raster of 256 colours scattered at random: its palette PNG does
// not compress.
std::unique_ptr<TBitmap> Noise(int width, int height) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetFormat(TPixelFormat::Rgb24);
    bitmap->SetSize(width, height);
    uint32_t seed = 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const uint8_t c = uint8_t(seed >> 24);
            for (int k = 0; k < 3; ++k) bitmap->Row(y)[3 * x + k] = uint8_t(c * (k + 1));
        }
    return bitmap;
}

class ArchiveOutput : public MainWindowTest {
protected:
    // n tiny 8-bit pages in the scratch folder, zipped into book.zip; the
    // pages are left beside it.
    void Book(int n) {
        WritePages(n, 8, 4);
        ASSERT_EQ(test::Run("cd " + Quote(Dir.Path()) + " && zip -q -X -D book.zip p*.tif"), 0);
    }
    // The member names of an archive in archive order, as Python's zipfile
    // reads them.
    std::vector<std::string> Names(const std::string& archive) {
        const std::string out = Dir / "names.txt";
        EXPECT_EQ(test::Run("/usr/bin/python3 -c 'import sys,zipfile; print(\"\\n\".join(zipfile.ZipFile(sys.argv[1]).namelist()))' " +
                      Quote(archive) + " >" + Quote(out)),
                  0);
        std::vector<std::string> names;
        const auto bytes = ReadFileBytes(out);
        std::istringstream in(std::string(bytes.begin(), bytes.end()));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) names.push_back(line);
        return names;
    }
    // A window that converts without resizing (the pages stay tiny).
    TForm1& Window(const std::vector<std::string>& args, std::initializer_list<const char*> settings) {
        TForm1& form = Create(args);
        Set({"MFixed=MNoResize", "CFixed=CNoResize"});
        Set(settings);
        return form;
    }
    // Names of the queue's entries as stored in the output archive.
    static std::vector<std::string> StoredNames(const std::vector<std::string>& queue, size_t count) {
        std::vector<std::string> names;
        for (size_t i = 0; i < count; ++i)
            names.push_back((IsMemberPath(queue[i]) ? MemberPart(queue[i]) : NamePart(queue[i])) + ".png");
        return names;
    }
};

TEST_F(ArchiveOutput, ThreeHundredPagesGiveTheBytesOfOneCommitPerMember) {
    Book(300);
    // Folder output gives the converted images the archive must hold.
    TForm1& folder = Window({Dir / "book.zip"}, {});
    const std::vector<std::string> queue = Column(folder.ListBox1);
    ASSERT_EQ(queue.size(), 300u);
    folder.Process->Click();
    ASSERT_EQ(Host.Messages, (std::vector<std::string>{"Done"}));
    TearDown();
    TArcZipKit each;  // commits on every store, as the component does by itself
    each.Clock = FixedStamp;
    each.SetFileName(Dir / "each.zip");
    for (const std::string& path : queue) {
        TMemoryStream s;
        s.LoadFromFile(Dir / ("book/" + MemberPart(path) + ".png"));
        each.StoreMember(MemberPart(path) + ".png", s);
    }
    each.CloseCurrentArchive();

    Host.Messages.clear();
    TForm1& form = Window({Dir / "book.zip"}, {"Archiving=Zip1"});
    form.OutputArchive->Clock = FixedStamp;
    int commits = 0;
    form.OutputArchive->OnSave = [&](TArcBaseBrowser&) { ++commits; };
    form.Process->Click();
    EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Done"}));
    EXPECT_TRUE(Host.Errors.empty());
    const std::string archive = Dir / "book.converted.zip";
    EXPECT_EQ(ReadFileBytes(archive), ReadFileBytes(Dir / "each.zip"));
    // Written each time its pending members reach its size: about log2(300)
    // times, not 300 times.
    EXPECT_GE(commits, 5);
    EXPECT_LE(commits, 12);
    EXPECT_EQ(test::Run("unzip -t -qq " + Quote(archive)), 0);
    EXPECT_EQ(test::Run("7z t -bd " + Quote(archive) + " >/dev/null"), 0);
}

// A run that ends at entry 150 of 300: the output archive holds entries 1 to
// 149, and the sources of exactly those go.
TEST_F(ArchiveOutput, AnEarlyEndKeepsWhatWasConvertedAndTheRestOfTheSources) {
    struct Case {
        const char* name;
        bool members;  // book.zip's members, else the pages as files of a folder
        std::function<void(const std::vector<std::string>& queue)> fail;  // at the 150th entry
        std::vector<std::string> messages;
        bool raises;  // the error box names the 150th entry
    };
    const Case cases[] = {
        {"a target folder that cannot be created", true,
         [&](const std::vector<std::string>&) {
             ASSERT_TRUE(std::filesystem::remove(Dir / "book"));
             WriteFileText(Dir / "book", "in the way");
         },
         {"Failed to create target directory"}, false},
        {"an image that raises while it loads", false,
         [&](const std::vector<std::string>& queue) { ASSERT_TRUE(DeleteFile(queue[149])); },
         {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        std::vector<std::string> args;
        if (c.members) {
            Book(300);
            args = {Dir / "book.zip"};
            output = Dir / "book.converted.zip";
        } else {
            ASSERT_TRUE(CreateDir(Dir / "vol"));
            for (const std::string& page : WritePages(300, 8, 4))
                ASSERT_TRUE(RenameFile(page, Dir / ("vol/" + NamePart(page))));
            args = {Dir / "vol"};
            output = Dir / "vol/vol.converted.zip";
        }
        TForm1& form = Window(args, {"Archiving=Zip1", "deleteSourceInZip.Checked=-1", "DeleteSourceInDir.Checked=-1"});
        const std::vector<std::string> queue = Column(form.ListBox1);
        ASSERT_EQ(queue.size(), 300u);
        const int first = Host.ProcessMessagesCalls;
        Host.OnProcessMessages = [&](int call) {
            if (call - first == 149) c.fail(queue);
        };
        Dispatch([&] { form.Process->Click(); });
        EXPECT_EQ(Host.Messages, c.messages);
        EXPECT_EQ(Host.Errors, c.raises ? std::vector<std::string>{"Impossible d'ouvrir le fichier " + queue[149]}
                                        : std::vector<std::string>{});
        EXPECT_EQ(form.QueueCount(), 151);

        EXPECT_EQ(Names(output), StoredNames(queue, 149));
        EXPECT_EQ(test::Run("unzip -t -qq " + Quote(output)), 0);
        // Whatever is still pending is written as the command line does
        // before it exits; the sources left are those of entries 150 on.
        form.CommitArchives();
        std::vector<std::string> left;
        for (size_t i = 150; i < queue.size(); ++i) left.push_back(queue[i]);
        if (c.members) {
            std::vector<std::string> members;
            for (const std::string& name : Names(Dir / "book.zip")) members.push_back(Dir / "book.zip|" + name);
            left.insert(left.begin(), queue[149]);
            EXPECT_EQ(members, left);
        } else {
            std::vector<std::string> files;
            for (const TFolderEntry& entry : ListFolder(Dir / "vol"))
                if (entry.Name.ends_with(".tif")) files.push_back(Dir / ("vol/" + entry.Name));
            std::sort(left.begin(), left.end());  // listed in byte order
            EXPECT_EQ(files, left);
        }
        Host.Messages.clear();
        Host.Errors.clear();
        Host.OnProcessMessages = nullptr;
        TearDown();
        std::filesystem::remove_all(Dir / "vol");
        std::filesystem::remove_all(Dir / "book");
    }
}

// The output archive cannot be written from the 150th entry on (a full disk):
// the run ends with the error, the archive on disk is the last complete one,
// and no member whose output it lacks leaves the source archive.
TEST_F(ArchiveOutput, AFailedCommitKeepsTheSourcesOfWhatItHeld) {
    Book(300);
    TForm1& form = Window({Dir / "book.zip"}, {"Archiving=Zip1", "deleteSourceInZip.Checked=-1"});
    const std::vector<std::string> queue = Column(form.ListBox1);
    const std::string output = Dir / "book.converted.zip";
    std::unique_ptr<TFileSizeLimit> full;
    Host.OnProcessMessages = [&](int call) {
        if (call == 149) full = std::make_unique<TFileSizeLimit>(rlim_t(FileSizeOf(output)));
    };
    Dispatch([&] { form.Process->Click(); });
    full.reset();
    EXPECT_EQ(Host.Errors, (std::vector<std::string>{"Invalid Stream"}));
    EXPECT_TRUE(Host.Messages.empty());
    const std::vector<std::string> written = Names(output);
    EXPECT_EQ(test::Run("unzip -t -qq " + Quote(output)), 0);
    ASSERT_GT(written.size(), 0u);  // its last commit before the disk filled
    ASSERT_LT(written.size(), 150u);
    EXPECT_EQ(written, StoredNames(queue, written.size()));

    // The removals the source archive holds are those of the members written.
    form.SourceArchive->CommitChanges();
    std::vector<std::string> left;
    for (size_t i = written.size(); i < queue.size(); ++i) left.push_back(MemberPart(queue[i]));
    EXPECT_EQ(Names(Dir / "book.zip"), left);
    for (const TFolderEntry& entry : ListFolder(Dir.Path())) EXPECT_FALSE(entry.Name.starts_with(".")) << entry.Name;
}

// An output image written halfway (a full disk) replaces nothing and deletes
// no source, next to its source or in a member's target folder.
TEST_F(ArchiveOutput, AnOutputWrittenHalfwayKeepsTheEarlierOneAndTheSource) {
    for (const bool member : {false, true}) {
        SCOPED_TRACE(member ? "member" : "file");
        SavePng(*Noise(300, 200), Dir / "p.tif");
        std::string source = Dir / "p.tif", output = Dir / "p.tif.png", folder = Dir.Path();
        if (member) {
            ASSERT_EQ(test::Run("cd " + Quote(Dir.Path()) + " && zip -q -X book.zip p.tif"), 0);
            ASSERT_TRUE(CreateDir(Dir / "book"));
            source = Dir / "book.zip|p.tif";
            output = Dir / "book/p.tif.png";
            folder = Dir / "book";
        }
        WriteFileText(output, "an older output");
        TForm1& form = Window({source}, {"deleteSourceInZip.Checked=-1", "DeleteSourceInDir.Checked=-1"});
        {
            TFileSizeLimit full(1000);
            Dispatch([&] { form.Process->Click(); });
        }
        EXPECT_EQ(Host.Errors, (std::vector<std::string>{Format("Erreur E/S %d", EFBIG)}));
        const auto kept = ReadFileBytes(output);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "an older output");
        for (const TFolderEntry& entry : ListFolder(folder)) EXPECT_FALSE(entry.Name.starts_with(".")) << entry.Name;
        form.CommitArchives();
        if (member)
            EXPECT_EQ(Names(Dir / "book.zip"), (std::vector<std::string>{"p.tif"}));
        else
            EXPECT_TRUE(FileExists(source));

        // With room on the disk the same run replaces the output, then the source goes.
        Host.Errors.clear();
        form.Process->Click();
        EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Done"}));
        EXPECT_EQ(LoadedImage(output).Width, 300);
        if (member)
            EXPECT_TRUE(Names(Dir / "book.zip").empty());
        else
            EXPECT_FALSE(FileExists(source));
        Host.Messages.clear();
        TearDown();
    }
}

}  // namespace
}  // namespace corvale::test
