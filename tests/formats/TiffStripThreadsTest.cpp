// Strips decoded on several threads give what decoding them one after the
// other gives: the raster, the error raised, and what a failed load leaves in
// the raster, on sound and on damaged multi-strip files of every coder that
// decodes strips apart. Files are written by tiffcp at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FaxTestEncoder.h"
#include "PageSink.h"
#include "TestSupport.h"
#include "TiffBuilder.h"
#include "formats/ImageReaders.h"
#include "platform/Classes.h"

namespace corvale {
namespace {

using test::Bytes;
using test::TempDir;
using test::TiffBuilder;
using namespace test::tiff_types;

constexpr int kWidth = 151, kHeight = 97;

// Pages with some structure in every row, so that a row converted into the
// wrong place, or one left out, shows.
Bytes ColourPixels() {
    Bytes p;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            p.push_back(uint8_t((x * 7 + y * 3) ^ (x * y)));
            p.push_back(uint8_t(x * 255 / kWidth));
            p.push_back(uint8_t((y * 13) ^ (x / 4)));
        }
    return p;
}

// Bilevel rows, most significant bit first, 1 = black.
Bytes BilevelRows() {
    const int rowBytes = (kWidth + 7) / 8;
    Bytes rows(size_t(rowBytes) * kHeight, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (((x / 5 + y / 3) % 2 == 0) != ((x * y) % 7 == 0)) rows[size_t(y * rowBytes + x / 8)] |= uint8_t(0x80 >> (x % 8));
    return rows;
}

struct TFixture {
    std::string name;
    Bytes file;
    bool readAll = false;
};

// tiffcp's encodings of one colour, one grey and one bilevel page, a few rows
// a strip, and modified Huffman strips written here (tiffcp writes none).
std::vector<TFixture> MakeFixtures() {
    TempDir dir;
    const Bytes colour = ColourPixels();
    Bytes ppm;
    const std::string header = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    ppm.assign(header.begin(), header.end());
    ppm.insert(ppm.end(), colour.begin(), colour.end());
    test::WriteFileBytes(dir / "colour.ppm", ppm);
    const Bytes bilevel = BilevelRows();
    Bytes pbm;
    const std::string pbmHeader = "P4\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n";
    pbm.assign(pbmHeader.begin(), pbmHeader.end());
    pbm.insert(pbm.end(), bilevel.begin(), bilevel.end());
    test::WriteFileBytes(dir / "bilevel.pbm", pbm);
    const std::string quiet = " >/dev/null 2>&1";
    if (test::Run("convert " + dir / "colour.ppm" + " -compress none " + dir / "colour.tif" + quiet) != 0 ||
        test::Run("convert " + dir / "colour.ppm" + " -colorspace gray -compress none " + dir / "grey.tif" + quiet) != 0 ||
        test::Run("convert " + dir / "bilevel.pbm" + " -compress none " + dir / "bilevel.tif" + quiet) != 0)
        throw std::runtime_error("ImageMagick failed");
    std::vector<TFixture> fixtures;
    auto tiffcp = [&](const std::string& name, const std::string& source, const std::string& options, bool readAll) {
        if (test::Run("tiffcp " + options + " " + dir / source + " " + dir / name + quiet) != 0)
            throw std::runtime_error("tiffcp failed for " + name);
        fixtures.push_back({name, test::ReadFileBytes(dir / name), readAll});
    };
    tiffcp("colour-deflate-predictor.tif", "colour.tif", "-c zip:2 -r 5", false);
    tiffcp("grey-deflate.tif", "grey.tif", "-c zip -r 4", false);
    tiffcp("grey-packbits.tif", "grey.tif", "-c packbits -r 3", false);
    tiffcp("colour-lzw-predictor.tif", "colour.tif", "-c lzw:2 -r 6", true);
    tiffcp("bilevel-g3.tif", "bilevel.tif", "-c g3:1d -r 8", false);
    tiffcp("bilevel-g4.tif", "bilevel.tif", "-c g4 -r 7", true);

    const int rowBytes = (kWidth + 7) / 8;
    std::vector<Bytes> strips;
    for (int y = 0; y < kHeight; y += 9)
        strips.push_back(test::EncodeModifiedHuffman(bilevel.data() + size_t(y) * rowBytes, size_t(std::min(9, kHeight - y)),
                                                     kWidth, false, false));
    TiffBuilder mh;
    mh.Tag(256, SHORT, {uint32_t(kWidth)}).Tag(257, SHORT, {uint32_t(kHeight)}).Tag(258, SHORT, {1});
    mh.Tag(259, SHORT, {2}).Tag(262, SHORT, {0}).Tag(278, SHORT, {9}).Strips(strips);
    fixtures.push_back({"bilevel-mh.tif", mh.Build(), false});
    return fixtures;
}

const std::vector<TFixture>& Fixtures() {
    static const std::vector<TFixture> fixtures = MakeFixtures();
    return fixtures;
}

// The strip arrays of a little-endian file's first directory.
struct TStripArrays {
    std::vector<size_t> offsetAt, countAt;  // where each element is stored
    int offsetSize = 4, countSize = 4;
};

uint32_t Get(const Bytes& f, size_t at, int size) {
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | f[at + size_t(i)];
    return v;
}

void Put(Bytes& f, size_t at, int size, uint32_t v) {
    for (int i = 0; i < size; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
}

TStripArrays StripArrays(const Bytes& f) {
    EXPECT_EQ(f[0], 'I');
    TStripArrays a;
    const size_t ifd = Get(f, 4, 4);
    const uint32_t entries = Get(f, ifd, 2);
    for (uint32_t e = 0; e < entries; ++e) {
        const size_t at = ifd + 2 + 12 * e;
        const uint32_t tag = Get(f, at, 2), type = Get(f, at + 2, 2), count = Get(f, at + 4, 4);
        if (tag != 273 && tag != 279) continue;
        const int size = type == SHORT ? 2 : 4;
        const size_t data = size_t(count) * size <= 4 ? at + 8 : Get(f, at + 8, 4);
        auto& positions = tag == 273 ? a.offsetAt : a.countAt;
        (tag == 273 ? a.offsetSize : a.countSize) = size;
        for (uint32_t k = 0; k < count; ++k) positions.push_back(data + k * size_t(size));
    }
    return a;
}

// Raises the short-read error on any read that reaches byte failAt.
class TFailingStream : public TMemoryStream {
public:
    explicit TFailingStream(int64_t failAt) : FFailAt(failAt) {}
    int64_t Read(void* buffer, int64_t count) override {
        const int64_t at = Position();
        if (at <= FFailAt && FFailAt < at + count) {
            // Slow to fail, so that other threads have decoded later strips by then.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            throw EReadError();
        }
        return TMemoryStream::Read(buffer, count);
    }

private:
    int64_t FFailAt;
};

struct TDecoded {
    std::string error;
    TPixelFormat format = TPixelFormat::DeviceFormat;
    int width = 0, height = 0;
    std::vector<TRGBQuad> table;
    Bytes bits;
    uint32_t currentRow = 0, currentStrip = 0;
    unsigned threadsUsed = 0;
};

TDecoded Decode(const Bytes& file, bool readAll, unsigned threads, int64_t failAt = -1) {
    TFailingStream stream(failAt);
    stream.WriteBuffer(file.data(), int64_t(file.size()));
    stream.SetPosition(0);
    TTIFFGraphic reader;
    TLoadOptions options;
    options.ReadAllTiff = readAll;
    reader.SetLoadOptions(options);
    reader.SetDecodeThreads(threads);
    TDecoded d;
    try {
        reader.ReadImage(stream);
    } catch (const Exception& e) {
        d.error = e.Message();
    }
    d.format = reader.Format();
    d.width = reader.Width();
    d.height = reader.Height();
    d.table = reader.ColorTable();
    d.bits.assign(reader.Bits(), reader.Bits() + reader.BitsSize());
    d.currentRow = reader.Properties.currentRow;
    d.currentStrip = reader.Properties.currentStrip;
    d.threadsUsed = reader.StripThreadsUsed();
    return d;
}

void ExpectSame(const TDecoded& got, const TDecoded& want) {
    EXPECT_EQ(got.error, want.error);
    EXPECT_EQ(got.format, want.format);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_TRUE(got.table == want.table);
    EXPECT_TRUE(got.bits == want.bits) << "raster bytes differ";
    EXPECT_EQ(got.currentRow, want.currentRow);
    EXPECT_EQ(got.currentStrip, want.currentStrip);
}

struct TDamage {
    const char* name;
    // Changes the file; answers the byte whose read fails, or -1.
    int64_t (*apply)(Bytes& file, const TStripArrays& a);
};

uint32_t OffsetOf(const Bytes& f, const TStripArrays& a, size_t strip) { return Get(f, a.offsetAt[strip], a.offsetSize); }
uint32_t CountOf(const Bytes& f, const TStripArrays& a, size_t strip) { return Get(f, a.countAt[strip], a.countSize); }

const TDamage kDamages[] = {
    {"sound", [](Bytes&, const TStripArrays&) -> int64_t { return -1; }},
    {"garbage inside strip 3",
     [](Bytes& f, const TStripArrays& a) -> int64_t {
         const uint32_t at = OffsetOf(f, a, 3), n = CountOf(f, a, 3);
         for (uint32_t i = n / 4; i < n - n / 4; ++i) f[at + i] ^= uint8_t(0x5A + i);
         return -1;
     }},
    {"strip 4 cut short",
     [](Bytes& f, const TStripArrays& a) -> int64_t {
         Put(f, a.countAt[4], a.countSize, CountOf(f, a, 4) / 2);
         return -1;
     }},
    {"strip 5 beyond the end",
     [](Bytes& f, const TStripArrays& a) -> int64_t {
         Put(f, a.offsetAt[5], a.offsetSize, uint32_t(f.size() + 100));
         return -1;
     }},
    {"strips 2 and 6 unreadable",
     [](Bytes& f, const TStripArrays& a) -> int64_t {
         // The later failure must not be the one reported: strip 6's read
         // fails, and strip 2 raises its own error first by failing too.
         Put(f, a.offsetAt[2], a.offsetSize, OffsetOf(f, a, 6));
         Put(f, a.countAt[2], a.countSize, CountOf(f, a, 6));
         return OffsetOf(f, a, 6);
     }},
    {"read fails at strip 6", [](Bytes& f, const TStripArrays& a) -> int64_t { return OffsetOf(f, a, 6) + 1; }},
};

TEST(TiffStripThreads, ThreadsDecodeAsOneThreadDoes) {
    for (const TFixture& fixture : Fixtures()) {
        const TStripArrays arrays = StripArrays(fixture.file);
        ASSERT_GE(arrays.offsetAt.size(), 8u) << fixture.name;
        const TDecoded sound = Decode(fixture.file, fixture.readAll, 1);
        ASSERT_EQ(sound.error, "") << fixture.name;
        for (const TDamage& damage : kDamages) {
            SCOPED_TRACE(fixture.name + ", " + damage.name);
            Bytes file = fixture.file;
            const int64_t failAt = damage.apply(file, arrays);
            const TDecoded one = Decode(file, fixture.readAll, 1, failAt);
            EXPECT_EQ(one.threadsUsed, 1u);
            // The damage shows, so the comparison covers what it does.
            if (std::string(damage.name) != "sound") {
                EXPECT_FALSE(one.bits == sound.bits && one.error.empty());
            }
            for (unsigned threads : {2u, 3u}) {
                const TDecoded many = Decode(file, fixture.readAll, threads, failAt);
                EXPECT_EQ(many.threadsUsed, threads);
                ExpectSame(many, one);
            }
        }
    }
}

TEST(TiffStripThreads, FailedReadLeavesTheRowsBeforeItsStrip) {
    // The one-thread result that the threads must give, spelled out: rows of
    // the strips before the failing one as in the sound image, the rest white.
    const TFixture& fixture = Fixtures().front();
    const TStripArrays arrays = StripArrays(fixture.file);
    const TDecoded sound = Decode(fixture.file, fixture.readAll, 1);
    for (unsigned threads : {1u, 2u}) {
        const TDecoded failed = Decode(fixture.file, fixture.readAll, threads, OffsetOf(fixture.file, arrays, 6) + 1);
        EXPECT_EQ(failed.error, "Erreur de lecture du flux");
        EXPECT_EQ(failed.currentStrip, 6u);
        EXPECT_EQ(failed.currentRow, 30u);  // 5 rows a strip
        const size_t stride = sound.bits.size() / size_t(sound.height);
        // Rows are stored bottom-up: the image's top 30 rows are the last ones.
        const size_t whiteBytes = stride * size_t(kHeight - 30);
        EXPECT_TRUE(std::all_of(failed.bits.begin(), failed.bits.begin() + long(whiteBytes),
                                [](uint8_t b) { return b == 0xFF; }));
        EXPECT_TRUE(std::equal(failed.bits.begin() + long(whiteBytes), failed.bits.end(),
                               sound.bits.begin() + long(whiteBytes)));
    }
}

TEST(TiffStripThreads, OneThreadWhereOrderIsHeard) {
    // A progress listener hears every row in order; an image of one strip has
    // nothing to share.
    const TFixture& fixture = Fixtures().front();
    TMemoryStream stream;
    stream.WriteBuffer(fixture.file.data(), int64_t(fixture.file.size()));
    stream.SetPosition(0);
    TTIFFGraphic reader;
    reader.SetDecodeThreads(2);
    std::vector<int> percents;
    reader.OnProgress = [&](TProgressStage stage, int percent, bool, const TProgressRect&, const std::string&) {
        if (stage == TProgressStage::psRunning) percents.push_back(percent);
    };
    reader.ReadImage(stream);
    EXPECT_EQ(reader.StripThreadsUsed(), 1u);
    ASSERT_EQ(percents.size(), size_t(kHeight));
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

    const TDecoded single = Decode(TiffBuilder().Grey(4, 3, 8, {0x0B, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 32773).Build(),
                                   false, 2);
    EXPECT_EQ(single.error, "");
    EXPECT_EQ(single.threadsUsed, 1u);
}

// Handed to a sink, every row comes once and as the raster would hold it, in
// bands of consecutive strips, on any number of threads; strips that do not
// reach the last rows leave them white. A damaged file fails as it does
// without a sink, and the sink is dropped.
TEST(TiffStripThreads, ASinkGetsTheRowsTheRasterWouldHold) {
    std::vector<TFixture> fixtures = Fixtures();
    {
        // One row a strip, and strips that stop 13 rows short of the page.
        TempDir dir;
        const TFixture& grey = fixtures[1];
        test::WriteFileBytes(dir / "grey.tif", grey.file);
        ASSERT_EQ(test::Run("tiffcp -c zip -r 1 " + dir / "grey.tif" + " " + dir / "rows.tif"), 0);
        fixtures.push_back({"grey-deflate-rows.tif", test::ReadFileBytes(dir / "rows.tif"), false});
        TFixture shortStrips = fixtures.back();
        shortStrips.name = "strips short of the page";
        const size_t ifd = Get(shortStrips.file, 4, 4);
        for (uint32_t e = 0; e < Get(shortStrips.file, ifd, 2); ++e) {
            const size_t at = ifd + 2 + 12 * e;
            if (Get(shortStrips.file, at, 2) == 257) Put(shortStrips.file, at + 8, Get(shortStrips.file, at + 2, 2) == SHORT ? 2 : 4, kHeight + 13);
        }
        fixtures.push_back(shortStrips);
        // Stored rows, a few a strip and in one strip, which is read in pieces.
        test::WriteFileBytes(dir / "colour.tif", fixtures[0].file);
        ASSERT_EQ(test::Run("tiffcp -c none -r 5 " + dir / "colour.tif" + " " + dir / "stored.tif"), 0);
        ASSERT_EQ(test::Run("tiffcp -c none -r 1000 " + dir / "colour.tif" + " " + dir / "stored-one.tif"), 0);
        fixtures.push_back({"stored.tif", test::ReadFileBytes(dir / "stored.tif"), false});
        fixtures.push_back({"stored-one.tif", test::ReadFileBytes(dir / "stored-one.tif"), false});
    }
    for (const TFixture& fixture : fixtures) {
        const TStripArrays arrays = StripArrays(fixture.file);
        for (const TDamage& damage : kDamages) {
            // The damages touch strips 2 to 6.
            if (arrays.offsetAt.size() < 8 && std::string(damage.name) != "sound") continue;
            SCOPED_TRACE(fixture.name + ", " + damage.name);
            Bytes file = fixture.file;
            const int64_t failAt = damage.apply(file, arrays);
            const TDecoded kept = Decode(file, fixture.readAll, 1, failAt);
            for (unsigned threads : {1u, 2u, 3u}) {
                TFailingStream stream(failAt);
                stream.WriteBuffer(file.data(), int64_t(file.size()));
                stream.SetPosition(0);
                test::TPageSink sink;
                TTIFFGraphic reader;
                TLoadOptions options;
                options.ReadAllTiff = fixture.readAll;
                options.Rows = &sink;
                reader.SetLoadOptions(options);
                reader.SetDecodeThreads(threads);
                std::string error;
                try {
                    reader.ReadImage(stream);
                } catch (const Exception& e) {
                    error = e.Message();
                }
                EXPECT_EQ(error, kept.error) << threads;
                if (!kept.error.empty()) {
                    EXPECT_FALSE(sink.Taken());
                    EXPECT_TRUE(sink.WasDropped);
                    continue;
                }
                ASSERT_TRUE(sink.Taken()) << threads;
                EXPECT_EQ(reader.Width(), 0);
                EXPECT_EQ(reader.BitsSize(), 0u);
                EXPECT_EQ(sink.Width(), kept.width);
                EXPECT_EQ(sink.Height(), kept.height);
                EXPECT_TRUE(sink.EveryRowOnce()) << threads;
                EXPECT_EQ(sink.Page.Format(), kept.format);
                EXPECT_TRUE(sink.Page.ColorTable() == kept.table);
                EXPECT_TRUE(Bytes(sink.Page.Bits(), sink.Page.Bits() + sink.Page.BitsSize()) == kept.bits) << threads;
            }
        }
    }
}

}  // namespace
}  // namespace corvale
