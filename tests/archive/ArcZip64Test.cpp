// Archives with 64-bit records: read from other tools, damaged ones refused,
// written past 65,535 members and past 4 GiB; archives that fit the classic
// records are written exactly as before.
#include <gtest/gtest.h>
#include <unistd.h>

#include "ZipTestSupport.h"
#include "archive/ArcZipKit.h"
#include "archive/ArcZipRecords.h"
#include "platform/Files.h"

namespace corvale {
namespace {

using test::ErrorOf;
using test::Extract;
using test::Le16;
using test::Le32;
using test::Le64;
using test::PutLe;
using test::TempDir;

constexpr uint32_t kZip64End = 0x06064B50, kZip64Locator = 0x07064B50;

void Store(TArcZipKit& kit, const std::string& name, const std::vector<uint8_t>& bytes) {
    TMemoryStream s;
    test::FillStream(s, bytes);
    kit.StoreMember(name, s);
}

struct FailureLog {
    std::vector<int> Codes;
    void Attach(TArcZipKit& kit) {
        kit.OnProcessItemFailure = [this](TArcBaseBrowser&, TArcArchiveItem*, TArcProcessType, TArcErrorClass,
                                          int code) { Codes.push_back(code); };
    }
};

using Members = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// Opens the archive and checks its member list and every member's bytes.
void ExpectMembers(const std::string& path, const Members& expected, const std::string& label) {
    TArcZipKit kit;
    ASSERT_EQ(ErrorOf([&] { kit.SetFileName(path); }), "") << label;
    FailureLog log;
    log.Attach(kit);
    ASSERT_EQ(kit.MemberCount(), int(expected.size())) << label;
    for (int i = 0; i < kit.MemberCount(); ++i) {
        const auto& [name, bytes] = expected[size_t(i)];
        EXPECT_EQ(kit.MemberName(i), name) << label;
        EXPECT_EQ(kit.MemberSize(i), int32_t(bytes.size())) << label << " " << name;
        EXPECT_EQ(Extract(kit, name), bytes) << label << " " << name;
    }
    EXPECT_TRUE(log.Codes.empty()) << label;
}

// unzip, Python's zipfile and 7z (when present) test the archive and count
// the members it holds.
void ExpectToolsAccept(const TempDir& dir, const std::string& archive, size_t members) {
    const std::string q = " >/dev/null 2>&1";
    EXPECT_EQ(test::Run("unzip -tq " + archive + q), 0) << "unzip -t " << archive;
    EXPECT_EQ(test::Run("test \"$(unzip -Z1 " + archive + " | wc -l)\" = " + std::to_string(members)), 0)
        << "unzip -Z1 " << archive;
    EXPECT_EQ(test::RunPython(dir,
                              "import sys, zipfile\n"
                              "z = zipfile.ZipFile(sys.argv[1])\n"
                              "sys.exit(0 if len(z.infolist()) == int(sys.argv[2]) and z.testzip() is None else 1)\n",
                              archive + " " + std::to_string(members)),
              0)
        << "zipfile " << archive;
    if (test::Run("command -v 7z" + q) == 0) {
        EXPECT_EQ(test::Run("7z t -bd " + archive + q), 0) << "7z t " << archive;
    }
}

bool HasZip64EndRecords(const std::vector<uint8_t>& b) {
    return b.size() >= 42 && Le32(b, b.size() - 42) == kZip64Locator;
}

// Archives of Info-ZIP streaming (64-bit end records, 64-bit blocks in local
// headers, data descriptors with 8-byte sizes) and of Python's zipfile are
// listed and extracted exactly; a member stored next to their members
// rewrites them into an archive the tools accept.
TEST(Zip64Read, ArchivesOfOtherToolsListExtractAndRewrite) {
    TempDir dir;
    const auto page = test::PageBytes(40000, 7), noise = test::NoiseBytes(3000, 8), added = test::PageBytes(900, 9);
    test::WriteFileBytes(dir / "page.txt", page);
    test::WriteFileBytes(dir / "noise.bin", noise);
    const std::string cd = "cd " + dir.Path() + " && ";
    const std::string files = (dir / "page.txt") + " " + (dir / "noise.bin");

    struct Case {
        std::string Archive;
        std::function<int()> Make;
        Members Expected;
        bool Zip64End;  // ends with 64-bit end records
    } cases[] = {
        {"stdin.zip", [&] { return test::Run(cd + "cat page.txt | zip -q stdin.zip -"); }, {{"-", page}}, true},
        // Written to a pipe: 64-bit sizes in the local header and the data
        // descriptor, which is the one that holds them.
        {"stdin-pipe.zip", [&] { return test::Run(cd + "cat page.txt | zip -q - - | cat > stdin-pipe.zip"); },
         {{"-", page}}, false},
        {"python-force.zip", [&] { return test::MakePythonZip64(dir, dir / "python-force.zip", files, false); },
         {{"page.txt", page}, {"noise.bin", noise}}, false},
        {"python-low.zip", [&] { return test::MakePythonZip64(dir, dir / "python-low.zip", files, true); },
         {{"page.txt", page}, {"noise.bin", noise}}, true},
    };
    for (const Case& c : cases) {
        const std::string path = dir / c.Archive;
        ASSERT_EQ(c.Make(), 0) << c.Archive;
        const auto original = test::ReadFileBytes(path);
        ASSERT_EQ(HasZip64EndRecords(original), c.Zip64End) << c.Archive;
        ExpectMembers(path, c.Expected, c.Archive);

        TArcZipKit kit;
        kit.SetFileName(path);
        Store(kit, "added.png", added);
        kit.CloseCurrentArchive();
        Members now = c.Expected;
        now.emplace_back("added.png", added);
        ExpectMembers(path, now, c.Archive + " rewritten");
        ExpectToolsAccept(dir, path, now.size());
        // Every member fits the classic records now: none uses 64-bit ones.
        const auto rewritten = test::ReadFileBytes(path);
        EXPECT_FALSE(HasZip64EndRecords(rewritten)) << c.Archive;
        for (const auto& e : test::ParseZip(rewritten).Entries) {
            EXPECT_NE(e.LocalCompressedSize, 0xFFFFFFFFu) << c.Archive << " " << e.Name;
            EXPECT_EQ(e.Extra.find(std::string("\x01\x00", 2)), std::string::npos) << c.Archive << " " << e.Name;
        }
    }
}

// Where the parts of an archive of Python's zipfile with lowered limits lie:
// page.txt's central block holds its two sizes, noise.bin's its two sizes
// and its offset.
struct Zip64Layout {
    size_t Record, Locator, End, Directory, PageBlock, NoiseBlock;
};

Zip64Layout LayoutOf(const std::vector<uint8_t>& b) {
    Zip64Layout l{};
    l.End = b.size() - 22;
    l.Locator = l.End - 20;
    l.Record = size_t(Le64(b, l.Locator + 8));
    l.Directory = size_t(Le64(b, l.Record + 48));
    EXPECT_EQ(Le32(b, l.Locator), kZip64Locator);
    EXPECT_EQ(Le32(b, l.Record), kZip64End);
    size_t p = l.Directory;
    for (size_t* block : {&l.PageBlock, &l.NoiseBlock}) {
        EXPECT_EQ(Le32(b, p), 0x02014B50u);
        const size_t n = Le16(b, p + 28), m = Le16(b, p + 30), k = Le16(b, p + 32);
        *block = p + 46 + n;
        EXPECT_EQ(Le16(b, *block), 1);
        p += 46 + n + m + k;
    }
    EXPECT_EQ(Le16(b, l.PageBlock + 2), 16);
    EXPECT_EQ(Le16(b, l.NoiseBlock + 2), 24);
    return l;
}

TEST(Zip64Read, DamagedRecordsFailCleanly) {
    TempDir dir;
    const auto page = test::PageBytes(40000, 7), noise = test::NoiseBytes(3000, 8);
    test::WriteFileBytes(dir / "page.txt", page);
    test::WriteFileBytes(dir / "noise.bin", noise);
    ASSERT_EQ(test::MakePythonZip64(dir, dir / "good.zip", (dir / "page.txt") + " " + (dir / "noise.bin"), true), 0);
    const auto good = test::ReadFileBytes(dir / "good.zip");
    const Zip64Layout l = LayoutOf(good);
    ASSERT_FALSE(::testing::Test::HasFailure());
    ExpectMembers(dir / "good.zip", {{"page.txt", page}, {"noise.bin", noise}}, "undamaged");

    // Damage that makes the directory unreadable: opening fails.
    const std::pair<std::string, std::function<void(std::vector<uint8_t>&)>> unreadable[] = {
        {"64-bit end record cut short",
         [&](auto& b) { b.erase(b.begin() + long(l.Record + 40), b.begin() + long(l.Record + 48)); }},
        {"record size too small", [&](auto& b) { PutLe(b, l.Record + 4, 20, 8); }},
        {"record size past its locator", [&](auto& b) { PutLe(b, l.Record + 4, 45, 8); }},
        {"locator pointing past the end", [&](auto& b) { PutLe(b, l.Locator + 8, b.size() + 100, 8); }},
        {"locator pointing at 2^64 - 1", [&](auto& b) { PutLe(b, l.Locator + 8, ~uint64_t(0), 8); }},
        {"locator pointing at the directory", [&](auto& b) { PutLe(b, l.Locator + 8, l.Directory, 8); }},
        {"directory offset past the record", [&](auto& b) { PutLe(b, l.Record + 48, l.Record + 1, 8); }},
        {"directory size past the record", [&](auto& b) { PutLe(b, l.Record + 40, uint64_t(1) << 33, 8); }},
        {"classic directory offset disagreeing", [&](auto& b) { PutLe(b, l.End + 16, l.Directory + 1, 4); }},
        {"directory offset marker without a locator",
         [&](auto& b) {
             PutLe(b, l.End + 16, 0xFFFFFFFF, 4);
             PutLe(b, l.Locator, 0, 4);
         }},
        {"central block too short for its markers", [&](auto& b) { PutLe(b, l.PageBlock + 2, 8, 2); }},
        {"central block missing", [&](auto& b) { PutLe(b, l.PageBlock, 0x7777, 2); }},
    };
    for (const auto& [label, damage] : unreadable) {
        auto bytes = good;
        damage(bytes);
        const std::string path = dir / "bad.zip";
        DeleteFile(path);
        test::WriteFileBytes(path, bytes);
        TArcZipKit kit;
        EXPECT_EQ(ErrorOf([&] { kit.SetFileName(path); }), "Invalid file - not a PKZip file") << label;
        ASSERT_NE(kit.Archive(), nullptr) << label;
        EXPECT_EQ(kit.Archive()->Status(), ArchiveState::Unusable) << label;
        kit.CloseCurrentArchive();
        EXPECT_EQ(test::ReadFileBytes(path), bytes) << label;
    }

    // Damage to one member's 64-bit values: the directory reads, that member
    // fails to extract (reported, never a crash) and the other is whole.
    struct MemberCase {
        std::string Label;
        std::function<void(std::vector<uint8_t>&)> Damage;
        std::string Member;
        size_t MaxOut;
    } members[] = {
        {"local header offset past the end", [&](auto& b) { PutLe(b, l.NoiseBlock + 20, uint64_t(1) << 40, 8); },
         "noise.bin", 0},
        {"local header offset 2^64 - 1", [&](auto& b) { PutLe(b, l.NoiseBlock + 20, ~uint64_t(0), 8); }, "noise.bin",
         0},
        {"local header offset inside the data", [&](auto& b) { PutLe(b, l.NoiseBlock + 20, 40, 8); }, "noise.bin", 0},
        // The block's uncompressed size is the one the reader trusts.
        {"uncompressed size smaller than the data", [&](auto& b) { PutLe(b, l.PageBlock + 4, 100, 8); }, "page.txt",
         100},
        {"sizes of stored data past the end",
         [&](auto& b) {
             PutLe(b, l.NoiseBlock + 4, uint64_t(1) << 40, 8);
             PutLe(b, l.NoiseBlock + 12, uint64_t(1) << 40, 8);
         },
         "noise.bin", good.size()},
    };
    for (const MemberCase& c : members) {
        auto bytes = good;
        c.Damage(bytes);
        const std::string path = dir / "member.zip";
        DeleteFile(path);
        test::WriteFileBytes(path, bytes);
        TArcZipKit kit;
        ASSERT_EQ(ErrorOf([&] { kit.SetFileName(path); }), "") << c.Label;
        FailureLog log;
        log.Attach(kit);
        std::vector<uint8_t> out;
        EXPECT_NO_THROW(out = Extract(kit, c.Member)) << c.Label;
        EXPECT_LE(out.size(), c.MaxOut) << c.Label;
        EXPECT_EQ(log.Codes.size(), 1u) << c.Label;
        const std::string other = c.Member == "page.txt" ? "noise.bin" : "page.txt";
        EXPECT_EQ(Extract(kit, other), other == "page.txt" ? page : noise) << c.Label;
    }

    // A rewrite never copies a member whose data would run past the end of
    // the file (here by more than any signed 64-bit count): the commit fails
    // and the archive stays as it was.
    for (uint64_t size : {uint64_t(1) << 40, (uint64_t(1) << 63) + 1}) {
        auto bytes = good;
        PutLe(bytes, l.NoiseBlock + 12, size, 8);
        const std::string path = dir / "copy.zip";
        DeleteFile(path);
        test::WriteFileBytes(path, bytes);
        TArcZipKit kit;
        kit.SetFileName(path);
        kit.RemoveMember("page.txt");
        EXPECT_EQ(ErrorOf([&] { kit.CloseCurrentArchive(); }), "Invalid file - not a PKZip file") << size;
        EXPECT_EQ(test::ReadFileBytes(path), bytes) << size;
    }
}

// An archive whose members lie past 4 GiB (a sparse file: a 5 GiB hole,
// then an archive Python's zipfile appends): the central records hold the
// offsets in 64-bit blocks and the directory lies past 4 GiB too. Removing a
// member rewrites it into a small archive of classic records.
TEST(Zip64Read, MembersAndDirectoryPast4GiB) {
    TempDir dir;
    const auto page = test::PageBytes(40000, 7), noise = test::NoiseBytes(3000, 8);
    test::WriteFileBytes(dir / "page.txt", page);
    test::WriteFileBytes(dir / "noise.bin", noise);
    const std::string path = dir / "far.zip";
    ASSERT_EQ(test::RunPython(dir,
                              "import sys, zipfile\n"
                              "with open(sys.argv[1], 'wb') as f: f.truncate(5 << 30)\n"
                              "with zipfile.ZipFile(sys.argv[1], 'a') as z:\n"
                              "    z.write(sys.argv[2], 'page.txt', zipfile.ZIP_DEFLATED)\n"
                              "    z.write(sys.argv[3], 'noise.bin', zipfile.ZIP_STORED)\n",
                              path + " " + (dir / "page.txt") + " " + (dir / "noise.bin")),
              0);
    ASSERT_GT(FileSizeOf(path), int64_t(5) << 30);
    ExpectMembers(path, {{"page.txt", page}, {"noise.bin", noise}}, "far.zip");

    TArcZipKit kit;
    kit.SetFileName(path);
    kit.RemoveMember("noise.bin");
    kit.CloseCurrentArchive();
    const auto bytes = test::ReadFileBytes(path);
    ASSERT_LT(bytes.size(), page.size());
    EXPECT_FALSE(HasZip64EndRecords(bytes));
    const auto z = test::ParseZip(bytes);
    ASSERT_EQ(z.Entries.size(), 1u);
    EXPECT_EQ(z.Entries[0].Offset, 0u);
    ExpectMembers(path, {{"page.txt", page}}, "far.zip rewritten");
    ExpectToolsAccept(dir, path, 1);
}

// 65,537 members: the end record holds 0xFFFF and the 64-bit end record the
// count; the members' own records stay classic. Two removed leave 65,535,
// which the classic records hold again.
TEST(Zip64Write, MoreThan65535Members) {
    TempDir dir;
    const std::string path = dir / "many.zip";
    const int count = 65537;
    auto content = [](int i) {
        return i % 5000 == 0 ? test::PageBytes(3000, uint32_t(i)) : std::vector<uint8_t>{uint8_t(i), uint8_t(i >> 8)};
    };
    {
        TArcZipKit kit;
        kit.CommitMode = TArcCommitMode::cmWhenPendingDoubles;  // as the batch run stores
        kit.SetFileName(path);
        for (int i = 0; i < count; ++i) Store(kit, Format("m%05d.png", i), content(i));
        kit.CloseCurrentArchive();
    }
    auto bytes = test::ReadFileBytes(path);
    ASSERT_TRUE(HasZip64EndRecords(bytes));
    const size_t end = bytes.size() - 22, locator = end - 20, record = size_t(Le64(bytes, locator + 8));
    ASSERT_EQ(Le32(bytes, record), kZip64End);
    EXPECT_EQ(record + 56, locator);
    EXPECT_EQ(Le64(bytes, record + 4), 44u);
    EXPECT_EQ(Le16(bytes, record + 14), 45);  // version needed
    EXPECT_EQ(Le64(bytes, record + 24), uint64_t(count));
    EXPECT_EQ(Le64(bytes, record + 32), uint64_t(count));
    EXPECT_EQ(Le32(bytes, locator + 16), 1u);  // disks
    EXPECT_EQ(Le16(bytes, end + 8), 0xFFFF);
    EXPECT_EQ(Le16(bytes, end + 10), 0xFFFF);
    // Directory size and offset fit: the classic fields hold them.
    const uint64_t directory = Le64(bytes, record + 48);
    EXPECT_EQ(Le32(bytes, end + 12), Le64(bytes, record + 40));
    EXPECT_EQ(Le32(bytes, end + 16), directory);
    EXPECT_EQ(directory + Le64(bytes, record + 40), record);
    EXPECT_EQ(Le32(bytes, size_t(directory)), 0x02014B50u);
    EXPECT_EQ(Le16(bytes, size_t(directory) + 6), 20);  // the first member: deflated, classic
    EXPECT_EQ(Le16(bytes, size_t(directory) + 30), 0);  // no extra field

    {
        TArcZipKit kit;
        kit.SetFileName(path);
        ASSERT_EQ(kit.MemberCount(), count);
        for (int i : {0, 1, 4999, 5000, 65535, 65536}) {
            EXPECT_EQ(kit.MemberName(i), Format("m%05d.png", i));
            EXPECT_EQ(Extract(kit, Format("m%05d.png", i)), content(i)) << i;
        }
    }
    ExpectToolsAccept(dir, path, size_t(count));

    {
        TArcZipKit kit;
        kit.SetFileName(path);
        kit.RemoveMember("m00003.png");
        kit.RemoveMember("m65536.png");
        kit.CloseCurrentArchive();
    }
    bytes = test::ReadFileBytes(path);
    EXPECT_FALSE(HasZip64EndRecords(bytes));
    EXPECT_EQ(Le16(bytes, bytes.size() - 22 + 10), 65535);
    {
        TArcZipKit kit;
        kit.SetFileName(path);
        ASSERT_EQ(kit.MemberCount(), 65535);
        EXPECT_EQ(kit.MemberName(65534), "m65535.png");
        EXPECT_EQ(kit.IndexOfMember("m00003.png"), -1);
    }
    ExpectToolsAccept(dir, path, 65535);
}

// Values past the classic fields, written and read back through the records
// the rebuild writes: only the values that do not fit go into the 64-bit
// block, in its order, and only those records need version 4.5.
TEST(Zip64Records, CentralAndLocalRecordsWithLargeValues) {
    const uint64_t G = uint64_t(1) << 30;
    const std::string timestamp("UT\x05\x00\x01\x00\x00\x00\x00", 9);  // another block, kept
    struct Case {
        std::string Label;
        uint64_t Uncompressed, Compressed, Offset;
        std::vector<uint64_t> Block;  // central block values
    } cases[] = {
        {"classic", 5000, 1200, 70000, {}},
        {"offset past 4 GiB", 5000, 1200, 5 * G, {5 * G}},
        {"offset at the marker", 5000, 1200, 0xFFFFFFFF, {0xFFFFFFFF}},
        {"uncompressed past 4 GiB", 6 * G, 100000, 0, {6 * G}},
        {"compressed size alone at the marker", 0xFFFFFFF0, 0xFFFFFFFF, 10, {0xFFFFFFFF}},
        {"everything", 6 * G, 5 * G, 7 * G, {6 * G, 5 * G, 7 * G}},
    };
    for (const Case& c : cases) {
        TArcZipDirectoryFileHeader h;
        h.VersionMadeBy = 20;
        h.VersionNeededToExtract = 20;
        h.CompressionMethod = 8;
        h.CRC32 = 0x12345678;
        h.UncompressedSize = c.Uncompressed;
        h.CompressedSize = c.Compressed;
        h.RelativeOffset = c.Offset;
        h.FileName = "p001.png";
        h.ExtraField = timestamp;
        TMemoryStream s;
        h.SaveToStream(s);
        const auto b = s.Bytes();
        const bool zip64 = !c.Block.empty();
        SCOPED_TRACE(c.Label);
        EXPECT_EQ(Le16(b, 6), zip64 ? 45 : 20);
        EXPECT_EQ(Le32(b, 20), c.Compressed >= 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(c.Compressed));
        EXPECT_EQ(Le32(b, 24), c.Uncompressed >= 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(c.Uncompressed));
        EXPECT_EQ(Le32(b, 42), c.Offset >= 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(c.Offset));
        const size_t blockLength = zip64 ? 4 + 8 * c.Block.size() : 0;
        ASSERT_EQ(Le16(b, 30), blockLength + timestamp.size());
        ASSERT_EQ(b.size(), 46 + 8 + blockLength + timestamp.size());
        if (zip64) {
            EXPECT_EQ(Le16(b, 54), 1);
            EXPECT_EQ(Le16(b, 56), 8 * c.Block.size());
            for (size_t i = 0; i < c.Block.size(); ++i) EXPECT_EQ(Le64(b, 58 + 8 * i), c.Block[i]);
        }
        EXPECT_EQ(std::string(b.end() - long(timestamp.size()), b.end()), timestamp);

        s.SetPosition(0);
        TArcZipDirectoryFileHeader back;
        back.LoadFromStream(s);
        EXPECT_EQ(back.UncompressedSize, c.Uncompressed);
        EXPECT_EQ(back.CompressedSize, c.Compressed);
        EXPECT_EQ(back.RelativeOffset, c.Offset);
        EXPECT_EQ(back.ExtraField, timestamp);
        // Writing what was read gives the same bytes.
        TMemoryStream again;
        back.SaveToStream(again);
        EXPECT_EQ(again.Bytes(), b);

        // A local header carries both sizes once one does not fit; an
        // offset is not its business.
        TArcZipLocalFileHeader local;
        static_cast<TArcZipSharedFields&>(local) = h;
        local.FileName = h.FileName;
        local.ExtraField = timestamp;
        TMemoryStream ls;
        local.SaveToStream(ls);
        const auto lb = ls.Bytes();
        const bool sizes = c.Uncompressed >= 0xFFFFFFFF || c.Compressed >= 0xFFFFFFFF;
        EXPECT_EQ(Le16(lb, 4), sizes ? 45 : 20);
        EXPECT_EQ(Le32(lb, 18), sizes ? 0xFFFFFFFF : uint32_t(c.Compressed));
        EXPECT_EQ(Le32(lb, 22), sizes ? 0xFFFFFFFF : uint32_t(c.Uncompressed));
        ASSERT_EQ(Le16(lb, 28), (sizes ? 20 : 0) + timestamp.size());
        if (sizes) {
            EXPECT_EQ(Le16(lb, 38), 1);
            EXPECT_EQ(Le16(lb, 40), 16);
            EXPECT_EQ(Le64(lb, 42), c.Uncompressed);
            EXPECT_EQ(Le64(lb, 50), c.Compressed);
        }
        ls.SetPosition(0);
        TArcZipLocalFileHeader localBack;
        localBack.LoadFromStream(ls);
        EXPECT_EQ(localBack.UncompressedSize, c.Uncompressed);
        EXPECT_EQ(localBack.CompressedSize, c.Compressed);

        // A data descriptor after such a local header has 8-byte sizes.
        TArcZipDataDescriptor d;
        d.CRC32 = h.CRC32;
        d.CompressedSize = c.Compressed;
        d.UncompressedSize = c.Uncompressed;
        TMemoryStream ds;
        d.SaveToStream(ds, h.HasZip64Sizes());
        const auto db = ds.Bytes();
        ASSERT_EQ(db.size(), sizes ? 20u : 12u);
        EXPECT_EQ(sizes ? Le64(db, 4) : Le32(db, 4), c.Compressed);
        EXPECT_EQ(sizes ? Le64(db, 12) : Le32(db, 8), c.Uncompressed);
    }
}

// The end records, written where a directory of that size and offset ends
// (in a sparse file) and read back.
TEST(Zip64Records, EndRecordsWithLargeValues) {
    TempDir dir;
    const uint64_t G = uint64_t(1) << 30;
    struct Case {
        std::string Label;
        uint64_t Entries, Size, Offset;
        bool Zip64;
    } cases[] = {
        {"classic", 300, 20000, 400000, false},
        {"exactly 65,535 members", 65535, 20000, 400000, false},
        {"65,536 members", 65536, 20000, 400000, true},
        {"directory past 4 GiB", 12, 900, 5 * G, true},
        {"directory of 4 GiB", 12, 4 * G, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        TArcZipDirectoryFileFooter f;
        f.EntriesOnDisk = f.TotalEntries = c.Entries;
        f.DirectorySize = c.Size;
        f.DirectoryOffset = c.Offset;
        f.ZipfileComment = "comment";
        const std::string path = dir / "end.zip";
        DeleteFile(path);
        TFileStream s(path, TFileMode::fmCreate);
        const int64_t directoryEnd = int64_t(c.Offset + c.Size);
        s.SetPosition(directoryEnd);
        f.SaveToStream(s);
        const int64_t records = (c.Zip64 ? 76 : 0) + 22 + 7;
        ASSERT_EQ(s.Size(), directoryEnd + records);
        std::vector<uint8_t> b(size_t(records), 0);
        s.SetPosition(directoryEnd);
        s.ReadBuffer(b.data(), records);
        const size_t end = b.size() - 22 - 7;
        EXPECT_EQ(Le16(b, end + 8), c.Entries > 65535 ? 0xFFFF : c.Entries);
        EXPECT_EQ(Le16(b, end + 10), c.Entries > 65535 ? 0xFFFF : c.Entries);
        EXPECT_EQ(Le32(b, end + 12), c.Size >= 0xFFFFFFFF ? 0xFFFFFFFF : c.Size);
        EXPECT_EQ(Le32(b, end + 16), c.Offset >= 0xFFFFFFFF ? 0xFFFFFFFF : c.Offset);
        if (c.Zip64) {
            EXPECT_EQ(Le32(b, 0), kZip64End);
            EXPECT_EQ(Le64(b, 24), c.Entries);
            EXPECT_EQ(Le64(b, 40), c.Size);
            EXPECT_EQ(Le64(b, 48), c.Offset);
            EXPECT_EQ(Le32(b, 56), kZip64Locator);
            EXPECT_EQ(Le64(b, 64), uint64_t(directoryEnd));
        }

        s.SetPosition(directoryEnd + int64_t(end));
        TArcZipDirectoryFileFooter back;
        back.LoadFromStream(s);
        EXPECT_EQ(back.LoadZip64FromStream(s, directoryEnd + int64_t(end)),
                  c.Zip64 ? directoryEnd : directoryEnd + int64_t(end));
        EXPECT_EQ(back.TotalEntries, c.Entries);
        EXPECT_EQ(back.EntriesOnDisk, c.Entries);
        EXPECT_EQ(back.DirectorySize, c.Size);
        EXPECT_EQ(back.DirectoryOffset, c.Offset);
        EXPECT_EQ(back.ZipfileComment, "comment");
    }
}

// Archives that fit the classic records come out byte for byte as the writer
// wrote them before it knew 64-bit records (fixtures in zip-writer/, written
// by that writer with the same members and time stamp).
TEST(Zip64Write, ClassicArchivesAreWrittenAsBefore) {
    TempDir dir;
    const std::string fixtures = std::string(CORVALE_FIXTURE_DIR) + "/zip-writer/";
    {
        TArcZipKit kit;
        kit.Clock = +[]() -> uint32_t { return 0x5A2B6000u; };
        kit.SetFileName(dir / "classic.zip");
        Store(kit, "p001.png", test::PageBytes(5000, 1));
        Store(kit, "noise.bin", test::NoiseBytes(700, 2));
        Store(kit, "empty.png", {});
        Store(kit, "sub/p002.tif.png", test::PageBytes(3000, 3));
        Store(kit, "caf\xC3\xA9.png", test::PageBytes(900, 4));
        kit.CloseCurrentArchive();
    }
    const auto written = test::ReadFileBytes(dir / "classic.zip");
    EXPECT_EQ(written, test::ReadFileBytes(fixtures + "classic.zip"));
    // A rewrite copying members, after a removal.
    test::WriteFileBytes(dir / "rewritten.zip", written);
    {
        TArcZipKit kit;
        kit.SetFileName(dir / "rewritten.zip");
        kit.RemoveMember("noise.bin");
        kit.CloseCurrentArchive();
    }
    EXPECT_EQ(test::ReadFileBytes(dir / "rewritten.zip"), test::ReadFileBytes(fixtures + "classic-rewritten.zip"));
}

}  // namespace
}  // namespace corvale
