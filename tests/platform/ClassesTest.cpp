/*
 * Puts memory and file streams through one shared sequence of writes, seeks, short reads, gaps and
 * truncation, then tests what is particular to each. ExerciseStream expects an empty stream at
 * position 0 and leaves 500 bytes in it, which both callers check afterwards. The remaining tests
 * cover copying between streams, file open modes with their exceptions, and a round trip through a
 * file.
 */
#include "platform/Classes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <numeric>

#include "TestSupport.h"
#include "platform/SysUtils.h"

namespace corvale {
namespace {

// Neighbouring bytes differ and the pattern repeats only every 256, so a read at a slightly wrong
// offset shows: data[150] is 1053 mod 256, or 29, and data[151] is 36.
std::vector<uint8_t> Iota(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

// Behaviour every stream shares, run over both kinds.
void ExerciseStream(TStream& s) {
    auto data = Iota(1000);
    s.WriteBuffer(data.data(), 1000);
    EXPECT_EQ(s.Size(), 1000);
    EXPECT_EQ(s.Position(), 1000);

    EXPECT_EQ(s.Seek(-10, TSeekOrigin::soEnd), 990);
    uint8_t tail[20] = {};
    // From 990 only ten of the twenty bytes exist. Read reports the shortfall in its result, while
    // ReadBuffer raises when it cannot fill the request.
    EXPECT_EQ(s.Read(tail, 20), 10);  // short read at the end
    EXPECT_EQ(tail[0], data[990]);
    EXPECT_EQ(s.Read(tail, 20), 0);
    EXPECT_THROW(s.ReadBuffer(tail, 1), EReadError);

    s.SetPosition(100);
    EXPECT_EQ(s.Seek(50, TSeekOrigin::soCurrent), 150);
    uint8_t one;
    s.ReadBuffer(&one, 1);
    EXPECT_EQ(one, data[150]);

    // Writing past the end leaves a gap of zeros.
    s.Seek(1010, TSeekOrigin::soBeginning);
    uint8_t x = 0xAB;
    s.WriteBuffer(&x, 1);
    EXPECT_EQ(s.Size(), 1011);
    s.SetPosition(1000);
    uint8_t gap[11];
    s.ReadBuffer(gap, 11);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(gap[i], 0) << i;
    EXPECT_EQ(gap[10], 0xAB);

    // The position is 1011 here, beyond the new end, so shrinking must also pull it back.
    s.SetSize(500);
    EXPECT_EQ(s.Size(), 500);
    EXPECT_LE(s.Position(), 500);
}

TEST(Streams, MemoryStreamBasics) {
    TMemoryStream m;
    ExerciseStream(m);
    EXPECT_EQ(m.Memory()[499], Iota(500)[499]);
    m.Clear();
    EXPECT_EQ(m.Size(), 0);
    EXPECT_EQ(m.Position(), 0);
}

TEST(Streams, FileStreamBasics) {
    test::TempDir dir;
    TFileStream f(dir / "a.bin", TFileMode::fmCreate);
    ExerciseStream(f);
    f.Close();
    EXPECT_EQ(test::ReadFileBytes(dir / "a.bin").size(), 500u);
}

TEST(Streams, CopyFromWholeAndPart) {
    TMemoryStream src;
    auto data = Iota(3 << 20);  // larger than one copy buffer
    src.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    TMemoryStream all;
    // The write left src at its end, so a count of 0 has to rewind and copy the whole source; a
    // positive count, as below, starts at the current position.
    EXPECT_EQ(all.CopyFrom(src, 0), static_cast<int64_t>(data.size()));
    EXPECT_EQ(all.Bytes(), data);

    src.SetPosition(10);
    TMemoryStream part;
    EXPECT_EQ(part.CopyFrom(src, 5), 5);
    EXPECT_EQ(part.Bytes(), std::vector<uint8_t>(data.begin() + 10, data.begin() + 15));

    src.SetPosition(static_cast<int64_t>(data.size()) - 2);
    TMemoryStream tooMuch;
    EXPECT_THROW(tooMuch.CopyFrom(src, 5), EReadError);
}

TEST(Streams, FileModesAndErrors) {
    test::TempDir dir;
    const std::string path = dir / "f.bin";
    EXPECT_THROW(TFileStream(path, TFileMode::fmOpenRead), EFOpenError);
    // Caught by hand because the message is checked too; the missing parent folder is what makes
    // creation fail.
    try {
        TFileStream bad(dir / "missing/f.bin", TFileMode::fmCreate);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "Impossible de créer le fichier " + (dir / "missing/f.bin"));
    }
    test::WriteFileText(path, "hello");
    {
        TFileStream r(path, TFileMode::fmOpenRead);
        EXPECT_EQ(r.Size(), 5);
        EXPECT_THROW(r.WriteBuffer("x", 1), EInOutError);  // read-only handle
    }
    {
        TFileStream w(path, TFileMode::fmOpenWrite);
        w.WriteBuffer("J", 1);  // no truncation
    }
    EXPECT_EQ(test::ReadFileBytes(path), (std::vector<uint8_t>{'J', 'e', 'l', 'l', 'o'}));
    {
        TFileStream c(path, TFileMode::fmCreate);  // truncates
    }
    EXPECT_TRUE(test::ReadFileBytes(path).empty());
}

TEST(Streams, MemoryStreamFileRoundTrip) {
    test::TempDir dir;
    TMemoryStream m;
    auto data = Iota(70000);
    m.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    // Saving writes all 70000 bytes although the position is at the end.
    m.SaveToFile(dir / "m.bin");
    TMemoryStream back;
    back.LoadFromFile(dir / "m.bin");
    EXPECT_EQ(back.Bytes(), data);
    EXPECT_EQ(back.Position(), 0);
}

}  // namespace
}  // namespace corvale
