// Malformed files never make a reader touch memory outside its buffers: every
// truncated prefix and thousands of single-byte corruptions of every reader
// and decoder fixture go through the loading dispatch, and so through every reader it
// tries; the TIFF variants decoded on request (LZW in both code layouts,
// Group 4, tiles, CMYK JPEG, BigTIFF) and FillOrder 2 files go through it
// with ReadAllTiff set. Run under AddressSanitizer and UndefinedBehaviorSanitizer (label
// "sanitize"), any stray access aborts.
#include <gtest/gtest.h>

#include <functional>

#include "DecoderFixtures.h"
#include "ReaderFixtures.h"
#include "TiffVariantFixtures.h"
#include "formats/ImageLoading.h"
#include "platform/Classes.h"
#include "platform/SysUtils.h"

namespace corvale {
namespace {

// One way of loading a stream, answering whether the image loaded. Further
// input paths (archive members, say) join as further rows.
struct TLoader {
    const char* name;
    std::function<bool(TStream&, const TLoadOptions&)> load;
};

const TLoader kLoaders[] = {
    {"dispatch", [](TStream& stream, const TLoadOptions& options) {
         TBitmap bitmap;
         return LoadImageFromStream(stream, bitmap, options);
     }},
};

// A fixture and the options it is loaded with.
struct TFixture {
    std::string path;
    TLoadOptions options;
};

constexpr int kCorruptionsPerFixture = 2000;

// Every fixture file: the readers' and the fax, JPEG and ThunderScan decoders';
// and of the TIFF variants, one or two of each decoder and tile layout.
std::vector<TFixture> Fixtures() {
    std::vector<TFixture> fixtures;
    for (const test::TReaderFixture& f : test::ReaderFixtures())
        fixtures.push_back({test::ReaderFixtureDir() + "/" + f.file, {}});
    for (const std::string& path : test::DecoderFixtures()) fixtures.push_back({path, {}});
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
    void Feed(const std::vector<uint8_t>& bytes, const TLoadOptions& options, const std::string& what) {
        for (const TLoader& loader : kLoaders) {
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
            checker.Feed(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)), f.options,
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
            checker.Feed(bytes, f.options, path + Format(" byte %zu changed to %u", at, unsigned(bytes[at])));
            bytes[at] = old;
        }
    }
    EXPECT_EQ(checker.Failures(), 0);
}

}  // namespace
}  // namespace corvale
