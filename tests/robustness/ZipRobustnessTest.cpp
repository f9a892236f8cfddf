// Truncated and corrupted archives never crash the reader: opening either
// succeeds or raises the component's exception, and extracting every member
// returns normally. Runs under the sanitizers with the image readers.
#include <gtest/gtest.h>

#include "archive/ZipTestSupport.h"
#include "archive/ArcZipKit.h"
#include "platform/Files.h"

namespace corvale {
namespace {

using test::TempDir;

// Opens bytes as an archive and extracts every member; false when an
// exception other than the program's own escaped.
bool Exercise(const TempDir& dir, const std::vector<uint8_t>& bytes) {
    const std::string path = dir / "v.zip";
    // A new file each time: rewriting a truncated one makes ext4 flush it.
    DeleteFile(path);
    test::WriteFileBytes(path, bytes);
    TArcZipKit kit;
    kit.Password = "pw";
    try {
        kit.SetFileName(path);
        for (int i = 0; i < kit.MemberCount(); ++i) {
            TMemoryStream out;
            kit.ExtractMember(kit.MemberName(i), &out);
        }
    } catch (const Exception&) {
    } catch (...) {
        return false;
    }
    // The component is freed without a commit: nothing is written back.
    return true;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> Samples(const TempDir& dir) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> samples;
    const std::string legacy = std::string(CORVALE_FIXTURE_DIR) + "/zip-legacy/";
    for (std::string name : {"shrink.zip", "reduce.zip", "implode.zip", "example-i.zip", "example-r.zip", "d64.zip"})
        samples.emplace_back(name, test::ReadFileBytes(legacy + name));
    test::WriteFileBytes(dir / "t.txt", test::PageBytes(6000, 1));
    test::WriteFileBytes(dir / "n.bin", test::NoiseBytes(700, 2));
    EXPECT_EQ(test::Run("cd " + dir.Path() + " && zip -q plain.zip t.txt n.bin && zip -q -P pw enc.zip t.txt && "
                        "zip -q -fz- - t.txt n.bin | cat > desc.zip"),
              0);
    // With 64-bit records: end records and local blocks of Info-ZIP
    // streaming, 8-byte data descriptor sizes, central blocks of zipfile.
    EXPECT_EQ(test::Run("cd " + dir.Path() +
                        " && cat t.txt | zip -q z64.zip - && cat t.txt | zip -q - - | cat > z64pipe.zip"),
              0);
    EXPECT_EQ(test::MakePythonZip64(dir, dir / "py64.zip", (dir / "t.txt") + " " + (dir / "n.bin"), true), 0);
    for (std::string name : {"plain.zip", "enc.zip", "desc.zip", "z64.zip", "z64pipe.zip", "py64.zip"})
        samples.emplace_back(name, test::ReadFileBytes(dir / name));
    return samples;
}

TEST(ZipRobustness, TruncatedArchives) {
    TempDir dir;
    for (auto& [name, bytes] : Samples(dir)) {
        // Every length of the small ones, about 400 of the large one.
        size_t step = std::max<size_t>(1, bytes.size() / 400);
        for (size_t n = 0; n < bytes.size(); n += step) {
            std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(n));
            ASSERT_TRUE(Exercise(dir, cut)) << name << " cut at " << n;
        }
        // The tail cut away but the directory kept: members run past the end.
        if (bytes.size() > 200) {
            std::vector<uint8_t> holed = bytes;
            for (size_t i = 30; i < bytes.size() / 2; ++i) holed[i] = 0;
            ASSERT_TRUE(Exercise(dir, holed)) << name << " zeroed";
        }
    }
}

TEST(ZipRobustness, CorruptedArchives) {
    TempDir dir;
    uint32_t seed = 2024;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (auto& [name, bytes] : Samples(dir)) {
        // Random bytes changed, one to eight at a time.
        for (int round = 0; round < 250; ++round) {
            std::vector<uint8_t> v = bytes;
            int changes = 1 + int(next() % 8);
            for (int k = 0; k < changes; ++k) v[next() % v.size()] = uint8_t(next());
            ASSERT_TRUE(Exercise(dir, v)) << name << " round " << round;
        }
        // Every 16-bit field set to its extremes at every even offset of the
        // records after the data (lengths, counts, methods and offsets).
        const size_t from = bytes.size() > 400 ? bytes.size() - 400 : 0;
        for (size_t at = from; at + 1 < bytes.size(); at += 2) {
            for (uint16_t value : {uint16_t(0), uint16_t(0xFFFF), uint16_t(0x8000)}) {
                std::vector<uint8_t> v = bytes;
                v[at] = uint8_t(value);
                v[at + 1] = uint8_t(value >> 8);
                ASSERT_TRUE(Exercise(dir, v)) << name << " field at " << at;
            }
        }
    }
}

}  // namespace
}  // namespace corvale
