// Malformed files never make a reader touch memory outside its buffers: every
// truncated prefix and thousands of single-byte corruptions of every reader
// and decoder fixture go through the loading dispatch, and so through every reader it
// tries, PNG files also with a row sink taking their rows; the TIFF variants
// decoded on request (LZW in both code layouts, Group 4, tiles, CMYK JPEG,
// BigTIFF) and FillOrder 2 files go through it with ReadAllTiff set. Run
// under AddressSanitizer and UndefinedBehaviorSanitizer (label
// "sanitize"), any stray access aborts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "DecoderFixtures.h"
#include "ReaderFixtures.h"
#include "TiffVariantFixtures.h"
#include "formats/ImageLoading.h"
#include "formats/PngTestSupport.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace corvale {
namespace {

// Collects the rows a reader hands over, each row once into a page of the
// size the reader announced; a page too big to hold is not taken.
class TCollectingSink : public TRowSink {
public:
    void Rows(const TBitmap& band, int rows, int first) override {
        if (first < 0 || rows < 1 || first + rows > FPage.Height() || rows > band.Height() ||
            band.Width() != FPage.Width() || band.Format() != FPage.Format()) {
            FStray = true;  // seen after the load: the reader would take an exception for damage
            return;
        }
        for (int r = 0; r < rows; ++r) {
            std::memcpy(FPage.Row(first + r), band.Row(r), size_t(-FPage.RowStep()));
            ++FSeen[size_t(first + r)];
        }
    }
    bool EveryRowOnce() const { return std::all_of(FSeen.begin(), FSeen.end(), [](int n) { return n == 1; }); }
    bool Stray() const { return FStray; }

protected:
    bool Accepts(const TBitmap& shape, int width, int height) noexcept override {
        try {
            FPage.CopyShape(shape);
            FPage.SetSize(width, height);
            FSeen.assign(size_t(height), 0);
            return true;
        } catch (...) {
            return false;
        }
    }

private:
    TBitmap FPage;
    std::vector<int> FSeen;
    bool FStray = false;
};

// One way of loading a stream, answering whether the image loaded. Further
// input paths (archive members, say) join as further rows. A loader for
// rows only runs on the fixtures of readers that hand rows over.
struct TLoader {
    const char* name;
    bool rows;
    std::function<bool(TStream&, const TLoadOptions&)> load;
};

const TLoader kLoaders[] = {
    {"dispatch", false,
     [](TStream& stream, const TLoadOptions& options) {
         TBitmap bitmap;
         return LoadImageFromStream(stream, bitmap, options);
     }},
    {"dispatch with a row sink", true,
     [](TStream& stream, const TLoadOptions& options) {
         TCollectingSink sink;
         TLoadOptions withRows = options;
         withRows.Rows = &sink;
         TBitmap bitmap;
         const bool loaded = LoadImageFromStream(stream, bitmap, withRows);
         if (sink.Stray()) throw std::runtime_error("rows handed over outside the page");
         if (loaded && sink.Taken() && !sink.EveryRowOnce()) throw std::runtime_error("a row not handed over once");
         return loaded;
     }},
};

// A fixture and the options it is loaded with.
struct TFixture {
    std::string path;
    TLoadOptions options;
    bool rows = false;  // also loaded with a row sink
};

// PNG files: a few of the suite (grey, palette, 16-bit colour, alpha,
// interlaced), and images taller than the bands rows are handed over in.
std::vector<TFixture> PngFixtures() {
    static test::TempDir dir;
    std::vector<TFixture> fixtures;
    for (const char* name : {"basn0g08.png", "basn3p04.png", "basn2c16.png", "basn6a08.png", "basi0g08.png"})
        fixtures.push_back({CORVALE_FIXTURE_DIR "/pngsuite/" + std::string(name), {}, true});
    const struct {
        const char* name;
        uint8_t depth, colorType;
    } tall[] = {{"tall-grey8.png", 8, 0}, {"tall-palette4.png", 4, 3}};
    for (const auto& t : tall) {
        const uint32_t width = 33, height = 150;
        const size_t rowBytes = (width * t.depth + 7) / 8;
        test::TBytes raw;
        uint32_t seed = 77;
        for (uint32_t y = 0; y < height; ++y) {
            raw.push_back(uint8_t(y % 5));
            for (size_t i = 0; i < rowBytes; ++i) raw.push_back(uint8_t((seed = seed * 1103515245u + 12345u) >> 26));
        }
        const test::TBytes palette = t.colorType == 3 ? test::MakeChunk("PLTE", test::TBytes(48, 0x40)) : test::TBytes{};
        test::WriteFileBytes(dir / t.name, test::MakePng(test::IhdrData(width, height, t.depth, t.colorType), raw, palette));
        fixtures.push_back({dir / t.name, {}, true});
    }
    return fixtures;
}

constexpr int kCorruptionsPerFixture = 2000;

// Every fixture file: the readers' and the fax, JPEG and ThunderScan decoders';
// and of the TIFF variants, one or two of each decoder and tile layout.
std::vector<TFixture> Fixtures() {
    std::vector<TFixture> fixtures;
    for (const test::TReaderFixture& f : test::ReaderFixtures())
        fixtures.push_back({test::ReaderFixtureDir() + "/" + f.file, {}});
    for (const std::string& path : test::DecoderFixtures()) fixtures.push_back({path, {}});
    for (TFixture& f : PngFixtures()) fixtures.push_back(std::move(f));
    for (const char* name : {"grey8-lzw-pred.tif", "rgb16-lzw-pred-be.tif", "palette8-lzw.tif", "bilevel-g4-lsb.tif",
                             "bilevel-white-g4-be.tif", "rgb8-tiled-lzw-pred.tif", "rgb8-tiled-planar-packbits.tif",
                             "grey16-tiled-deflate-pred-be.tif", "bilevel-tiled-g4.tif", "rgb8-tiled-jpeg.tif",
                             "grey8-im-jpeg.tif", "rgb8-jpeg-rgb-strips.tif", "grey8-old-lzw.tif",
                             "grey8-lsb-lzw.tif", "grey4-lsb.tif", "cmyk8-jpeg-strips.tif", "big-grey8-lzw-be.tif",
                             "big-grey8-lsb.tif"}) {
        test::TiffVariants();  // makes them
        fixtures.push_back({test::TiffVariantDir() + "/" + name, TLoadOptions{true}});
    }
    return fixtures;
}

class TChecker {
public:
    void Feed(const std::vector<uint8_t>& bytes, const TFixture& fixture, const std::string& what) {
        const TLoadOptions& options = fixture.options;
        for (const TLoader& loader : kLoaders) {
            if (loader.rows && !fixture.rows) continue;
            TMemoryStream stream;
            if (!bytes.empty()) stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
            stream.SetPosition(0);
            try {
                loader.load(stream, options);
            } catch (const std::exception& e) {
                if (++FFailures <= 10) ADD_FAILURE() << loader.name << ", " << what << ": foreign exception " << e.what();
            }
        }
    }
    int Failures() const { return FFailures; }

private:
    int FFailures = 0;
};

TEST(ReaderRobustness, TruncatedPrefixes) {
    TChecker checker;
    for (const TFixture& f : Fixtures()) {
        const std::vector<uint8_t> bytes = test::ReadFileBytes(f.path);
        ASSERT_FALSE(bytes.empty()) << f.path;
        for (size_t n = 0; n < bytes.size(); ++n)
            checker.Feed(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)), f,
                         f.path + " cut at " + std::to_string(n));
    }
    EXPECT_EQ(checker.Failures(), 0);
}

TEST(ReaderRobustness, SingleByteCorruptions) {
    TChecker checker;
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (const TFixture& f : Fixtures()) {
        const std::string& path = f.path;
        std::vector<uint8_t> bytes = test::ReadFileBytes(path);
        const size_t size = bytes.size();
        const size_t edge = std::min<size_t>(size, 512);
        for (int i = 0; i < kCorruptionsPerFixture; ++i) {
            // Headers and directories sit at either end of these files: a
            // third of the changes land in the first bytes, a third in the last.
            size_t at = next() % size;
            if (i % 3 == 1) at = next() % edge;
            if (i % 3 == 2) at = size - 1 - next() % edge;
            const uint8_t old = bytes[at];
            bytes[at] = static_cast<uint8_t>(old ^ (1 + next() % 255));
            checker.Feed(bytes, f, path + Format(" byte %zu changed to %u", at, unsigned(bytes[at])));
            bytes[at] = old;
        }
    }
    EXPECT_EQ(checker.Failures(), 0);
}

}  // namespace
}  // namespace corvale
