// The ZIP component on the program's two archive jobs: filling a new archive
// one StoreMember at a time (every call rewrites the whole archive, so the
// cost grows with the square of the member count; staged, as the batch run
// stores, it grows linearly), and extracting every
// member of a 100 MB archive, next to Info-ZIP's `unzip -t` on the same file.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/ArcZipKit.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"
#include "tests/archive/ArcCorpus.h"

namespace corvale {
namespace {

using test::TBytes;

// A scratch folder removed at exit.
class TScratch {
public:
    TScratch() {
        std::string pattern = IncludeTrailingSlash(TempFolder()) + "corvale-bench-XXXXXX";
        if (mkdtemp(pattern.data())) FPath = pattern;
    }
    ~TScratch() {
        std::error_code ec;
        if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
    }
    std::string operator/(const std::string& name) const { return FPath + "/" + name; }

private:
    std::string FPath;
};

TScratch& Scratch() {
    static TScratch scratch;
    return scratch;
}

void BM_StoreMembersOneByOne(benchmark::State& state) {
    const int members = int(state.range(0));
    // Scanned pages as PNG files of about 100 KB each.
    std::vector<TBytes> pages;
    for (int i = 0; i < members; ++i) pages.push_back(test::ScanPng(620, 250, uint32_t(i + 1)));
    const std::string path = Scratch() / "filled.zip";
    double copied = 0, written = 0, input = 0;
    for (auto _ : state) {
        DeleteFile(path);
        copied = written = input = 0;
        TArcZipKit kit;
        kit.SetFileName(path);
        for (int i = 0; i < members; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "p%03d.png", i + 1);
            TMemoryStream s;
            s.WriteBuffer(pages[size_t(i)].data(), int64_t(pages[size_t(i)].size()));
            const int64_t before = FileSizeOf(path);
            kit.StoreMember(name, s);
            // Each rebuild copies the earlier content (less its old directory)
            // into the image and then writes the whole image to the file.
            copied += double(before);
            written += double(FileSizeOf(path));
            input += double(pages[size_t(i)].size());
        }
        kit.CloseCurrentArchive();
    }
    state.counters["members"] = members;
    state.counters["input_MB"] = input / 1e6;
    state.counters["archive_MB"] = double(FileSizeOf(path)) / 1e6;
    state.counters["earlier_bytes_copied_GB"] = copied / 1e9;
    state.counters["bytes_written_GB"] = written / 1e9;
    DeleteFile(path);
}
BENCHMARK(BM_StoreMembersOneByOne)->Arg(500)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The batch run's way: the same pages stored with commits only when the
// pending members reach the archive's size, then one commit on close.
void BM_StoreMembersStaged(benchmark::State& state) {
    const int members = int(state.range(0));
    std::vector<TBytes> pages;
    for (int i = 0; i < members; ++i) pages.push_back(test::ScanPng(620, 250, uint32_t(i + 1)));
    const std::string path = Scratch() / "staged.zip";
    double copied = 0, input = 0;
    int commits = 0;
    for (auto _ : state) {
        DeleteFile(path);
        copied = input = 0;
        commits = 0;
        TArcZipKit kit;
        kit.CommitMode = TArcCommitMode::cmWhenPendingDoubles;
        kit.OnConfirmSave = [&](TArcBaseBrowser&, bool&) { copied += double(FileSizeOf(path)); };
        kit.OnSave = [&](TArcBaseBrowser&) { ++commits; };
        kit.SetFileName(path);
        for (int i = 0; i < members; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "p%04d.png", i + 1);
            TMemoryStream s;
            s.WriteBuffer(pages[size_t(i)].data(), int64_t(pages[size_t(i)].size()));
            kit.StoreMember(name, s);
            input += double(pages[size_t(i)].size());
        }
        kit.CloseCurrentArchive();
    }
    state.counters["members"] = members;
    state.counters["commits"] = commits;
    state.counters["input_MB"] = input / 1e6;
    state.counters["archive_MB"] = double(FileSizeOf(path)) / 1e6;
    state.counters["earlier_bytes_copied_GB"] = copied / 1e9;
    DeleteFile(path);
}
BENCHMARK(BM_StoreMembersStaged)->Arg(500)->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The source side of a run with deleteSourceInZip: every member marked for
// removal one call at a time, the archive rewritten once when the run moves
// on. Each call walks the member list; the file is written once.
void BM_RemoveEveryMember(benchmark::State& state) {
    const int members = int(state.range(0));
    const std::string path = Scratch() / "source.zip";
    {
        DeleteFile(path);
        TArcZipKit kit;
        kit.CommitMode = TArcCommitMode::cmWhenPendingDoubles;
        kit.SetFileName(path);
        const TBytes page = test::ScanPng(620, 250, 1);
        for (int i = 0; i < members; ++i) {
            TMemoryStream s;
            s.WriteBuffer(page.data(), int64_t(page.size()));
            kit.StoreMember(Format("p%04d.tif", i + 1), s);
        }
        kit.CloseCurrentArchive();
    }
    const std::string copy = Scratch() / "source-copy.zip";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        TArcZipKit kit;
        kit.SetFileName(copy);
        for (int i = 0; i < members; ++i) kit.RemoveMember(Format("p%04d.tif", i + 1));
        kit.CloseCurrentArchive();
    }
    state.counters["members"] = members;
    DeleteFile(copy);
    DeleteFile(path);
}
BENCHMARK(BM_RemoveEveryMember)->Arg(500)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// About 100 MB of archive: scanned pages as PNG and TIFF files and text,
// compressed by Info-ZIP zip at its default level.
const std::string& BigArchive(int64_t& content) {
    static std::string path;
    static int64_t total = 0;
    if (path.empty()) {
        std::string files;
        for (uint32_t seed = 1; seed <= 34; ++seed) {
            const TBytes parts[] = {test::ScanPng(1240, 1754, seed), test::ScanTiff(1240, 1754, seed),
                                    test::TextBytes(1000000, seed)};
            const char* ext[] = {"png", "tif", "txt"};
            for (int k = 0; k < 3; ++k) {
                const std::string name = Format("m%u.%s", seed, ext[k]);
                TMemoryStream s;
                s.WriteBuffer(parts[k].data(), int64_t(parts[k].size()));
                s.SaveToFile(Scratch() / name);
                files += " " + name;
                total += int64_t(parts[k].size());
            }
        }
        std::string zip = Scratch() / "big.zip";
        std::string command = "cd " + (Scratch() / "") + " && zip -q big.zip" + files;
        if (std::system(command.c_str()) == 0) path = zip;
    }
    content = total;
    return path;
}

void BM_ExtractEveryMember(benchmark::State& state) {
    int64_t content = 0;
    const std::string& path = BigArchive(content);
    if (path.empty()) {
        state.SkipWithError("zip could not make the archive");
        return;
    }
    int64_t extracted = 0;
    for (auto _ : state) {
        extracted = 0;
        TArcZipKit kit;
        kit.SetFileName(path);
        TMemoryStream s;
        for (int i = 0; i < kit.MemberCount(); ++i) {
            s.SetSize(0);
            kit.ExtractMember(kit.MemberName(i), &s);
            extracted += s.Size();
        }
        kit.CloseCurrentArchive();
    }
    if (extracted != content) state.SkipWithError("extracted bytes differ from the content");
    state.counters["archive_MB"] = double(FileSizeOf(path)) / 1e6;
    state.counters["content_MB"] = double(content) / 1e6;
    state.SetBytesProcessed(state.iterations() * content);
}
BENCHMARK(BM_ExtractEveryMember)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_UnzipTestSameArchive(benchmark::State& state) {
    int64_t content = 0;
    const std::string& path = BigArchive(content);
    if (path.empty()) {
        state.SkipWithError("zip could not make the archive");
        return;
    }
    const std::string command = "unzip -tqq " + path;
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("unzip -t failed");
    state.counters["archive_MB"] = double(FileSizeOf(path)) / 1e6;
    state.SetBytesProcessed(state.iterations() * content);
}
BENCHMARK(BM_UnzipTestSameArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
}  // namespace corvale
