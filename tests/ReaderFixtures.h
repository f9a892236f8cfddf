// The TIFF and TGA fixtures made at test time by tests/fixtures/make_reader_fixtures.py
// (PIL, ImageMagick, tiffcp), with the pixels each must decode to.
#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "imaging/Bitmap.h"
#include "platform/Classes.h"

namespace corvale::test {

struct TReaderFixture {
    std::string file;     // name in ReaderFixtureDir()
    // "ok", "fail" (compression refused by its reader), "refused" (samples it
    // cannot reconstruct) or "tiled" (refused without ReadAllTiff)
    std::string outcome;
    std::string format;   // pixel format name for "ok"
    int width = 0;
    int height = 0;
    bool alpha = false;             // expected holds a fourth byte per pixel
    std::vector<uint8_t> expected;  // blue, green, red (, fourth byte) per pixel, top row first
    std::string twin;  // for separate planes: the same image interleaved, in ReaderFixtureDir()
};

inline TempDir& ReaderFixtureFolder() {
    static TempDir dir;
    return dir;
}

inline std::string ReaderFixtureDir() { return ReaderFixtureFolder().Path(); }

// Makes the fixtures once per test program.
inline const std::vector<TReaderFixture>& ReaderFixtures() {
    static const std::vector<TReaderFixture> fixtures = [] {
        const std::string dir = ReaderFixtureDir();
        const std::string script = std::string(CORVALE_TEST_DIR) + "/fixtures/make_reader_fixtures.py";
        if (Run("/usr/bin/python3 '" + script + "' '" + dir + "'") != 0)
            throw std::runtime_error("making the reader fixtures failed");
        std::vector<TReaderFixture> list;
        std::ifstream manifest(dir + "/manifest.txt");
        std::string line;
        while (std::getline(manifest, line)) {
            std::istringstream in(line);
            TReaderFixture f;
            int alpha = 0;
            in >> f.file >> f.outcome >> f.format >> f.width >> f.height >> alpha >> f.twin;
            f.alpha = alpha != 0;
            if (f.outcome == "ok") f.expected = ReadFileBytes(dir + "/" + f.file + ".bgr");
            list.push_back(f);
        }
        return list;
    }();
    return fixtures;
}

// A memory stream holding bytes, positioned at 0.
inline TMemoryStream StreamOf(const std::vector<uint8_t>& bytes) {
    TMemoryStream s;
    if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    s.SetPosition(0);
    return s;
}

// A reader of type R that has read bytes; raises what the reader raises.
template <class R>
std::unique_ptr<R> LoadReader(const std::vector<uint8_t>& bytes) {
    TMemoryStream s = StreamOf(bytes);
    auto reader = std::make_unique<R>();
    reader->ReadImage(s);
    return reader;
}

// The first n bytes of row y.
inline std::vector<uint8_t> RowBytes(const TBitmap& b, int y, size_t n) { return {b.Row(y), b.Row(y) + n}; }

inline bool IsTargaFixture(const TReaderFixture& f) { return f.file.ends_with(".tga"); }

}  // namespace corvale::test
