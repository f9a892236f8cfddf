// Opening archives, finding their records, listing, looking up and
// extracting members.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "ZipTestSupport.h"
#include "archive/ArcArchiveKind.h"
#include "archive/ArcCodePage.h"
#include "archive/ArcZipKit.h"
#include "archive/ArcZipRecords.h"
#include "platform/Files.h"

namespace corvale {
namespace {

using test::ErrorOf;
using test::Extract;
using test::TempDir;

// The trailing slash is part of the prefix, so tests append an archive name such as "shrink.zip"
// directly.
const std::string kLegacy = std::string(CORVALE_FIXTURE_DIR) + "/zip-legacy/";

// Reads the names by index from 0 up to MemberCount() - 1, so the result keeps the kit's own
// member order. Tests compare that order as well as the names, so don't sort here.
std::vector<std::string> Names(TArcZipKit& kit) {
    std::vector<std::string> names;
    for (int i = 0; i < kit.MemberCount(); ++i) names.push_back(kit.MemberName(i));
    return names;
}

// Records every failure report of a component.
struct FailureLog {
    // Codes in the order they were reported. An empty vector after an extraction means that the
    // kit reported no failure.
    std::vector<int> Codes;
    // The handler captures this log by pointer, so the log must still exist whenever the kit
    // reports a failure. Assigning it replaces whatever failure handler the kit had before.
    void Attach(TArcZipKit& kit) {
        kit.OnProcessItemFailure = [this](TArcBaseBrowser&, TArcArchiveItem*, TArcProcessType, TArcErrorClass,
                                          int code) { Codes.push_back(code); };
    }
};

// Works in two halves: the defaults are read while no archive is open, then settings are changed
// before SetFileName and looked for in the archive object it creates. The new values differ from
// the defaults, for example 7 retries instead of 3, so a setting that was not carried over shows
// up.
TEST(ZipKit, PublishedDefaultsAndSettingsCopiedIntoTheArchive) {
    TArcZipKit kit;
    EXPECT_EQ(kit.FileName(), "");
    EXPECT_FALSE(kit.AutoSave);
    EXPECT_EQ(kit.BaseDirectory, "");
    EXPECT_EQ(kit.CompressionMethodToUse, TArcZipSupportedMethod::smBestMethod);
    EXPECT_EQ(kit.DeflationOption, TArcZipDeflationOption::doNormal);
    EXPECT_FALSE(kit.DOSMode);
    EXPECT_TRUE(kit.ExtractOptions.Empty());
    EXPECT_EQ(kit.StoreOptions, (TArcStoreOptions{TArcStoreOption::soStripDrive, TArcStoreOption::soRemoveDots}));
    EXPECT_EQ(kit.TempDirectory, "");
    EXPECT_EQ(kit.Password, "");
    EXPECT_EQ(kit.PasswordRetries, 3);
    EXPECT_EQ(kit.SpanningThreshold, 0);
    EXPECT_FALSE(kit.Logging);
    EXPECT_EQ(kit.LogFile, "");
    EXPECT_EQ(kit.MemberCount(), 0);
    // With no archive open a lookup answers -1, the same as for an unknown name, and does not
    // raise.
    EXPECT_EQ(kit.IndexOfMember("x"), -1);

    TempDir dir;
    kit.AutoSave = true;
    kit.CompressionMethodToUse = TArcZipSupportedMethod::smStored;
    kit.DeflationOption = TArcZipDeflationOption::doFast;
    kit.DOSMode = true;
    kit.StoreOptions = {TArcStoreOption::soStripPath};
    kit.TempDirectory = dir.Path();
    kit.BaseDirectory = "/base";
    kit.SpanningThreshold = 5;
    kit.Password = "secret";
    kit.PasswordRetries = 7;
    kit.ExtractOptions = {TArcExtractOption::eoCreateDirs};
    // This call has to come after the assignments above, since the checks below read the settings
    // from the archive it makes.
    kit.SetFileName(dir / "a.zip");
    // Archive() gives the general archive type, while the ZIP settings live in TArcZipArchive. The
    // cast yields null for no archive or for another kind, and the assertion then stops the test
    // before the pointer is used.
    auto* a = dynamic_cast<TArcZipArchive*>(kit.Archive());
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->AutoSave);
    EXPECT_EQ(a->CompressionMethodToUse, TArcZipSupportedMethod::smStored);
    EXPECT_EQ(a->DeflationOption, TArcZipDeflationOption::doFast);
    EXPECT_TRUE(a->DOSMode);
    EXPECT_EQ(a->StoreOptions, TArcStoreOptions{TArcStoreOption::soStripPath});
    EXPECT_EQ(a->TempDirectory, dir.Path());
    EXPECT_EQ(a->BaseDirectory, "/base");
    EXPECT_EQ(a->SpanningThreshold, 5);
    EXPECT_EQ(a->Password, "secret");
    EXPECT_EQ(a->PasswordRetries, 7);
    EXPECT_EQ(a->ExtractOptions, TArcExtractOptions{TArcExtractOption::eoCreateDirs});
    EXPECT_EQ(a->Status(), ArchiveState::Ready);
}

TEST(ZipKit, OpeningByFileName) {
    TempDir dir;
    int changes = 0;
    TArcZipKit kit;
    kit.OnChange = [&](TArcBaseBrowser&) { ++changes; };

    // An absent archive is created at once, empty.
    kit.SetFileName(dir / "new.zip");
    EXPECT_TRUE(FileExists(dir / "new.zip"));
    // Creation leaves a file of zero bytes. The end record is written when the archive is closed,
    // as the size check further down shows.
    EXPECT_EQ(FileSizeOf(dir / "new.zip"), 0);
    EXPECT_EQ(kit.MemberCount(), 0);
    EXPECT_EQ(kit.ArchiveType(), ArchiveKind::Zip);
    EXPECT_EQ(changes, 1);

    // An existing empty file opens as an archive without members.
    test::WriteFileText(dir / "empty.zip", "");
    // Naming another file closes the archive that is open. That close takes new.zip from 0 to 22
    // bytes, the length of an end record without a comment.
    kit.SetFileName(dir / "empty.zip");
    EXPECT_EQ(kit.MemberCount(), 0);
    EXPECT_NE(kit.Archive(), nullptr);
    // Closing the first one committed it: an archive of its end record alone.
    EXPECT_EQ(FileSizeOf(dir / "new.zip"), 22);

    // A text file named .zip is no archive; the component is left without one.
    test::WriteFileText(dir / "text.zip", "this is not an archive\n");
    EXPECT_EQ(ErrorOf([&] { kit.SetFileName(dir / "text.zip"); }), "Unhandled Archive Type");
    EXPECT_EQ(kit.Archive(), nullptr);
    // The refused name stays in FileName, so a filled FileName does not prove that an archive is
    // open. Archive() being null is the sign to test for.
    EXPECT_EQ(kit.FileName(), dir / "text.zip");
    EXPECT_EQ(kit.MemberCount(), 0);
    EXPECT_EQ(kit.IndexOfMember("x"), -1);
    TMemoryStream s;
    // Queries such as MemberCount and IndexOfMember answer with 0 or -1 when there is no archive,
    // but extracting, removing and storing raise. The text speaks of a blank FileName even though
    // the refused name is still set here.
    EXPECT_EQ(ErrorOf([&] { kit.ExtractMember("x", &s); }), "Archive does not exist - FileName is blank");
    EXPECT_EQ(ErrorOf([&] { kit.RemoveMember("x"); }), "Archive does not exist - FileName is blank");
    EXPECT_EQ(ErrorOf([&] { kit.StoreMember("x", s); }), "Archive does not exist - FileName is blank");
    // A refused file must keep its content byte for byte, including after the failed operations
    // above.
    EXPECT_EQ(test::ReadFileBytes(dir / "text.zip"), test::TextBytes("this is not an archive\n"));

    // Other extensions, and relative paths.
    EXPECT_EQ(ErrorOf([&] { kit.SetFileName(dir / "absent.txt"); }), "Unhandled Archive Type");
    // The kind is decided before anything is created, so a refused extension leaves no file
    // behind, unlike the absent new.zip above.
    EXPECT_FALSE(FileExists(dir / "absent.txt"));
    EXPECT_EQ(ErrorOf([&] { kit.SetFileName("relative.zip"); }), "Full Path Required");
    EXPECT_FALSE(FileExists("relative.zip"));
    // ErrorOf compares texts, so the call is repeated by hand to reach the numeric code. That it
    // raises at all is already checked by the ErrorOf line above.
    try {
        kit.SetFileName("relative.zip");
    } catch (const EArcException& e) {
        EXPECT_EQ(e.ErrorCode(), ArcErrFullPathRequired);
    }

    // "" closes; a second close does nothing.
    kit.SetFileName(dir / "new.zip");
    kit.CloseCurrentArchive();
    EXPECT_EQ(kit.FileName(), "");
    EXPECT_EQ(kit.Archive(), nullptr);
    // Taken after the first close, so the test fixes just that the second close raises no further
    // change event, whatever number the first one raised.
    int before = changes;
    kit.CloseCurrentArchive();
    EXPECT_EQ(changes, before);
}

// Pins the numeric codes together with their texts. Callers can depend on either, so changing a
// number or a wording breaks this table.
TEST(ZipKit, ErrorCodesAndTexts) {
    struct Case {
        int Code;
        std::string Text;
    } cases[] = {
        {1, "Cannot extract file - newer version required"},
        {2, "Cannot extract file - unsupported compression method"},
        {3, "Cannot extract file - no extraction support provided"},
        {4, "Cannot extract file - invalid password"},
        {7, "Cannot insert file - duplicates stored name"},
        {9, "Process aborted by user"},
        {21, "Invalid Stream"},
        {23, "Failed CRC Check"},
        {25, "File not found"},
        {27, "Archive does not exist - FileName is blank"},
        {28, "Invalid file - not a PKZip file"},
        {35, "Unhandled Archive Type"},
    };
    // Each text is checked through the lookup function and through an exception built from the
    // code, so the two routes cannot drift apart.
    for (const Case& c : cases) {
        EXPECT_EQ(ArcErrorText(c.Code), c.Text) << c.Code;
        EXPECT_EQ(EArcException(c.Code).Message(), c.Text);
    }
    // These exception classes carry their own code when built without arguments: 1 and 27 match
    // the rows above for a newer version and for an absent archive.
    EXPECT_EQ(EArcZipVersion().ErrorCode(), 1);
    EXPECT_EQ(EArcNoArchive().ErrorCode(), 27);
    EXPECT_EQ(EArcZipSpanOverwrite().Message(), "Cannot update an existing spanned disk set");
}

// Lays out files whose name and content agree or disagree, then compares the detected kinds in one
// table. Names starting with "absent" are not created, so for them the extension alone decides.
TEST(ZipKit, DetectArchiveKindByExtensionAndContent) {
    TempDir dir;
    ASSERT_EQ(test::Run("cd " + dir.Path() + " && echo hi > f.txt && zip -q real.zip f.txt"), 0);
    auto zipBytes = test::ReadFileBytes(dir / "real.zip");
    // The extension is written in capitals to show that its case is ignored; book.CBZ does the
    // same for the comic book extension.
    test::WriteFileBytes(dir / "REAL.ZIP", zipBytes);
    test::WriteFileText(dir / "text.zip", "hello");
    test::WriteFileText(dir / "empty.zip", "");
    // The bytes 50 4B 07 08 are the marker at the start of a split archive. They turn a .zip name
    // from Zip into SpannedZip even though no end record follows.
    std::vector<uint8_t> spanned = {0x50, 0x4B, 0x07, 0x08, 1, 2, 3};
    test::WriteFileBytes(dir / "span.zip", spanned);
    // The same gzip header goes into a.gz and a.tgz, so the extension has to tell a plain gzip
    // file from a compressed tar.
    std::vector<uint8_t> gz = {0x1F, 0x8B, 8, 0, 0, 0};
    test::WriteFileBytes(dir / "a.gz", gz);
    test::WriteFileBytes(dir / "a.tgz", gz);
    test::WriteFileText(dir / "a.cab", "MSCF....");
    // A four-byte program stub in front of a real ZIP. The offsets in its records still count from
    // the ZIP's own start, four bytes short of their place in this file, and the kind must be
    // found all the same.
    std::vector<uint8_t> sfx = {'M', 'Z', 0, 0};
    sfx.insert(sfx.end(), zipBytes.begin(), zipBytes.end());
    test::WriteFileBytes(dir / "a.exe", sfx);
    test::WriteFileBytes(dir / "zip.dat", zipBytes);
    test::WriteFileBytes(dir / "book.CBZ", zipBytes);
    test::WriteFileBytes(dir / "nameless", zipBytes);
    test::WriteFileText(dir / "text.cbz", "hello");
    // A local header signature at the front is not enough to make a ZIP of a file with an unknown
    // extension, because there is no end record.
    test::WriteFileText(dir / "PK.dat", "PK\x03\x04 but no end record");

    struct Case {
        std::string Name;
        ArchiveKind Kind;
    } cases[] = {
        {"real.zip", ArchiveKind::Zip},       {"REAL.ZIP", ArchiveKind::Zip},
        {"text.zip", ArchiveKind::Unrecognized}, {"empty.zip", ArchiveKind::Zip},
        {"absent.zip", ArchiveKind::Zip},     {"span.zip", ArchiveKind::SpannedZip},
        {"a.gz", ArchiveKind::Gzip},          {"a.tgz", ArchiveKind::GzippedTar},
        {"absent.tgz", ArchiveKind::GzippedTar}, {"absent.tar", ArchiveKind::Tar},
        {"a.cab", ArchiveKind::Cabinet},      {"a.exe", ArchiveKind::SelfExtractingZip},
        {"absent", ArchiveKind::Unrecognized},
        // A comic book is a ZIP; a name of no archive kind is probed by content.
        {"book.CBZ", ArchiveKind::Zip},       {"absent.cbz", ArchiveKind::Zip},
        {"text.cbz", ArchiveKind::Unrecognized}, {"zip.dat", ArchiveKind::Zip},
        {"nameless", ArchiveKind::Zip},       {"PK.dat", ArchiveKind::Unrecognized},
        {"a.cab", ArchiveKind::Cabinet},
    };
    for (const Case& c : cases) EXPECT_EQ(DetectArchiveKind(dir / c.Name), c.Kind) << c.Name;
    // The extension is taken after the last folder separator only.
    ASSERT_TRUE(CreateDir(dir / "d.zip"));
    // The path contains ".zip" in the folder part, while the file itself has no extension and does
    // not exist. A search for the last dot in the whole path would wrongly give Zip.
    EXPECT_EQ(DetectArchiveKind(dir / "d.zip/file"), ArchiveKind::Unrecognized);
}

// An archive of one stored member "a" with the given comment and trailing
// bytes, and the position of its end record.
std::vector<uint8_t> TinyArchive(const std::string& comment, const std::vector<uint8_t>& trailing, size_t& endAt) {
    TMemoryStream s;
    TArcZipLocalFileHeader local;
    local.VersionNeededToExtract = 10;
    local.CRC32 = 0xE8B7BE43;  // CRC-32 of "a"
    // Both sizes are 1 because the member is stored. The method field is not set here or in the
    // central header, so these rely on its default meaning stored.
    local.CompressedSize = local.UncompressedSize = 1;
    local.FileName = "a";
    local.SaveToStream(s);
    s.WriteBuffer("a", 1);
    TArcZipDirectoryFileHeader central;
    central.VersionMadeBy = 20;
    central.VersionNeededToExtract = 10;
    central.CRC32 = local.CRC32;
    central.CompressedSize = central.UncompressedSize = 1;
    central.FileName = "a";
    // The positions are taken from the stream while writing, so the order of the saves matters.
    // The local header takes 30 + 1 bytes and the data 1, which puts the directory at 32; its one
    // entry takes 46 + 1 bytes, so the end record starts at 79.
    int64_t directory = s.Position();
    central.SaveToStream(s);
    TArcZipDirectoryFileFooter footer;
    footer.EntriesOnDisk = footer.TotalEntries = 1;
    footer.DirectoryOffset = uint32_t(directory);
    footer.DirectorySize = uint32_t(s.Position() - directory);
    // The comment belongs to the end record and is counted in its length field. The trailing bytes
    // written afterwards are counted nowhere, so a reader has to step over them to find the
    // record.
    footer.ZipfileComment = comment;
    endAt = size_t(s.Position());
    footer.SaveToStream(s);
    // An empty vector may hand out a null data pointer, so the write is skipped when there is
    // nothing to append.
    if (!trailing.empty()) s.WriteBuffer(trailing.data(), int64_t(trailing.size()));
    return s.Bytes();
}

TEST(ZipRecords, FindEndRecordWithCommentsAndTrailingBytes) {
    // A false record in the comment whose comment length does not fit.
    std::string fake = std::string("PK\x05\x06", 4) + std::string(16, '\0') + "\xFF\x7F" + "tail";
    // The false record in fake ends with the length bytes FF 7F, which read as 32767, while just
    // "tail" and the trailing bytes follow. The search must pass it over and go on to the real
    // record in front of it.
    struct Case {
        std::string Comment;
        size_t Trailing;
    } cases[] = {
        {"", 0},          {std::string(100, 'c'), 0}, {"", 1},          {"", 489},
        {"", 490},        {"", 491},                  {"", 511},        {"", 512},
        {"", 1533},       {"", 1535},                 {"", 3600},       {std::string(65535, 'x'), 70000},
        {fake, 0},        {fake, 300},
    };
    // The trailing sizes are chosen around block edges: a 22-byte record plus 490 bytes is exactly
    // 512 from the end, with 489 and 491 on either side. In the longest case the record starts 22
    // + 65535 + 70000 = 135557 bytes before the end, so the search must not stop at the greatest
    // comment length.
    for (const Case& c : cases) {
        size_t endAt = 0;
        auto bytes = TinyArchive(c.Comment, std::vector<uint8_t>(c.Trailing, 0x20), endAt);
        TMemoryStream s;
        test::FillStream(s, bytes);
        // Starts from an arbitrary position to show that the search does not depend on it. On
        // success the stream is left at the start of the record, ready for reading it.
        s.SetPosition(3);
        EXPECT_EQ(FindEndRecord(s), int64_t(endAt)) << c.Comment.size() << " " << c.Trailing;
        EXPECT_EQ(s.Position(), int64_t(endAt));
    }
    // No record: shorter than a record, or a signature whose comment length
    // runs past the end; the position is restored.
    for (auto bytes : {test::TextBytes("PK\x05\x06"), test::TextBytes(std::string("PK\x05\x06", 4) + std::string(17, '\0')),
                       test::TextBytes(std::string("PK\x05\x06", 4) + std::string(16, '\0') + "\x01" + std::string(1, '\0'))}) {
        // The inputs are 4, 21 and 22 bytes long. The last has room for a full record, but its
        // length field says 1 and no comment byte follows, so it must be refused too.
        TMemoryStream s;
        test::FillStream(s, bytes);
        s.SetPosition(2);
        EXPECT_EQ(FindEndRecord(s), -1);
        EXPECT_EQ(s.Position(), 2);
    }
}

// An index outside the member list fails with the runtime's list-index text,
// spelled as the list controls spell it.
TEST(ZipKit, MemberIndexOutsideTheListRaisesTheListIndexText) {
    TempDir dir;
    TArcZipKit kit;
    kit.SetFileName(dir / "empty.zip");
    // The new archive has no members, so 0 is already one past the end; -1 tests the lower bound.
    for (int index : {-1, 0}) {
        try {
            kit.MemberName(index);
            ADD_FAILURE() << "no failure for index " << index;
        } catch (const Exception& e) {
            // The index is printed as a signed decimal, so -1 gives a text ending in "(-1)". The
            // wording is compared literally and must not be translated.
            EXPECT_EQ(e.Message(), "Indice de liste hors limites (" + std::to_string(index) + ")");
        }
    }
}

TEST(ZipKit, CommentAndTrailingBytesOpenThroughTheComponent) {
    TempDir dir;
    // TinyArchive needs somewhere to report the end record's position; this test does not look at
    // it.
    size_t endAt;
    struct Case {
        std::string Comment;
        size_t Trailing;
    } cases[] = {{std::string(100, 'c'), 0}, {"", 700}, {std::string("PK\x05\x06\x01\x02", 6) + std::string(80, '-'), 0}};
    // The third comment begins with an end record signature. Read as a record, its length field
    // would fall on two dashes, 0x2D2D or 11565, with 64 bytes left in the comment, so it cannot
    // be taken for the real one.
    for (const Case& c : cases) {
        test::WriteFileBytes(dir / "c.zip", TinyArchive(c.Comment, std::vector<uint8_t>(c.Trailing, 0), endAt));
        // The kit lives for one pass, so c.zip is closed again before the next pass overwrites it.
        TArcZipKit kit;
        kit.SetFileName(dir / "c.zip");
        ASSERT_EQ(kit.MemberCount(), 1);
        EXPECT_EQ(Extract(kit, "a"), test::TextBytes("a"));
        // The comment must come back whole, and the 700 zero bytes of the second case must not be
        // taken for one.
        EXPECT_EQ(static_cast<TArcZipArchive*>(kit.Archive())->EndRecord().ZipfileComment, c.Comment);
    }
}

TEST(ZipNames, HashAndEquality) {
    struct Case {
        std::string Name;
        int Bucket;  // from an independent implementation of the ELF hash
    } cases[] = {{"p001.png", 777}, {"P001.PNG", 777}, {"scans/p001.png", 470},
                 {"a", 65},         {"ABC", 406},      {"very/long/member/name/page0001.tif", 847}};
    // Letters count as capitals, so "a" hashes as 'A', 65. For "ABC" the steps are 65 * 16 + 66 =
    // 1106 and 1106 * 16 + 67 = 17763, and the remainder after division by 1021 is 406. Names
    // equal under SameName must land in the same bucket, or lookups would miss them.
    for (const Case& c : cases) EXPECT_EQ(NameHash(c.Name), c.Bucket) << c.Name;
    EXPECT_TRUE(SameName("Page1.TIF", "pAGE1.tif"));
    // Slash and backslash are different characters here. A caller holding a path with backslashes
    // must convert it before looking a member up.
    EXPECT_FALSE(SameName("sub/page1.tif", "sub\\page1.tif"));
    EXPECT_FALSE(SameName("\xc3\xa9", "\xc3\x89"));  // é and É differ: ASCII letters only
    EXPECT_FALSE(SameName("a", "a "));
}

TEST(ZipNames, CodePages) {
    // Our CP437 table against Python's codec.
    TempDir dir;
    // Holds each byte value once, including zero, so the whole table is compared in one go. The
    // string keeps its length despite the zero byte.
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    test::WriteFileText(dir / "cp437.bin", all);
    test::WriteFileText(dir / "ours.txt", OemToUtf8(all));
    ASSERT_EQ(test::RunPython(dir, "import sys\n"
                                   "a = open(sys.argv[1], 'rb').read().decode('cp437')\n"
                                   "b = open(sys.argv[2], 'rb').read().decode('utf-8')\n"
                                   "sys.exit(0 if a == b else 1)\n",
                              dir / "cp437.bin " + dir / "ours.txt"),
              0);

    struct Case {
        std::string Name;
        std::string Stored;
        bool Utf8;
    } cases[] = {
        {"p001.png", "p001.png", false},
        {"caf\xc3\xa9.png", "caf\x82.png", false},                // é has a CP437 form
        {"\xe2\x82\xac.png", "\xe2\x82\xac.png", true},          // € has none
        {"bad\xff.png", "bad\xff.png", true},                     // not UTF-8: kept as given
    };
    for (const Case& c : cases) {
        // StoredNameBytes returns the bytes to store and reports through this argument whether
        // they need the UTF-8 flag. The two belong together: the bytes cannot be read back
        // properly without the flag.
        bool utf8 = false;
        EXPECT_EQ(StoredNameBytes(c.Name, utf8), c.Stored) << c.Name;
        EXPECT_EQ(utf8, c.Utf8) << c.Name;
        // The way back must give the original name. This holds for the invalid "bad\xff.png" as
        // well, whose bytes pass through unchanged in both directions.
        EXPECT_EQ(PresentedName(c.Stored, c.Utf8 ? ZipFlagUtf8 : 0), c.Name);
    }
}

// Builds archives with Python's zipfile whose names are given as raw bytes
// and flag bit 11 chosen per member.
TEST(ZipKit, NamesPresentedLookedUpAndListedInDirectoryOrder) {
    TempDir dir;
    // Local headers in one order, the central directory in the reverse one;
    // one CP437 name (0x82 is é), one UTF-8 name, two names differing in case.
    const std::string script = R"(import sys, zipfile, struct
entries = [(b'PAGE1.TIF', 0, b'one'), (b'caf\x82.png', 0, b'two'), ('ü€.png'.encode(), 0x800, b'three'),
           (b'sub/page1.tif', 0, b'four'), (b'dup.txt', 0, b'old'), (b'DUP.TXT', 0, b'new')]
out = bytearray(); central = []
for name, flag, data in entries:
    crc = zipfile.crc32(data)
    off = len(out)
    out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, flag, 0, 0, 0x21, crc, len(data), len(data), len(name), 0) + name + data
    central.append(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 10, flag, 0, 0, 0x21, crc, len(data), len(data), len(name), 0, 0, 0, 0, 0, off) + name)
start = len(out)
for c in reversed(central): out += c
out += struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(out) - start, start, 0)
open(sys.argv[1], 'wb').write(out)
)";
    ASSERT_EQ(test::RunPython(dir, script, dir / "n.zip"), 0);
    TArcZipKit kit;
    kit.SetFileName(dir / "n.zip");
    // The central directory sets the order, not the position of the data: the script writes the
    // members from PAGE1.TIF on and their directory entries in reverse.
    EXPECT_EQ(Names(kit), (std::vector<std::string>{"DUP.TXT", "dup.txt", "sub/page1.tif", "\xc3\xbc\xe2\x82\xac.png",
                                                     "caf\xc3\xa9.png", "PAGE1.TIF"}));
    // The whole stored name is compared without regard to ASCII case. The entry "sub/page1.tif" at
    // index 2 comes earlier but does not match, because its folder part counts.
    EXPECT_EQ(kit.IndexOfMember("page1.tif"), 5);
    EXPECT_EQ(kit.IndexOfMember("SUB/PAGE1.TIF"), 2);
    EXPECT_EQ(kit.IndexOfMember("sub\\page1.tif"), -1);
    EXPECT_EQ(kit.IndexOfMember(" page1.tif"), -1);
    EXPECT_EQ(kit.IndexOfMember("caf\xc3\xa9.png"), 4);
    EXPECT_EQ(kit.IndexOfMember("caf\x82.png"), -1);  // the stored bytes are not the name
    EXPECT_EQ(kit.IndexOfMember("dup.txt"), 1);        // the one appended later
    EXPECT_EQ(Extract(kit, "caf\xc3\xa9.png"), test::TextBytes("two"));
    EXPECT_EQ(Extract(kit, "\xc3\xbc\xe2\x82\xac.png"), test::TextBytes("three"));
    EXPECT_EQ(Extract(kit, "page1.tif"), test::TextBytes("one"));
    EXPECT_EQ(kit.MemberSize(3), 5);
    // Asking for an unknown name in an open archive writes nothing and raises nothing, so a caller
    // who must know whether the member exists has to ask IndexOfMember first.
    EXPECT_TRUE(Extract(kit, "absent").empty());
}

TEST(ZipKit, LegacyFixturesExtractToTheirContent) {
    const auto first = test::ReadFileBytes(kLegacy + "first.txt");
    const auto longRepeat = test::ReadFileBytes(kLegacy + "longrepeat.bin");
    // The sizes are checked first, since an unreadable or shortened fixture would otherwise
    // surface later as a misleading decoding failure.
    ASSERT_EQ(first.size(), 1092u);
    ASSERT_EQ(longRepeat.size(), 108000u);
    TArcZipKit kit;
    struct Case {
        std::string Archive, Member;
        // Points into the vectors above to avoid copying them for each row, so these must outlive
        // the table.
        const std::vector<uint8_t>* Expected;
    } cases[] = {
        {"shrink.zip", "FIRST.TXT", &first},   {"reduce.zip", "first.txt", &first},
        {"implode.zip", "first.txt", &first},  {"d64.zip", "first.txt", &first},
        {"d64.zip", "longrepeat.bin", &longRepeat},
    };
    for (const Case& c : cases) {
        // One kit serves all the archives; each new name closes the archive before it.
        kit.SetFileName(kLegacy + c.Archive);
        FailureLog log;
        log.Attach(kit);
        EXPECT_EQ(Extract(kit, c.Member), *c.Expected) << c.Archive << " " << c.Member;
        EXPECT_TRUE(log.Codes.empty()) << c.Archive;
    }
    // The two 2048-byte members are equal; the CRC-32 check passing is the
    // proof of their content.
    std::vector<uint8_t> implode, reduce;
    // The names decay to plain character pointers, which gives both tuples the same type as a
    // braced list in a loop requires.
    for (auto [archive, member, out] : {std::tuple{"example-i.zip", "I.BIN", &implode},
                                        std::tuple{"example-r.zip", "R.BIN", &reduce}}) {
        kit.SetFileName(kLegacy + archive);
        FailureLog log;
        log.Attach(kit);
        *out = Extract(kit, member);
        EXPECT_TRUE(log.Codes.empty()) << archive;
    }
    // Equality alone would also hold for two empty results, so the size is checked on its own.
    EXPECT_EQ(implode.size(), 2048u);
    EXPECT_EQ(implode, reduce);
    // Opening the fixtures read-only and closing them leaves them as they are.
    kit.CloseCurrentArchive();
}

// Archives made by the real tools list and extract exactly.
TEST(ZipKit, ArchivesOfOtherToolsExtractExactly) {
    TempDir dir;
    const std::string d = dir.Path();
    // The sizes cover separate paths: two members are larger than 65535 bytes, the most a stored
    // deflate block can hold, one is empty and one sits in a subfolder.
    test::WriteFileBytes(dir / "page.txt", test::PageBytes(200000, 1));
    test::WriteFileBytes(dir / "noise.bin", test::NoiseBytes(70000, 2));
    test::WriteFileText(dir / "empty.txt", "");
    ASSERT_TRUE(CreateDir(dir / "sub"));
    test::WriteFileBytes(dir / "sub/inner.txt", test::PageBytes(5000, 3));
    const std::string files = "page.txt noise.bin empty.txt sub/inner.txt";
    // The commands run inside the temporary folder, so their names are relative. The streamed one
    // writes to a pipe, where the tool cannot go back to fill in sizes and CRC, so these follow
    // the data instead.
    struct Tool {
        std::string Archive, Command;
    } tools[] = {
        {"stored.zip", "zip -q -0 stored.zip " + files},
        {"deflated.zip", "zip -q -9 deflated.zip " + files},
        {"comment.zip", "zip -q deflated2.zip " + files + " && cp deflated2.zip comment.zip && "
                        "printf 'a comment of the archive' | zip -q -z comment.zip"},
        {"trailing.zip", "zip -q trailing.zip " + files + " && head -c 3000 /dev/urandom >> trailing.zip"},
        {"streamed.zip", "zip -q -fz- - " + files + " | cat > streamed.zip"},
        {"python.zip", test::Python() + " -c \"import zipfile; z = zipfile.ZipFile('python.zip', 'w'); "
                       "[z.write(f, f, zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED) "
                       "for i, f in enumerate('" + files + "'.split())]; z.close()\""},
        {"7z-deflate.zip", "7z a -bd -tzip -mm=Deflate 7z-deflate.zip " + files + " >/dev/null"},
        {"7z-deflate64.zip", "7z a -bd -tzip -mm=Deflate64 -mx=9 7z-deflate64.zip " + files + " >/dev/null"},
    };
    for (const Tool& t : tools) {
        ASSERT_EQ(test::Run("cd " + d + " && " + t.Command), 0) << t.Command;
        TArcZipKit kit;
        kit.SetFileName(dir / t.Archive);
        FailureLog log;
        log.Attach(kit);
        // Listing order is the directory's, which Python reports too.
        ASSERT_EQ(test::RunPython(dir, "import sys, zipfile\n"
                                       "names = [i.filename for i in zipfile.ZipFile(sys.argv[1]).infolist()]\n"
                                       "open(sys.argv[2], 'w').write('\\n'.join(names))\n",
                                  dir / t.Archive + " " + dir / "names.txt"),
                  0);
        // Joined with newlines between the names and none at the end, exactly as the Python script
        // joins them, so the two can be compared as plain text.
        std::string expected;
        for (auto& n : Names(kit)) expected += (expected.empty() ? "" : "\n") + n;
        const auto listed = test::ReadFileBytes(dir / "names.txt");
        EXPECT_EQ(expected, std::string(listed.begin(), listed.end())) << t.Archive;
        int files = 0;
        for (const std::string& name : Names(kit)) {
            if (name.back() == '/') continue;  // folder entries of 7z
            ++files;
            EXPECT_EQ(Extract(kit, name), test::ReadFileBytes(dir / name)) << t.Archive << " " << name;
            // MemberSize is the size after extraction, also for the streamed archive, whose local
            // headers cannot supply it.
            EXPECT_EQ(kit.MemberSize(kit.IndexOfMember(name)), int32_t(test::ReadFileBytes(dir / name).size()));
        }
        // Guards against a listing that skips members, since the loop checks just those it is
        // given.
        EXPECT_EQ(files, 4) << t.Archive;
        EXPECT_TRUE(log.Codes.empty()) << t.Archive;
    }
}

TEST(ZipKit, ExtractionAppendsAtTheStreamPosition) {
    TempDir dir;
    test::WriteFileText(dir / "a.txt", "hello ");
    ASSERT_EQ(test::Run("cd " + dir.Path() + " && zip -q a.zip a.txt"), 0);
    TArcZipKit kit;
    kit.SetFileName(dir / "a.zip");
    TMemoryStream s;
    // Leaves the stream at position 1. Each extraction writes from the current position and ends
    // behind its last byte, so the second one continues after the first instead of overwriting it.
    s.WriteBuffer(">", 1);
    kit.ExtractMember("a.txt", &s);
    kit.ExtractMember("A.TXT", &s);
    EXPECT_EQ(s.Bytes(), test::TextBytes(">hello hello "));
}

// Damage in a member: what decoded is kept, nothing is raised, and the
// failure goes to the failure event with its code.
TEST(ZipKit, DamagedAndUnsupportedMembers) {
    TempDir dir;
    const auto text = test::PageBytes(300000, 9);
    test::WriteFileBytes(dir / "t.txt", text);
    ASSERT_EQ(test::Run("cd " + dir.Path() + " && zip -q -9 t.zip t.txt && zip -q -0 s.zip t.txt"), 0);
    const auto good = test::ReadFileBytes(dir / "t.zip");
    // Supplies the byte offsets of the directory and of the member, so that the cases below can
    // damage one exact field.
    auto z = test::ParseZip(good);
    ASSERT_EQ(z.Entries.size(), 1u);
    const auto& e = z.Entries[0];

    // Bytes that come out: at least MinOut, of which the first Exact are the
    // member's (data after the damage decodes to anything).
    struct Case {
        std::string Label;
        // Changes the archive bytes in place. In a central entry offset 16 is the CRC and 6 the
        // version needed; in a local header offset 6 is the flags and 8 the method.
        std::function<void(std::vector<uint8_t>&)> Damage;
        int Code;  // reported code; -1: any
        size_t MinOut, Exact;
    } cases[] = {
        {"crc only",
         [&](std::vector<uint8_t>& b) { b[z.DirectoryOffset + 16] ^= 1; }, 23, text.size(), text.size()},
        {"data garbled halfway",
         [&](std::vector<uint8_t>& b) {
             // The first half of the compressed data stays intact. How much text it yields depends
             // on the content, so a quarter is demanded as a careful lower bound.
             for (size_t i = e.DataOffset + e.CompressedSize / 2; i < e.DataOffset + e.CompressedSize; ++i) b[i] = 0xFF;
         },
         -1, text.size() / 4, text.size() / 4},
        {"method 12",
         [&](std::vector<uint8_t>& b) { b[e.Offset + 8] = 12; }, 2, 0, 0},
        {"version needed 46",
         [&](std::vector<uint8_t>& b) { b[z.DirectoryOffset + 6] = 46; }, 1, 0, 0},
        {"local signature",
         [&](std::vector<uint8_t>& b) { b[e.Offset] = 'X'; }, 28, 0, 0},
        {"encrypted without password",
         [&](std::vector<uint8_t>& b) { b[e.Offset + 6] |= 1; }, 4, 0, 0},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so damage does not add up from one case to the next.
        auto bytes = good;
        c.Damage(bytes);
        test::WriteFileBytes(dir / "d.zip", bytes);
        TArcZipKit kit;
        kit.SetFileName(dir / "d.zip");
        std::vector<int> codes;
        std::vector<TArcErrorClass> classes;
        kit.OnProcessItemFailure = [&](TArcBaseBrowser&, TArcArchiveItem* item, TArcProcessType type,
                                       TArcErrorClass ec, int code) {
            EXPECT_EQ(type, TArcProcessType::ptExtract);
            EXPECT_EQ(item->FileName(), "t.txt");
            codes.push_back(code);
            classes.push_back(ec);
        };
        std::vector<uint8_t> out;
        EXPECT_NO_THROW(out = Extract(kit, "t.txt")) << c.Label;
        EXPECT_GE(out.size(), c.MinOut) << c.Label;
        // When the exact part is the full length, nothing may follow it either, so the outputs are
        // compared whole. For the CRC case this shows that a mismatch is reported after all the
        // data has been delivered.
        if (c.Exact == text.size()) {
            EXPECT_EQ(out, text) << c.Label;
        }
        if (c.Exact == 0) {
            EXPECT_TRUE(out.empty()) << c.Label;
        }
        // Has to stop the test when the output is too short, because the comparison below would
        // otherwise read past its end.
        ASSERT_GE(out.size(), c.Exact) << c.Label;
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + long(c.Exact), text.begin())) << c.Label;
        // One failed extraction makes exactly one report, even where several checks could object.
        ASSERT_EQ(codes.size(), 1u) << c.Label;
        if (c.Code >= 0) {
            EXPECT_EQ(codes[0], c.Code) << c.Label;
            EXPECT_EQ(classes[0], TArcErrorClass::ecArcError) << c.Label;
        }
        // Unassigned, the event drops the report; a CRC mismatch is not raised.
        TArcZipKit silent;
        silent.SetFileName(dir / "d.zip");
        EXPECT_NO_THROW(Extract(silent, "t.txt")) << c.Label;
    }

    // A stored member cut short by the end of the file: what is there comes out.
    auto stored = test::ReadFileBytes(dir / "s.zip");
    auto sz = test::ParseZip(stored);
    // Keeps the local header and the first 1000 data bytes. The headers still claim the full
    // 300000, so extraction meets the end of the file early.
    size_t keep = sz.Entries[0].DataOffset + 1000;
    std::vector<uint8_t> cut(stored.begin(), stored.begin() + long(keep));
    // Keep the directory so that the archive still opens.
    cut.insert(cut.end(), stored.begin() + long(sz.DirectoryOffset), stored.end());
    uint32_t newOffset = uint32_t(keep);
    // The end record has no comment, so its four-byte directory offset starts 6 bytes before the
    // end of the file, ahead of the two-byte comment length. It is written low byte first: 1035,
    // or 0x040B, would become 0B 04 00 00.
    for (int i = 0; i < 4; ++i) cut[cut.size() - 6 + size_t(i)] = uint8_t(newOffset >> (8 * i));
    test::WriteFileBytes(dir / "cut.zip", cut);
    TArcZipKit kit;
    kit.SetFileName(dir / "cut.zip");
    auto out = Extract(kit, "t.txt");
    // At least, not exactly, 1000: the directory now follows the data directly, and its bytes may
    // be read as more of the member.
    ASSERT_GE(out.size(), 1000u);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1000, text.begin()));

    // No stream at all.
    FailureLog log;
    log.Attach(kit);
    // A null stream is reported through the event as code 21 and not raised. The log is attached
    // after the cut extraction above, so it holds this one report.
    kit.ExtractMember("t.txt", nullptr);
    EXPECT_EQ(log.Codes, std::vector<int>{21});
}

TEST(ZipKit, TraditionalEncryption) {
    TempDir dir;
    const auto text = test::PageBytes(40000, 4);
    test::WriteFileBytes(dir / "t.txt", text);
    test::WriteFileText(dir / "s.txt", "short");
    ASSERT_EQ(test::Run("cd " + dir.Path() + " && zip -q -P pass1 e.zip t.txt s.txt && "
                        "zip -q -0 -P pass1 e0.zip t.txt && zip -q -P pass1 - t.txt | cat > ed.zip"),
              0);
    // The password is set before opening in each case. The archives cover compressed, stored and
    // piped members under the same encryption.
    for (std::string archive : {"e.zip", "e0.zip", "ed.zip"}) {
        TArcZipKit kit;
        kit.Password = "pass1";
        kit.SetFileName(dir / archive);
        FailureLog log;
        log.Attach(kit);
        EXPECT_EQ(Extract(kit, "t.txt"), text) << archive;
        EXPECT_TRUE(log.Codes.empty()) << archive;
    }

    // Asked for a password: wrong answers are asked again, PasswordRetries
    // prompts in all; an empty answer gives up.
    struct Case {
        std::string Password;
        std::vector<std::string> Answers;
        int Prompts;
        bool Extracted;
    } cases[] = {
        {"", {"pass1"}, 1, true},
        {"wrong", {"nope", "pass1"}, 2, true},
        {"", {"a", "b", "c", "pass1"}, 3, false},
        {"", {""}, 1, false},
        {"wrong", {}, 1, false},
    };
    // The preset password is tried before the first prompt and does not count as one, so "wrong"
    // followed by "nope" and "pass1" takes two prompts. In the third case "a", "b" and "c" use up
    // the default of three, and the correct fourth answer is not asked for.
    for (const Case& c : cases) {
        TArcZipKit kit;
        kit.Password = c.Password;
        kit.SetFileName(dir / "e.zip");
        int prompts = 0;
        kit.OnNeedPassword = [&](TArcBaseBrowser&, std::string& p) {
            // Once the prepared answers run out the handler returns an empty one, which the kit
            // takes as giving up. This ends the case with no answers after a single prompt.
            p = size_t(prompts) < c.Answers.size() ? c.Answers[size_t(prompts)] : "";
            ++prompts;
        };
        FailureLog log;
        log.Attach(kit);
        auto out = Extract(kit, "t.txt");
        EXPECT_EQ(prompts, c.Prompts) << c.Password;
        EXPECT_EQ(out == text, c.Extracted) << c.Password;
        // However many answers were wrong, the member fails once, with code 4 for an invalid
        // password.
        EXPECT_EQ(log.Codes, c.Extracted ? std::vector<int>{} : std::vector<int>{4}) << c.Password;
        if (c.Extracted) {
            // The password found opens the next member without asking.
            EXPECT_EQ(Extract(kit, "s.txt"), test::TextBytes("short"));
            EXPECT_EQ(prompts, c.Prompts);
        }
    }
}

TEST(ZipKit, DirectoryThatCannotBeReadLeavesTheFileAlone) {
    TempDir dir;
    test::WriteFileBytes(dir / "t.txt", test::PageBytes(3000, 5));
    ASSERT_EQ(test::Run("cd " + dir.Path() + " && zip -q t.zip t.txt"), 0);
    auto bytes = test::ReadFileBytes(dir / "t.zip");
    auto z = test::ParseZip(bytes);
    // The end record stays intact, so the file is still recognized as a ZIP and the failure comes
    // later, when its directory is read.
    bytes[z.DirectoryOffset] = 'X';  // central signature
    test::WriteFileBytes(dir / "bad.zip", bytes);

    TArcZipKit kit;
    EXPECT_EQ(ErrorOf([&] { kit.SetFileName(dir / "bad.zip"); }), "Invalid file - not a PKZip file");
    ASSERT_NE(kit.Archive(), nullptr);
    // Unlike the text file that was refused by kind, this one leaves an archive object behind,
    // marked Unusable. Code that tests just for null would take it for an open archive; operations
    // on it raise the same error as with none.
    EXPECT_EQ(kit.Archive()->Status(), ArchiveState::Unusable);
    TMemoryStream s;
    EXPECT_EQ(ErrorOf([&] { kit.ExtractMember("t.txt", &s); }), "Archive does not exist - FileName is blank");
    // Closing writes nothing over the damaged archive.
    kit.CloseCurrentArchive();
    EXPECT_EQ(test::ReadFileBytes(dir / "bad.zip"), bytes);
}

TEST(ZipKit, SpanSignatureWithoutEndRecord) {
    TempDir dir;
    // A split marker followed by a local header signature, but no end record. The kind is accepted
    // as a spanned ZIP, so the error is the one for a file not found and not the one for an
    // unhandled type.
    std::vector<uint8_t> part = {0x50, 0x4B, 0x07, 0x08, 0x50, 0x4B, 0x03, 0x04, 0, 0, 0, 0};
    test::WriteFileBytes(dir / "set.zip", part);
    TArcZipKit kit;
    EXPECT_EQ(ErrorOf([&] { kit.SetFileName(dir / "set.zip"); }), "File not found");
    kit.CloseCurrentArchive();
    // The failed opening and the close after it must not write an end record into the part.
    EXPECT_EQ(test::ReadFileBytes(dir / "set.zip"), part);
}

}  // namespace
}  // namespace corvale
