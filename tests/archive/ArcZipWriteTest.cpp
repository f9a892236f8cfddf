// Storing and removing members, committing, and the records written.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <memory>

#include "ZipTestSupport.h"
#include "archive/ArcZipKit.h"
#include "archive/ArcZipRecords.h"
#include "platform/Files.h"

namespace corvale {
namespace {

using test::ErrorOf;
using test::Extract;
using test::TempDir;

// The stream lives only for this call, so a kit that holds members back for a later commit must
// keep what it needs of the data before StoreMember returns. The staged tests rely on that.
void Store(TArcZipKit& kit, const std::string& name, const std::vector<uint8_t>& bytes) {
    TMemoryStream s;
    test::FillStream(s, bytes);
    kit.StoreMember(name, s);
}

// A checksum computed by zlib itself, so the values in the records are compared with an
// independent result. Zero is zlib's starting value, and an empty vector gives 0.
uint32_t ZlibCrc(const std::vector<uint8_t>& b) { return uint32_t(::crc32(0, b.data(), uInt(b.size()))); }

// Window bits of -15 select raw deflate data without the zlib header and trailer, which is how a
// zip member holds it. The buffer is one byte larger than expected, so data that inflates to more
// than the expected size cannot pass as equal: one byte more changes the length, and still more
// leaves the stream unfinished.
std::vector<uint8_t> ZlibInflateRaw(const uint8_t* data, size_t n, size_t expected) {
    std::vector<uint8_t> out(expected + 1);
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = uInt(n);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // All input and the whole output buffer are given at once, so a single call with Z_FINISH must
    // reach Z_STREAM_END. Truncated, damaged or overlong data ends with another code and yields an
    // empty vector, which differs from the non-empty data the caller expects.
    int rc = inflate(&z, Z_FINISH);
    const size_t produced = size_t(z.next_out - out.data());
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return {};
    // Cuts off the spare byte and whatever was not filled, so the length of the result is the
    // number of bytes produced.
    out.erase(out.begin() + long(produced), out.end());
    return out;
}

// Files of a folder whose names begin with a dot (our temporary files).
std::vector<std::string> HiddenFiles(const std::string& folder) {
    std::vector<std::string> names;
    // The directory iterator leaves out the entries "." and "..", so they are not mistaken for
    // temporary files.
    for (auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
    return names;
}

// Every tool runs even when an earlier one has refused the archive, so one test run shows which of
// them disagree. A refusal is recorded as a test failure here, which is why some callers ignore
// the result; the others use it to stop early or to report the failure in their own test as well.
bool ToolsAccept(const TempDir& dir, const std::string& archive) {
    const std::string q = " >/dev/null 2>&1";
    bool unzip = test::Run("unzip -tq " + archive + q) == 0;
    bool sevenZip = test::Run("7z t -bd " + archive + q) == 0;
    // testzip reads all members and returns the name of the first bad one, or None. The script
    // turns that into an exit status; an archive that zipfile cannot open raises an exception and
    // so ends with a non-zero status too.
    bool python = test::RunPython(dir, "import sys, zipfile\n"
                                       "sys.exit(0 if zipfile.ZipFile(sys.argv[1]).testzip() is None else 1)\n",
                                  archive) == 0;
    EXPECT_TRUE(unzip) << "unzip -t " << archive;
    EXPECT_TRUE(sevenZip) << "7z t " << archive;
    EXPECT_TRUE(python) << "zipfile " << archive;
    return unzip && sevenZip && python;
}

// The program's typical use, checked field by field after every call.
TEST(ZipWrite, RecordsOfTypicalUse) {
    TempDir dir;
    const std::string path = dir / "out.zip";
    struct Member {
        std::string Name;
        std::vector<uint8_t> Data;
        uint16_t Method;
    } members[] = {
        {"p001.png", test::PageBytes(50000, 1), 8},
        {"p002.png", test::NoiseBytes(1024, 2), 0},
        {"p003.png", {}, 0},
        {"p004.png", test::PageBytes(200000, 3), 8},
    };
    TArcZipKit kit;
    kit.SetFileName(path);
    // The file as it was after the previous store, and the length of its part before the central
    // directory. Adding a member may change the directory but not the bytes before it.
    std::vector<uint8_t> previous;
    size_t previousDirectory = 0;
    std::vector<uint32_t> stampFrom, stampTo;
    for (size_t k = 0; k < std::size(members); ++k) {
        // The clock is read before and after each store, and the recorded time must lie between
        // the two readings. This avoids a fixed tolerance and holds even when the clock ticks
        // during the call.
        stampFrom.push_back(DosDateTimeNow());
        Store(kit, members[k].Name, members[k].Data);
        stampTo.push_back(DosDateTimeNow());
        const auto bytes = test::ReadFileBytes(path);
        const auto z = test::ParseZip(bytes);
        // An assertion rather than an expectation, because the loop below indexes Entries up to k.
        ASSERT_EQ(z.Entries.size(), k + 1);
        // Both totals are rebuilt from zero for each version of the file. The offset walks over
        // the local records as they must follow each other, without gaps, and the other sum gives
        // the size the directory must have.
        size_t offset = 0, directorySize = 0;
        for (size_t i = 0; i <= k; ++i) {
            const auto& e = z.Entries[i];
            const Member& m = members[i];
            SCOPED_TRACE(m.Name);
            // The version needed follows the method: 20 for deflated members (method 8) and 10 for
            // stored ones (method 0), including the empty one.
            const uint16_t needed = m.Method == 8 ? 20 : 10;
            // local header
            EXPECT_EQ(e.Offset, offset);
            EXPECT_EQ(e.LocalSignature, 0x04034B50u);
            EXPECT_EQ(e.LocalNeeded, needed);
            EXPECT_EQ(e.LocalFlags, 0);
            EXPECT_EQ(e.LocalMethod, m.Method);
            // With the date in the upper half and the time in the lower, a plain integer
            // comparison orders stamps chronologically. DosDateTimeNow must use the same packing
            // for the bounds to make sense.
            uint32_t stamp = (uint32_t(e.LocalDate) << 16) | e.LocalTime;
            EXPECT_GE(stamp, stampFrom[i]);
            EXPECT_LE(stamp, stampTo[i]);
            EXPECT_EQ(e.LocalCrc, ZlibCrc(m.Data));
            EXPECT_EQ(e.LocalSize, m.Data.size());
            EXPECT_EQ(e.LocalName, m.Name);
            EXPECT_EQ(e.LocalExtra, "");
            // A local header has 30 fixed bytes, then the name, with no extra field here. For the
            // first member, whose name has 8 bytes, the data starts at 0 + 30 + 8 = 38.
            EXPECT_EQ(e.DataOffset, offset + 30 + m.Name.size());
            // data
            if (m.Method == 0) {
                EXPECT_EQ(e.LocalCompressedSize, m.Data.size());
                EXPECT_EQ(test::Slice(bytes, e.DataOffset, m.Data.size()), m.Data);
            } else {
                EXPECT_LT(e.LocalCompressedSize, m.Data.size());
                EXPECT_EQ(ZlibInflateRaw(bytes.data() + e.DataOffset, e.LocalCompressedSize, m.Data.size()), m.Data);
            }
            offset = e.DataOffset + e.LocalCompressedSize;  // no data descriptor
            // central record
            EXPECT_EQ(e.MadeBy, 0x0014);
            EXPECT_EQ(e.Needed, needed);
            EXPECT_EQ(e.Flags, 0);
            EXPECT_EQ(e.Method, m.Method);
            EXPECT_EQ(e.Time, e.LocalTime);
            EXPECT_EQ(e.Date, e.LocalDate);
            EXPECT_EQ(e.Crc, e.LocalCrc);
            EXPECT_EQ(e.CompressedSize, e.LocalCompressedSize);
            EXPECT_EQ(e.Size, e.LocalSize);
            EXPECT_EQ(e.Name, m.Name);
            EXPECT_EQ(e.Extra, "");
            EXPECT_EQ(e.CommentLength, 0);
            EXPECT_EQ(e.DiskStart, 0);
            EXPECT_EQ(e.Internal, 0);
            EXPECT_EQ(e.External, 0u);
            // A central record has 46 fixed bytes plus the name, as there is neither an extra
            // field nor a comment. Each 8-byte name makes 54 bytes, so the directory of all four
            // members takes 216.
            directorySize += 46 + m.Name.size();
        }
        // After the inner loop the offset is the end of the last member's data, and the directory
        // must begin right there.
        EXPECT_EQ(z.DirectoryOffset, offset);
        EXPECT_EQ(z.DirectorySize, directorySize);
        EXPECT_EQ(z.Disk, 0);
        EXPECT_EQ(z.DirectoryDisk, 0);
        EXPECT_EQ(z.EntriesOnDisk, k + 1);
        EXPECT_EQ(z.TotalEntries, k + 1);
        EXPECT_EQ(z.Comment, "");
        // The end record is 22 bytes when the comment is empty, so nothing may follow it in the
        // file.
        EXPECT_EQ(z.EndOffset + 22, bytes.size());
        // The earlier members are rewritten byte for byte.
        EXPECT_TRUE(std::equal(previous.begin(), previous.begin() + long(previousDirectory), bytes.begin()));
        // Kept for the next round's comparison. In the first round the previous directory offset
        // is still 0, so the comparison covers an empty range and holds trivially.
        previous = bytes;
        previousDirectory = z.DirectoryOffset;
    }
    // Closing writes nothing more.
    kit.CloseCurrentArchive();
    EXPECT_EQ(test::ReadFileBytes(path), previous);
}

TEST(ZipWrite, ToolsAcceptWhatWeWrite) {
    TempDir dir;
    const std::string path = dir / "w.zip";
    struct Member {
        std::string Name;
        std::vector<uint8_t> Data;
    } members[] = {
        {"p001.png", test::PageBytes(60000, 1)},
        {"noise.bin", test::NoiseBytes(3000, 2)},
        {"empty.txt", {}},
        {"caf\xc3\xa9.png", test::PageBytes(100, 3)},       // stored in CP437
        {"\xe2\x82\xac.png", test::PageBytes(100, 4)},      // stored as UTF-8
        {"sub/big.tif", test::PageBytes(3000000, 5)},        // more than the resident pages
    };
    {
        TArcZipKit kit;
        kit.SetFileName(path);
        for (auto& m : members) Store(kit, m.Name, m.Data);
        kit.CloseCurrentArchive();
    }
    // The checks below make sense only for an archive the tools can read, so the test stops here
    // otherwise.
    ASSERT_TRUE(ToolsAccept(dir, path));
    // Python sees the same names and contents.
    const std::string listing = dir / "listing";
    // The script writes one line per member in directory order: the name as UTF-8, the size of the
    // data actually read, and the recorded CRC. zipfile decodes names by their UTF-8 flag, so a
    // name whose flag and bytes do not match comes out different from the one given.
    ASSERT_EQ(test::RunPython(dir, "import sys, zipfile\n"
                                   "z = zipfile.ZipFile(sys.argv[1])\n"
                                   "with open(sys.argv[2], 'wb') as f:\n"
                                   "    for i in z.infolist():\n"
                                   "        f.write(i.filename.encode() + b'\\t%d\\t%d\\n' % (len(z.read(i)), i.CRC))\n",
                              path + " " + listing),
              0);
    // Built in the order of storing, with the original UTF-8 names and with zlib's checksums, so
    // the comparison also fixes the order of the members.
    std::string expected;
    for (auto& m : members)
        expected += m.Name + "\t" + std::to_string(m.Data.size()) + "\t" + std::to_string(ZlibCrc(m.Data)) + "\n";
    auto got = test::ReadFileBytes(listing);
    EXPECT_EQ(std::string(got.begin(), got.end()), expected);

    // And we read it back.
    TArcZipKit kit;
    // A new component has to load everything from the disk; it shares no state with the one that
    // wrote the archive, which ended with its block.
    kit.SetFileName(path);
    for (auto& m : members) EXPECT_EQ(Extract(kit, m.Name), m.Data) << m.Name;
}

TEST(ZipWrite, StoreMemberDuplicatesAndReplacement) {
    TempDir dir;
    const std::string path = dir / "d.zip";
    TArcZipKit kit;
    std::vector<int> codes;
    // A refused duplicate does not throw; it is reported through this event. The handler also runs
    // for the later refusal of "a/b.png", so its expectations hold for that one too.
    kit.OnProcessItemFailure = [&](TArcBaseBrowser&, TArcArchiveItem* item, TArcProcessType type, TArcErrorClass,
                                   int code) {
        EXPECT_EQ(type, TArcProcessType::ptAdd);
        EXPECT_NE(item, nullptr);
        codes.push_back(code);
    };
    kit.SetFileName(path);
    Store(kit, "p001.png", test::TextBytes("first"));
    const auto once = test::ReadFileBytes(path);
    // The name is compared without regard to case, so both spellings are refused. The file must
    // stay identical, not merely keep its member count.
    for (std::string again : {"p001.png", "P001.PNG"}) {
        Store(kit, again, test::TextBytes("second"));
        EXPECT_EQ(kit.MemberCount(), 1);
        EXPECT_EQ(test::ReadFileBytes(path), once);
    }
    EXPECT_EQ(codes, (std::vector<int>{7, 7}));
    EXPECT_EQ(Extract(kit, "p001.png"), test::TextBytes("first"));

    // The duplicate test compares the given text with the presented names:
    // a\b.png is stored as a/b.png, so storing a\b.png again adds another.
    Store(kit, "a\\b.png", test::TextBytes("one"));
    Store(kit, "a\\b.png", test::TextBytes("two"));
    // The three are p001.png and two members presented as a/b.png. Equal presented names can
    // therefore exist in one archive, and a name does not always identify a single member.
    EXPECT_EQ(kit.MemberCount(), 3);
    EXPECT_EQ(kit.MemberName(1), "a/b.png");
    EXPECT_EQ(kit.MemberName(2), "a/b.png");
    // This text equals a presented name, so it is refused and the count stays at 3.
    Store(kit, "a/b.png", test::TextBytes("three"));
    EXPECT_EQ(kit.MemberCount(), 3);

    // A member marked for deletion does not block its name.
    kit.RemoveMember("p001.png");
    Store(kit, "p001.png", test::TextBytes("new"));
    // Storing commits the pending removal together with the new member: 3 - 1 + 1 = 3.
    EXPECT_EQ(kit.MemberCount(), 3);
    EXPECT_EQ(Extract(kit, "p001.png"), test::TextBytes("new"));

    // With soReplace the existing member takes the new data.
    TArcZipKit replacing;
    replacing.StoreOptions.Include(TArcStoreOption::soReplace);
    replacing.SetFileName(dir / "r.zip");
    Store(replacing, "x.txt", test::TextBytes("old"));
    Store(replacing, "X.TXT", test::TextBytes("replaced"));
    EXPECT_EQ(replacing.MemberCount(), 1);
    // The replacement keeps the name of the existing member, x.txt, although X.TXT was given.
    EXPECT_EQ(replacing.MemberName(0), "x.txt");
    EXPECT_EQ(Extract(replacing, "x.txt"), test::TextBytes("replaced"));
}

TEST(ZipWrite, StoredOrDeflated) {
    TempDir dir;
    const auto page = test::PageBytes(20000, 1), noise = test::NoiseBytes(1024, 2);
    // Each case sets the two options, the data and the record fields expected from them. Only
    // deflated members carry the option in their flags: normal gives 0, maximum 2, fast 4 and
    // super fast 6. Noise stored under maximum still has flags 0, and smDeflated keeps method 8
    // even for noise, for which smBestMethod chooses to store.
    struct Case {
        TArcZipSupportedMethod Method;
        TArcZipDeflationOption Option;
        const std::vector<uint8_t>* Data;
        uint16_t ExpectedMethod, ExpectedFlags, Needed;
    } cases[] = {
        {TArcZipSupportedMethod::smBestMethod, TArcZipDeflationOption::doNormal, &page, 8, 0, 20},
        {TArcZipSupportedMethod::smBestMethod, TArcZipDeflationOption::doNormal, &noise, 0, 0, 10},
        {TArcZipSupportedMethod::smBestMethod, TArcZipDeflationOption::doMaximum, &noise, 0, 0, 10},
        {TArcZipSupportedMethod::smStored, TArcZipDeflationOption::doNormal, &page, 0, 0, 10},
        {TArcZipSupportedMethod::smDeflated, TArcZipDeflationOption::doNormal, &noise, 8, 0, 20},
        {TArcZipSupportedMethod::smBestMethod, TArcZipDeflationOption::doMaximum, &page, 8, 2, 20},
        {TArcZipSupportedMethod::smBestMethod, TArcZipDeflationOption::doFast, &page, 8, 4, 20},
        {TArcZipSupportedMethod::smBestMethod, TArcZipDeflationOption::doSuperFast, &page, 8, 6, 20},
    };
    for (const Case& c : cases) {
        const std::string path = dir / "m.zip";
        // All cases use the same path. Without the deletion, the next kit would open the archive
        // of the case before, which already has a member named "m".
        DeleteFile(path);
        TArcZipKit kit;
        kit.CompressionMethodToUse = c.Method;
        kit.DeflationOption = c.Option;
        kit.SetFileName(path);
        TMemoryStream s;
        test::FillStream(s, *c.Data);  // position left at the end: the whole stream is stored all the same
        kit.StoreMember("m", s);
        kit.CloseCurrentArchive();
        auto z = test::ParseZip(test::ReadFileBytes(path));
        ASSERT_EQ(z.Entries.size(), 1u);
        SCOPED_TRACE(int(c.Method) * 10 + int(c.Option));
        EXPECT_EQ(z.Entries[0].Method, c.ExpectedMethod);
        EXPECT_EQ(z.Entries[0].Flags, c.ExpectedFlags);
        EXPECT_EQ(z.Entries[0].LocalFlags, c.ExpectedFlags);
        EXPECT_EQ(z.Entries[0].Needed, c.Needed);
        EXPECT_EQ(z.Entries[0].Size, c.Data->size());
        EXPECT_EQ(z.Entries[0].Crc, ZlibCrc(*c.Data));
        // The archive was closed to commit it, so it has to be opened again before the member can
        // be extracted.
        kit.SetFileName(path);
        EXPECT_EQ(Extract(kit, "m"), *c.Data);
    }

    // An empty stream: stored, version 10, CRC 0, no data.
    TArcZipKit kit;
    kit.SetFileName(dir / "e.zip");
    Store(kit, "empty", {});
    auto z = test::ParseZip(test::ReadFileBytes(dir / "e.zip"));
    EXPECT_EQ(z.Entries[0].Method, 0);
    EXPECT_EQ(z.Entries[0].Needed, 10);
    EXPECT_EQ(z.Entries[0].Crc, 0u);
    EXPECT_EQ(z.Entries[0].CompressedSize, 0u);
    EXPECT_EQ(z.Entries[0].Size, 0u);
    // With no data, the directory follows the local header directly: 30 fixed bytes and the 5
    // bytes of the name "empty" make 35.
    EXPECT_EQ(z.DirectoryOffset, 30u + 5u);
}

TEST(ZipWrite, StoredNames) {
    TempDir dir;
    TArcZipKit kit;
    kit.SetFileName(dir / "n.zip");
    // NormalizeStoredName is called directly on the archive object, so the mapping of names is
    // tested without storing members. The kit provides this object although the file does not
    // exist yet.
    auto* a = kit.Archive();
    struct Case {
        std::string Given, Stored;
    } cases[] = {
        {"p001.png", "p001.png"},
        {"C:\\out\\a.png", "out/a.png"},
        {"..\\..\\a.png", "a.png"},
        {"../../a.png", "a.png"},
        {"\\\\server\\share\\dir\\a.png", "dir/a.png"},
        {"/abs/path/x.png", "abs/path/x.png"},
        {"sub/p001.tif.png", "sub/p001.tif.png"},
        {"a\\b.png", "a/b.png"},
        {"c:a.png", "c:a.png"},  // a drive outside the folder part stays
    };
    for (const Case& c : cases) EXPECT_EQ(a->NormalizeStoredName(c.Given), c.Stored) << c.Given;
    // Adds the option to the defaults, so that only the last part of the name is left.
    a->StoreOptions.Include(TArcStoreOption::soStripPath);
    EXPECT_EQ(a->NormalizeStoredName("C:\\out\\a.png"), "a.png");
    EXPECT_EQ(a->NormalizeStoredName("sub/x.png"), "x.png");
    // The assignment replaces the whole set, defaults included. With only the drive option left,
    // the leading ".." stays, while the backslash still becomes a slash.
    a->StoreOptions = {TArcStoreOption::soStripDrive};
    EXPECT_EQ(a->NormalizeStoredName("..\\a.png"), "../a.png");
}

// A member whose stream cannot be read is dropped; the rest is written.
class TFailingStream : public TMemoryStream {
public:
    // Only reading fails. Writing still works, so the test can give the stream three bytes and its
    // size looks normal until StoreMember tries to read the data.
    int64_t Read(void*, int64_t) override { throw EReadError(); }
};

TEST(ZipWrite, MemberThatCannotBeCompressedIsDropped) {
    TempDir dir;
    TArcZipKit kit;
    std::vector<TArcProcessType> reports;
    kit.OnProcessItemFailure = [&](TArcBaseBrowser&, TArcArchiveItem*, TArcProcessType type, TArcErrorClass ec, int) {
        reports.push_back(type);
        EXPECT_EQ(ec, TArcErrorClass::ecFilerError);
    };
    kit.SetFileName(dir / "f.zip");
    Store(kit, "good.txt", test::TextBytes("good"));
    TFailingStream bad;
    bad.WriteBuffer("xyz", 3);
    // A failure to read one source is reported through the event and does not reach the caller as
    // an exception. A caller that needs to know must set the handler or look for the member
    // afterwards.
    EXPECT_NO_THROW(kit.StoreMember("bad.txt", bad));
    EXPECT_EQ(reports, std::vector<TArcProcessType>{TArcProcessType::ptAdd});
    EXPECT_EQ(kit.MemberCount(), 1);
    EXPECT_EQ(kit.IndexOfMember("bad.txt"), -1);
    EXPECT_TRUE(ToolsAccept(dir, dir / "f.zip"));
}

TEST(ZipWrite, RemoveMemberMarksAndCommitRewrites) {
    TempDir dir;
    ASSERT_TRUE(CreateDir(dir / "scans"));
    test::WriteFileBytes(dir / "p001.png", test::PageBytes(30000, 1));
    test::WriteFileBytes(dir / "scans/p001.png", test::PageBytes(30000, 2));
    test::WriteFileBytes(dir / "keep.bin", test::NoiseBytes(5000, 3));
    // zip writes different extra fields in local and central records.
    ASSERT_EQ(test::Run("cd " + dir.Path() + " && zip -q src.zip p001.png scans/p001.png keep.bin"), 0);
    const std::string path = dir / "src.zip";
    const auto original = test::ReadFileBytes(path);
    const auto before = test::ParseZip(original);

    {
        // A component freed with pending removals writes nothing.
        TArcZipKit dropped;
        // Only closing, switching or another committing call writes pending removals; the
        // destructor drops them.
        dropped.SetFileName(path);
        dropped.RemoveMember("keep.bin");
    }
    EXPECT_EQ(test::ReadFileBytes(path), original);

    TArcZipKit kit;
    int changes = 0;
    kit.OnChange = [&](TArcBaseBrowser&) { ++changes; };
    kit.SetFileName(path);
    auto* a = kit.Archive();
    // Only the full presented name matches, in either case: a backslash does not stand for a
    // slash, and a name without its extension finds nothing. The two misses must come first,
    // because a mark stays set once a later case has made it.
    struct Case {
        std::string Name;
        bool Marks;
    } cases[] = {{"scans\\p001.png", false}, {"p001", false}, {"SCANS/P001.PNG", true}, {"scans/p001.png", true}};
    for (const Case& c : cases) {
        kit.RemoveMember(c.Name);
        EXPECT_EQ(a->Items(1)->Action == PendingChange::Delete, c.Marks) << c.Name;
    }
    EXPECT_EQ(a->Items(0)->Action, PendingChange::Unchanged);
    EXPECT_EQ(a->Items(2)->Action, PendingChange::Unchanged);
    // One change comes from opening the archive and one from each call of RemoveMember, whether or
    // not it found a member: 1 + 4 = 5.
    EXPECT_EQ(changes, 1 + int(std::size(cases)));
    // Still listed and found until the commit; the file is untouched.
    EXPECT_EQ(kit.MemberCount(), 3);
    EXPECT_EQ(kit.IndexOfMember("scans/p001.png"), 1);
    EXPECT_EQ(test::ReadFileBytes(path), original);

    kit.CloseCurrentArchive();
    const auto rewritten = test::ReadFileBytes(path);
    const auto after = test::ParseZip(rewritten);
    ASSERT_EQ(after.Entries.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // Member 1 was removed, so the new entries 0 and 1 correspond to the old entries 0 and 2.
        const auto& old = before.Entries[i == 0 ? 0 : 2];
        const auto& now = after.Entries[i];
        SCOPED_TRACE(old.Name);
        EXPECT_EQ(now.Name, old.Name);
        EXPECT_EQ(now.Time, old.Time);
        EXPECT_EQ(now.Date, old.Date);
        EXPECT_EQ(now.Crc, old.Crc);
        EXPECT_EQ(now.MadeBy, old.MadeBy);
        EXPECT_EQ(now.External, old.External);
        EXPECT_EQ(now.Extra, old.Extra);
        EXPECT_EQ(now.LocalExtra, old.Extra);  // the local header now carries the central extra field
        // Checks the premise of the line above: if the two extra fields had been equal in the
        // source, that comparison would prove nothing.
        EXPECT_NE(old.LocalExtra, old.Extra);
        // The compressed bytes are carried over as they are; the members that stay are not
        // inflated and compressed again.
        EXPECT_EQ(test::Slice(rewritten, now.DataOffset, now.CompressedSize),
                  test::Slice(original, old.DataOffset, old.CompressedSize));
    }
    EXPECT_TRUE(ToolsAccept(dir, path));
    kit.SetFileName(path);
    EXPECT_EQ(kit.MemberCount(), 2);
    EXPECT_EQ(kit.IndexOfMember("scans/p001.png"), -1);
    EXPECT_EQ(Extract(kit, "keep.bin"), test::NoiseBytes(5000, 3));

    // Extracting a member marked for deletion commits first: it is gone.
    kit.RemoveMember("keep.bin");
    EXPECT_TRUE(Extract(kit, "keep.bin").empty());
    EXPECT_EQ(kit.MemberCount(), 1);
    // The lookup ignores case, and p001.png is the single member left after this commit.
    EXPECT_EQ(kit.IndexOfMember("P001.png"), 0);
    EXPECT_EQ(Extract(kit, "p001.png"), test::PageBytes(30000, 1));
    EXPECT_EQ(test::ParseZip(test::ReadFileBytes(path)).Entries.size(), 1u);
}

TEST(ZipWrite, DataDescriptorsAndCommentSurviveARewrite) {
    TempDir dir;
    test::WriteFileBytes(dir / "a.txt", test::PageBytes(20000, 1));
    test::WriteFileBytes(dir / "b.txt", test::PageBytes(20000, 2));
    // Writing into a pipe keeps zip from seeking back to fill in the local headers, so it puts
    // sizes and checksums into data descriptors after the data. The cat is there to make the
    // output a pipe instead of a file.
    ASSERT_EQ(test::Run("cd " + dir.Path() + " && zip -q -fz- - a.txt b.txt | cat > s.zip"), 0);
    // Give it a comment without letting a tool rewrite it.
    auto streamed = test::ReadFileBytes(dir / "s.zip");
    // The last two bytes of an end record without a comment are the comment length. They must be 0
    // here, or the patch below would hit something else.
    ASSERT_EQ(test::Le16(streamed, streamed.size() - 2), 0);
    const std::string comment = "kept comment";
    // The comment has 12 characters, so setting the low byte of the little-endian length is
    // enough.
    streamed[streamed.size() - 2] = uint8_t(comment.size());
    streamed.insert(streamed.end(), comment.begin(), comment.end());
    test::WriteFileBytes(dir / "s.zip", streamed);
    TArcZipKit kit;
    kit.SetFileName(dir / "s.zip");
    kit.RemoveMember("b.txt");
    kit.CloseCurrentArchive();
    const auto bytes = test::ReadFileBytes(dir / "s.zip");
    auto z = test::ParseZip(bytes);
    ASSERT_EQ(z.Entries.size(), 1u);
    EXPECT_EQ(z.Comment, "kept comment");
    const auto& e = z.Entries[0];
    // Bit 3 of the flags announces a descriptor after the data, and the rewrite keeps it. The
    // descriptor must then be written as well, or readers would look for it in vain.
    EXPECT_TRUE(e.Flags & 8);
    // Real sizes in the local header, then a 12-byte descriptor without signature.
    EXPECT_EQ(e.LocalCompressedSize, e.CompressedSize);
    EXPECT_EQ(e.LocalCrc, e.Crc);
    size_t d = e.DataOffset + e.CompressedSize;
    EXPECT_EQ(test::Le32(bytes, d), e.Crc);
    EXPECT_EQ(test::Le32(bytes, d + 4), e.CompressedSize);
    EXPECT_EQ(test::Le32(bytes, d + 8), e.Size);
    // The descriptor is three 32-bit values, CRC, compressed size and size, so 12 bytes; the
    // directory starts right after them.
    EXPECT_EQ(z.DirectoryOffset, d + 12);
    EXPECT_TRUE(ToolsAccept(dir, dir / "s.zip"));
}

TEST(ZipWrite, MissingArchiveClosedAsEmptyArchive) {
    TempDir dir;
    TArcZipKit kit;
    kit.SetFileName(dir / "none.zip");
    kit.CloseCurrentArchive();
    std::vector<uint8_t> expected = {0x50, 0x4B, 0x05, 0x06};
    // An archive without members is just the 22-byte end record: four bytes of signature and 18
    // zero bytes for the counts, sizes, offset and comment length.
    expected.resize(22, 0);
    EXPECT_EQ(test::ReadFileBytes(dir / "none.zip"), expected);
}

TEST(ZipWrite, SpannedArchiveIsReadButNotRewritten) {
    TempDir dir;
    // A one-part split archive: the span marker, then offsets counted from
    // the file's start.
    ASSERT_EQ(test::RunPython(dir, R"(import sys, zipfile, io, struct
buf = io.BytesIO()
with zipfile.ZipFile(buf, 'w') as z:
    z.writestr('a.txt', 'alpha')
    z.writestr('b.txt', 'beta')
data = bytearray(buf.getvalue())
end = data.rfind(b'PK\x05\x06')
count, size, start = struct.unpack('<HII', data[end + 10:end + 20])
p = start
for i in range(count):
    off = struct.unpack('<I', data[p + 42:p + 46])[0]
    data[p + 42:p + 46] = struct.pack('<I', off + 4)
    n, m, k = struct.unpack('<HHH', data[p + 28:p + 34])
    p += 46 + n + m + k
data[end + 16:end + 20] = struct.pack('<I', start + 4)
open(sys.argv[1], 'wb').write(b'PK\x07\x08' + data)
)",
                              dir / "span.zip"),
              0);
    // The script put four bytes in front of the archive and raised the directory offset and the
    // local header offset of each central record by 4. The first member's offset thus went from 0
    // to 4. Kept so that the refused commit can be compared byte for byte.
    const auto original = test::ReadFileBytes(dir / "span.zip");
    TArcZipKit kit;
    kit.SetFileName(dir / "span.zip");
    EXPECT_EQ(kit.ArchiveType(), ArchiveKind::SpannedZip);
    ASSERT_EQ(kit.MemberCount(), 2);
    EXPECT_EQ(Extract(kit, "b.txt"), test::TextBytes("beta"));
    kit.RemoveMember("a.txt");
    EXPECT_EQ(ErrorOf([&] { kit.CloseCurrentArchive(); }), "Cannot update an existing spanned disk set");
    EXPECT_EQ(test::ReadFileBytes(dir / "span.zip"), original);
    // The pending change is forgotten: the next switch commits nothing.
    EXPECT_EQ(kit.Archive()->Items(0)->Action, PendingChange::Unchanged);
    EXPECT_NO_THROW(kit.SetFileName(""));
    EXPECT_EQ(test::ReadFileBytes(dir / "span.zip"), original);
}

// Many members stored with commits only when the pending data reaches the
// size on disk: the same bytes as one commit per member, a logarithmic number
// of commits, and the previous complete archive on disk between them.
TEST(ZipWrite, StagedMembersWriteTheBytesOfOneCommitPerMember) {
    TempDir dir;
    // Without a common clock the two archives could fall on different sides of a time step and
    // differ in their stamps, and the final byte comparison would fail by chance.
    const auto stamp = +[]() -> uint32_t { return 0x5A2B6000u; };  // both stamp the same time
    TArcZipKit each, staged;
    each.Clock = staged.Clock = stamp;
    staged.CommitMode = TArcCommitMode::cmWhenPendingDoubles;
    each.SetFileName(dir / "each.zip");
    staged.SetFileName(dir / "staged.zip");
    const std::string path = dir / "staged.zip";
    int commits = 0;
    int64_t copied = 0;  // earlier content each commit writes again
    // This event comes before the file is replaced, so the size is still that of the old archive.
    // The answer is left as it was, and the save goes on.
    staged.OnConfirmSave = [&](TArcBaseBrowser&, bool&) { copied += FileSizeOf(path); };
    staged.OnSave = [&](TArcBaseBrowser&) { ++commits; };

    std::vector<uint8_t> onDisk = test::ReadFileBytes(path);
    int stored = 0;
    for (int i = 0; i < 300; ++i) {
        // Compressible pages, incompressible ones (stored), empty ones, and
        // a name already taken (refused by both).
        std::string name = Format("p%03d.png", i);
        // The size varies from page to page: for i = 100 it is 800 + 3700 % 3000 = 1500 bytes. The
        // later lines override this one, so i = 203, which is both a multiple of 7 and 3 above a
        // multiple of 50, ends up empty.
        std::vector<uint8_t> data = test::PageBytes(800 + size_t(i * 37 % 3000), uint32_t(i));
        if (i % 7 == 0) data = test::NoiseBytes(600 + size_t(i), uint32_t(i));
        if (i % 50 == 3) data.clear();
        if (i == 100) name = "p010.png";
        Store(each, name, data);
        const int before = commits;
        Store(staged, name, data);
        if (i != 100) ++stored;
        SCOPED_TRACE(name);
        // Without a commit the file must be unchanged to the last byte. After one it must be a
        // complete archive of all members accepted so far, so the state on disk is valid after
        // each store.
        if (commits == before) {
            ASSERT_EQ(test::ReadFileBytes(path), onDisk);
        } else {
            onDisk = test::ReadFileBytes(path);
            ASSERT_EQ(test::ParseZip(onDisk).Entries.size(), size_t(stored));
        }
    }
    EXPECT_EQ(staged.MemberCount(), 299);
    // Taken before closing, because the close commits what is still held and raises the counter.
    const int commitsWhileStoring = commits;
    staged.CloseCurrentArchive();
    each.CloseCurrentArchive();
    const auto bytes = test::ReadFileBytes(path);
    EXPECT_EQ(bytes, test::ReadFileBytes(dir / "each.zip"));
    // 300 members double the archive about log2(300) times; the earlier
    // content the commits copy again adds up to less than twice the final size.
    EXPECT_GE(commitsWhileStoring, 5);
    EXPECT_LE(commits, 12);
    // If the last commit finds A bytes on disk, the commits before it copied less than A/2 + A/4 +
    // ..., which is below A. Together with the last one that is less than 2A, and A is not larger
    // than the final file.
    EXPECT_LT(copied, 2 * int64_t(bytes.size()));
    ToolsAccept(dir, path);
}

TEST(ZipWrite, StagedMembersAreCommittedBeforeTheyAreReadOrRemoved) {
    TempDir dir;
    TArcZipKit kit;
    kit.CommitMode = TArcCommitMode::cmWhenPendingDoubles;
    kit.SetFileName(dir / "a.zip");
    Store(kit, "big.txt", test::PageBytes(60000, 1));  // the first store writes at once
    const auto firstCommit = test::ReadFileBytes(dir / "a.zip");
    Store(kit, "b.txt", test::PageBytes(3000, 2));
    Store(kit, "c.txt", test::PageBytes(3000, 3));
    EXPECT_EQ(test::ReadFileBytes(dir / "a.zip"), firstCommit);
    EXPECT_TRUE(kit.HasPendingChanges());
    // Held members are already listed and found by name, although the file does not contain them
    // yet.
    EXPECT_EQ(kit.IndexOfMember("c.txt"), 2);
    // Reading a staged member writes the archive first.
    EXPECT_EQ(Extract(kit, "b.txt"), test::PageBytes(3000, 2));
    EXPECT_FALSE(kit.HasPendingChanges());
    EXPECT_EQ(test::ParseZip(test::ReadFileBytes(dir / "a.zip")).Entries.size(), 3u);
    // Removing one writes it too, then only marks the member.
    Store(kit, "d.txt", test::PageBytes(3000, 4));
    kit.RemoveMember("d.txt");
    // The file still has d.txt: the removal wrote the held member first, and the mark itself takes
    // effect with the next commit.
    EXPECT_EQ(test::ParseZip(test::ReadFileBytes(dir / "a.zip")).Entries.size(), 4u);
    kit.CommitChanges();
    EXPECT_EQ(kit.FileName(), dir / "a.zip");  // committed, still open
    EXPECT_EQ(kit.MemberCount(), 3);
    EXPECT_EQ(Extract(kit, "c.txt"), test::PageBytes(3000, 3));
    kit.CloseCurrentArchive();
    ToolsAccept(dir, dir / "a.zip");
}

TEST(ZipWrite, EventsAndTheirAnswers) {
    TempDir dir;
    TArcZipKit kit;
    std::vector<std::string> events;
    kit.OnLoad = [&](TArcBaseBrowser&) { events.push_back("load"); };
    kit.OnSave = [&](TArcBaseBrowser&) { events.push_back("save"); };
    kit.OnChange = [&](TArcBaseBrowser&) { events.push_back("change"); };
    bool confirmSave = true, confirmItem = true;
    kit.OnConfirmSave = [&](TArcBaseBrowser&, bool& yes) { yes = confirmSave; };
    kit.OnConfirmProcessItem = [&](TArcBaseBrowser&, TArcArchiveItem*, TArcProcessType, bool& yes) { yes = confirmItem; };
    kit.SetFileName(dir / "e.zip");
    Store(kit, "a", test::TextBytes("a"));
    kit.CloseCurrentArchive();
    // The file does not exist at first, so there is no "load". There is a single "save", which
    // belongs to the store; closing has nothing left to write.
    EXPECT_EQ(events, (std::vector<std::string>{"change", "save", "change", "change"}));
    events.clear();
    kit.SetFileName(dir / "e.zip");
    EXPECT_EQ(events, (std::vector<std::string>{"load", "change"}));

    // A refused item is neither stored nor removed; a refused save writes nothing.
    confirmItem = false;
    Store(kit, "b", test::TextBytes("b"));
    kit.RemoveMember("a");
    EXPECT_EQ(kit.MemberCount(), 1);
    EXPECT_EQ(kit.Archive()->Items(0)->Action, PendingChange::Unchanged);
    confirmItem = true;
    confirmSave = false;
    const auto bytes = test::ReadFileBytes(dir / "e.zip");
    kit.RemoveMember("a");
    kit.CloseCurrentArchive();
    EXPECT_EQ(test::ReadFileBytes(dir / "e.zip"), bytes);

    // An abort answer to progress stops the rebuild before the file changes.
    kit.SetFileName(dir / "e.zip");
    // Saving must be allowed again, or the rebuild would be refused before it could report
    // progress.
    confirmSave = true;
    kit.OnArchiveProgress = [](TArcBaseBrowser&, int, bool& abort) { abort = true; };
    kit.RemoveMember("a");
    EXPECT_EQ(ErrorOf([&] { kit.SetFileName(""); }), "Process aborted by user");
    EXPECT_EQ(test::ReadFileBytes(dir / "e.zip"), bytes);
}

// Rebuilding writes a temporary file next to the archive and renames it over
// the archive, so a failure leaves the old archive whole.
class ZipCommitFailure : public ::testing::Test {
protected:
    void SetUp() override {
        test::WriteFileBytes(Dir / "a.txt", test::PageBytes(40000, 1));
        // Noise hardly compresses, so this member alone keeps the archive at about 30000 bytes
        // even without a.txt. The file size limits of the tests below depend on that.
        test::WriteFileBytes(Dir / "b.bin", test::NoiseBytes(30000, 2));
        ASSERT_EQ(test::Run("cd " + Dir.Path() + " && zip -q src.zip a.txt b.bin"), 0);
        Path = Dir / "src.zip";
        Original = test::ReadFileBytes(Path);
    }
    void ExpectIntact() {
        EXPECT_EQ(test::ReadFileBytes(Path), Original);
        // A failed commit must also clean up after itself: no temporary file may be left beside
        // the archive.
        EXPECT_TRUE(HiddenFiles(Dir.Path()).empty());
    }
    TempDir Dir;
    std::string Path;
    std::vector<uint8_t> Original;
};

using test::TFileSizeLimit;

TEST_F(ZipCommitFailure, FailingWriteLeavesTheArchiveIntact) {
    TArcZipKit kit;
    kit.SetFileName(Path);
    {
        // The limit is below the size of b.bin, which both rebuilds in this block have to write,
        // so neither can finish its temporary file. It is lifted at the end of the block.
        TFileSizeLimit limit(20000);
        // Storing rewrites the whole archive: the write fails.
        EXPECT_EQ(ErrorOf([&] { Store(kit, "c.bin", test::NoiseBytes(20000, 3)); }), "Invalid Stream");
        ExpectIntact();
        EXPECT_EQ(kit.MemberCount(), 2);  // the new member is forgotten
        // A removal committed on close fails the same way.
        kit.RemoveMember("a.txt");
        EXPECT_EQ(ErrorOf([&] { kit.SetFileName(""); }), "Invalid Stream");
        ExpectIntact();
    }
    // The archive object still reads the old file correctly and commits later.
    ASSERT_NE(kit.Archive(), nullptr);
    EXPECT_EQ(Extract(kit, "b.bin"), test::NoiseBytes(30000, 2));
    // Unlike the new member, the removal is still pending after the failure. Extracting b.bin,
    // which is not marked, did not commit it either; the next line does.
    EXPECT_TRUE(kit.Archive()->IsDirty());
    kit.SetFileName("");
    TArcZipKit check;
    check.SetFileName(Path);
    EXPECT_EQ(check.MemberCount(), 1);
    EXPECT_EQ(Extract(check, "b.bin"), test::NoiseBytes(30000, 2));
}

TEST_F(ZipCommitFailure, AFailedCommitKeepsTheStagedMembersForTheNextOne) {
    TArcZipKit kit;
    kit.CommitMode = TArcCommitMode::cmWhenPendingDoubles;
    kit.SetFileName(Path);
    Store(kit, "c.bin", test::NoiseBytes(5000, 3));  // far below the archive's size: held
    ExpectIntact();
    {
        // The rebuilt archive holds the same two members plus 5000 bytes of noise, so it cannot
        // fit into the old size.
        TFileSizeLimit limit(rlim_t(Original.size()));
        EXPECT_EQ(ErrorOf([&] { kit.CommitChanges(); }), "Invalid Stream");
        ExpectIntact();
        // Switching commits the current archive first. When that fails, the switch does not happen
        // and the held member is not lost.
        EXPECT_EQ(ErrorOf([&] { kit.SetFileName(Dir / "other.zip"); }), "Invalid Stream");
        ExpectIntact();
    }
    // Still on its archive, with the member, which the next commit writes.
    EXPECT_EQ(kit.FileName(), Path);
    EXPECT_EQ(kit.MemberCount(), 3);
    kit.CloseCurrentArchive();
    TArcZipKit check;
    check.SetFileName(Path);
    EXPECT_EQ(check.MemberCount(), 3);
    EXPECT_EQ(Extract(check, "c.bin"), test::NoiseBytes(5000, 3));
    EXPECT_EQ(Extract(check, "a.txt"), test::PageBytes(40000, 1));
}

// Runs f in a child process that has no right to write in the folder (as
// root, the child becomes nobody, for whom permission bits hold); returns
// the child's exit status.
int RunWithoutWriteAccess(const std::function<int()>& f) {
    // The child has its own copy of the test's memory, and expectations failing there would not
    // reach the parent. The function therefore has to report its outcome through its return value.
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0) {
            passwd* nobody = getpwnam("nobody");
            // The group must change before the user, since a process that has given up root may no
            // longer set its group. Status 90 tells a failed setup from a result of f.
            if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(90);
        }
        // Stays 91 if f throws, so an escaped exception is not mistaken for one of the results of
        // f.
        int rc = 91;
        try {
            rc = f();
        } catch (...) {
        }
        // _exit ends the child here without running the exit handlers or flushing the output
        // buffers it inherited, and keeps it from going on with the rest of the test program.
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1, which equals none of the expected
    // results.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ZipCommitFailure, ReadOnlyFolderLeavesTheArchiveIntact) {
    // Anyone may read; nobody but the owner may write into the folder, while
    // the archive file itself stays writable.
    ASSERT_EQ(chmod(Dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(Path.c_str(), 0666), 0);
    ASSERT_EQ(chmod((Dir / "a.txt").c_str(), 0644), 0);
    ASSERT_EQ(chmod((Dir / "b.bin").c_str(), 0644), 0);
    // The child returns 0 for the expected exception, 2 for another one and 1 if the commit went
    // through. The specific handler stands first because handlers are tried in order.
    int rc = RunWithoutWriteAccess([&] {
        TArcZipKit kit;
        kit.SetFileName(Path);
        kit.RemoveMember("a.txt");
        try {
            kit.SetFileName("");
        } catch (const EFCreateError&) {
            return 0;  // the temporary file could not be created
        } catch (const Exception&) {
            return 2;
        }
        return 1;
    });
    EXPECT_EQ(rc, 0);
    ExpectIntact();
    // A read-only archive file refuses the commit as well.
    ASSERT_EQ(chmod(Path.c_str(), 0444), 0);
    // Renaming over a file needs rights on the folder, not on the file. With the folder now open
    // to everyone, the refusal expected here depends on the archive's own mode being respected.
    ASSERT_EQ(chmod(Dir.Path().c_str(), 0777), 0);
    rc = RunWithoutWriteAccess([&] {
        TArcZipKit kit;
        kit.SetFileName(Path);
        kit.RemoveMember("a.txt");
        try {
            kit.SetFileName("");
        } catch (const EFOpenError&) {
            return 0;
        } catch (const Exception&) {
            return 2;
        }
        return 1;
    });
    EXPECT_EQ(rc, 0);
    ExpectIntact();
}

TEST_F(ZipCommitFailure, RewriteKeepsPermissionsAndSymbolicLinks) {
    // An unusual mode, so a temporary file that merely kept its creation mode, such as 0600 or
    // 0644, would be noticed after the rename.
    ASSERT_EQ(chmod(Path.c_str(), 0640), 0);
    ASSERT_EQ(symlink(Path.c_str(), (Dir / "link.zip").c_str()), 0);
    TArcZipKit kit;
    kit.SetFileName(Dir / "link.zip");
    kit.RemoveMember("a.txt");
    kit.CloseCurrentArchive();
    struct stat st;
    // lstat looks at the link itself, where stat would follow it. Renaming over the link's own
    // name would have left a regular file there and the real archive unchanged.
    ASSERT_EQ(lstat((Dir / "link.zip").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(Path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The change arrived in the file the link points to: of its two members only b.bin is left.
    EXPECT_EQ(test::ParseZip(test::ReadFileBytes(Path)).Entries.size(), 1u);
    EXPECT_TRUE(HiddenFiles(Dir.Path()).empty());
}

}  // namespace
}  // namespace corvale
