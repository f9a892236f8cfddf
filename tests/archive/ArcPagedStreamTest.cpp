#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "archive/ArcDeflate.h"
#include "archive/ArcInflate.h"
#include "archive/ArcPagedStream.h"
#include "tests/archive/ArcCorpus.h"
#include "platform/Files.h"

namespace corvale {
namespace {

using test::TempDir;
constexpr int kPage = TArcVirtualMemoryStream::PageSize;

// Points the system's temporary folder at a scratch folder for one test, so
// swap files can be counted.
class ScopedTempFolder {
public:
    ScopedTempFolder() {
        const char* old = std::getenv("TMPDIR");
        FHadOld = old != nullptr;
        if (old) FOld = old;
        ::setenv("TMPDIR", FDir.Path().c_str(), 1);
    }
    ~ScopedTempFolder() {
        if (FHadOld) ::setenv("TMPDIR", FOld.c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    const TempDir& Dir() const { return FDir; }

    int SwapFiles() const {
        int n = 0;
        for (const TFolderEntry& e : ListFolder(FDir.Path())) n += e.Name.rfind("VMS", 0) == 0 ? 1 : 0;
        return n;
    }

private:
    TempDir FDir;
    std::string FOld;
    bool FHadOld = false;
};

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    return v;
}

std::vector<uint8_t> ReadAll(TArcVirtualMemoryStream& s) {
    std::vector<uint8_t> out(size_t(s.Size()));
    s.SetPosition(0);
    EXPECT_EQ(s.Read(out.data(), int64_t(out.size())), int64_t(out.size()));
    return out;
}

TEST(ArcPagedStream, SwapFileOnlyBeyondTwentyFivePagesAndDeletedWithTheStore) {
    ScopedTempFolder tmp;
    {
        TArcVirtualMemoryStream s;
        auto data = Pattern(25 * kPage, 1);
        EXPECT_EQ(s.Write(data.data(), int64_t(data.size())), int64_t(data.size()));
        EXPECT_EQ(ReadAll(s), data);
        EXPECT_EQ(s.SwapFileName(), "");
        EXPECT_EQ(tmp.SwapFiles(), 0);
    }
    std::string swapName;
    {
        TArcVirtualMemoryStream s;
        auto data = Pattern(25 * kPage + 1, 2);
        s.Write(data.data(), int64_t(data.size()));
        EXPECT_EQ(ReadAll(s), data);
        EXPECT_LE(s.ResidentPageCount(), TArcVirtualMemoryStream::MaxResidentPages);
        swapName = s.SwapFileName();
        EXPECT_EQ(tmp.SwapFiles(), 1);
        EXPECT_EQ(swapName.rfind(tmp.Dir().Path() + "/VMS", 0), 0u) << swapName;
    }
    EXPECT_FALSE(FileExists(swapName));
    EXPECT_EQ(tmp.SwapFiles(), 0);
}

TEST(ArcPagedStream, LargeStreamKeepsEveryByteThroughRandomAccess) {
    ScopedTempFolder tmp;
    TArcVirtualMemoryStream s;
    std::vector<uint8_t> model(300 * kPage + 123);
    auto data = Pattern(model.size(), 3);
    // Writes in odd pieces, then overwrites scattered ranges, so pages go
    // back and forth between memory and the swap file.
    for (size_t at = 0; at < data.size(); at += 5000) {
        size_t n = std::min<size_t>(5000, data.size() - at);
        s.Write(data.data() + at, int64_t(n));
    }
    model = data;
    uint32_t seed = 99;
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1103515245u + 12345u;
        size_t at = (seed >> 8) % model.size();
        size_t n = std::min<size_t>(1 + (seed % 9000), model.size() - at);
        auto patch = Pattern(n, seed);
        s.SetPosition(int64_t(at));
        s.Write(patch.data(), int64_t(n));
        std::copy(patch.begin(), patch.end(), model.begin() + long(at));
        if (i % 7 == 0) {
            size_t r = (seed >> 4) % model.size();
            size_t rn = std::min<size_t>(7000, model.size() - r);
            std::vector<uint8_t> got(rn);
            s.SetPosition(int64_t(r));
            ASSERT_EQ(s.Read(got.data(), int64_t(rn)), int64_t(rn));
            ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + long(r))) << "read at " << r;
        }
    }
    EXPECT_EQ(s.ResidentPageCount(), TArcVirtualMemoryStream::MaxResidentPages);
    EXPECT_EQ(ReadAll(s), model);
}

TEST(ArcPagedStream, ReadsStopAtTheSizeAndGapsReadAsZeros) {
    ScopedTempFolder tmp;
    TArcVirtualMemoryStream s;
    uint8_t buf[16] = {};
    EXPECT_EQ(s.Read(buf, 16), 0);  // new store: size 0

    s.Write("abcdef", 6);
    s.SetPosition(10);
    EXPECT_EQ(s.Read(buf, 16), 0);  // beyond the size
    s.SetPosition(4);
    EXPECT_EQ(s.Read(buf, 16), 2);
    EXPECT_EQ(s.Position(), 6);

    // A gap of many pages, some of them pushed out to the swap file.
    const int64_t far = 40 * kPage + 10;
    EXPECT_EQ(s.Seek(far, TSeekOrigin::soBeginning), far);
    EXPECT_EQ(s.Size(), 6);
    s.Write("xyz", 3);
    EXPECT_EQ(s.Size(), far + 3);
    std::vector<uint8_t> all = ReadAll(s);
    std::vector<uint8_t> expected(size_t(far + 3), 0);
    std::copy_n("abcdef", 6, expected.begin());
    std::copy_n("xyz", 3, expected.begin() + far);
    EXPECT_EQ(all, expected);

    // A position before the start reads and writes nothing.
    s.SetPosition(-5);
    EXPECT_EQ(s.Read(buf, 4), 0);
    EXPECT_EQ(s.Write("q", 1), 0);
    EXPECT_EQ(s.Size(), far + 3);
}

TEST(ArcPagedStream, SeekOriginsAndInvalidOrigin) {
    TArcVirtualMemoryStream s;
    s.Write("0123456789", 10);
    EXPECT_EQ(s.Seek(3, TSeekOrigin::soBeginning), 3);
    EXPECT_EQ(s.Seek(4, TSeekOrigin::soCurrent), 7);
    EXPECT_EQ(s.Seek(-2, TSeekOrigin::soEnd), 8);
    EXPECT_EQ(s.Seek(5, TSeekOrigin::soEnd), 15);  // not clamped
    try {
        s.Seek(0, static_cast<TSeekOrigin>(3));
        FAIL() << "no exception";
    } catch (const EArcVMSInvalidOrigin& e) {
        EXPECT_EQ(e.Message(), "VMS: invalid origin 3, should be 0, 1, 2");
    }
    EXPECT_EQ(s.Position(), 15);
}

TEST(ArcPagedStream, ShrinkingDropsPagesAndCutBytesDoNotComeBack) {
    ScopedTempFolder tmp;
    TArcVirtualMemoryStream s;
    auto data = Pattern(60 * kPage, 4);
    s.Write(data.data(), int64_t(data.size()));
    const int64_t cut = 3 * kPage + 100;
    s.SetSize(cut);
    EXPECT_EQ(s.Size(), cut);
    EXPECT_EQ(s.Position(), cut);
    EXPECT_EQ(ReadAll(s), std::vector<uint8_t>(data.begin(), data.begin() + cut));

    s.SetSize(50 * kPage);  // grows without writing
    std::vector<uint8_t> expected(data.begin(), data.begin() + cut);
    expected.resize(50 * kPage, 0);
    EXPECT_EQ(ReadAll(s), expected);
    s.SetPosition(s.Size());
    EXPECT_EQ(s.Write("end", 3), 3);
    EXPECT_EQ(s.Size(), 50 * kPage + 3);
}

TEST(ArcPagedStream, SwapFolderInUseOrFallback) {
    ScopedTempFolder tmp;
    TempDir own;
    struct TCase {
        std::string Folder;
        std::string ExpectedPrefix;
    };
    const TCase cases[] = {
        {own.Path(), own.Path() + "/VMS"},
        {own.Path() + "/missing", tmp.Dir().Path() + "/VMS"},
        {"", tmp.Dir().Path() + "/VMS"},
    };
    for (const TCase& c : cases) {
        TArcVirtualMemoryStream s;
        s.SetSwapFolder(c.Folder);
        auto data = Pattern(30 * kPage, 5);
        s.Write(data.data(), int64_t(data.size()));
        EXPECT_EQ(s.SwapFileName().rfind(c.ExpectedPrefix, 0), 0u) << c.Folder << " -> " << s.SwapFileName();
        EXPECT_EQ(ReadAll(s), data);
    }
}

// Eviction order is observable through the swap file: only pages written
// out can be damaged there.
TEST(ArcPagedStream, EvictsTheLeastRecentlyUsedPage) {
    ScopedTempFolder tmp;
    TArcVirtualMemoryStream s;
    auto data = Pattern(25 * kPage, 6);
    s.Write(data.data(), int64_t(data.size()));
    // Touch page 0 so that page 1 becomes the oldest; page 25 then evicts it.
    uint8_t b;
    s.SetPosition(0);
    s.Read(&b, 1);
    s.SetPosition(25 * kPage);
    s.Write("z", 1);
    ASSERT_NE(s.SwapFileName(), "");
    EXPECT_EQ(FileSizeOf(s.SwapFileName()), 2 * kPage);  // page 1 only, at its offset

    // Damage the swap file: reading page 1 now fails, page 0 (resident) not.
    ASSERT_EQ(::truncate(s.SwapFileName().c_str(), 0), 0);
    s.SetPosition(kPage);
    try {
        s.Read(&b, 1);
        FAIL() << "no exception";
    } catch (const EArcVMSReadFail& e) {
        EXPECT_EQ(e.Message(), "VMS: Failed to read 4096 bytes from swap file " + s.SwapFileName());
    }
    EXPECT_EQ(s.ResidentPageCount(), 25);
    s.SetPosition(0);
    ASSERT_EQ(s.Read(&b, 1), 1);
    EXPECT_EQ(b, data[0]);
}

TEST(ArcPagedStream, FailedSwapFileLeavesTheStoreUnchanged) {
    TArcVirtualMemoryStream s;
    s.SetSwapFolder("/proc");  // exists, but no file can be made there
    auto data = Pattern(25 * kPage, 7);
    s.Write(data.data(), int64_t(data.size()));
    s.SetPosition(25 * kPage);
    try {
        s.Write("more", 4);
        FAIL() << "no exception";
    } catch (const EArcVMSErrorOpenSwap& e) {
        EXPECT_EQ(e.Message().rfind("VMS: Cannot open swap file /proc/VMS", 0), 0u) << e.Message();
    }
    EXPECT_EQ(s.Size(), 25 * kPage);
    EXPECT_EQ(s.ResidentPageCount(), 25);
    EXPECT_EQ(ReadAll(s), data);
}

// The use counter restarts at zero before it would overflow; eviction still
// picks the least recently used page afterwards.
class TCounterProbe : public TArcVirtualMemoryStream {
public:
    void SetCounter(int32_t v) { FUseCounter = v; }
    int32_t Counter() const { return FUseCounter; }
};

TEST(ArcPagedStream, UseCounterResetsBeforeOverflow) {
    ScopedTempFolder tmp;
    TCounterProbe s;
    auto data = Pattern(25 * kPage, 8);
    s.Write(data.data(), int64_t(data.size()));
    s.SetCounter(INT32_MAX - 1);
    uint8_t b;
    s.SetPosition(3 * kPage);
    s.Read(&b, 1);  // takes INT32_MAX
    s.SetPosition(4 * kPage);
    s.Read(&b, 1);  // resets every page to 0, then takes 1
    EXPECT_EQ(s.Counter(), 1);
    // All other pages now count 0: the first in offset order goes first.
    s.SetPosition(25 * kPage);
    s.Write("z", 1);
    EXPECT_EQ(FileSizeOf(s.SwapFileName()), kPage);  // page 0
    EXPECT_EQ(ReadAll(s).size(), size_t(25 * kPage + 1));
}

// The archive writer deflates members into a store and later reads them
// back: a stream far larger than the resident pages survives both ways.
TEST(ArcPagedStream, HoldsADeflatedStreamLargerThanItsPages) {
    ScopedTempFolder tmp;
    const test::TBytes data = test::MixedCorpus(1 << 20);
    TMemoryStream source;
    source.WriteBuffer(data.data(), int64_t(data.size()));
    source.SetPosition(0);
    TArcVirtualMemoryStream packed;
    const uint32_t crc = Deflate(source, packed);
    EXPECT_GT(packed.Size(), 40 * kPage);
    EXPECT_NE(packed.SwapFileName(), "");
    packed.SetPosition(0);
    TArcVirtualMemoryStream unpacked;
    EXPECT_EQ(Inflate(packed, unpacked), crc);
    EXPECT_EQ(packed.Position(), packed.Size());
    EXPECT_TRUE(ReadAll(unpacked) == data);
}

}  // namespace
}  // namespace corvale
