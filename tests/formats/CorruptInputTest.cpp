// Damaged PNG and JPEG data: loading says yes or no and never crashes or
// raises. PNG damage is made behind valid CRCs so that it reaches the header
// checks and the decoder instead of stopping at the CRC test.
#include <gtest/gtest.h>

#include "formats/ImageLoading.h"
#include "formats/JpegImage.h"
#include "formats/PngTestSupport.h"

namespace corvale {
namespace {

using namespace test;

struct TRandom {
    uint32_t state;
    uint32_t Next(uint32_t bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % bound;
    }
};

TBytes Rebuild(const std::vector<TChunkView>& chunks) {
    TBytes png = kPngSignature;
    for (auto& c : chunks) {
        TBytes framed = MakeChunk(c.type, c.data);
        png.insert(png.end(), framed.begin(), framed.end());
    }
    return png;
}

bool LoadsQuietly(const TBytes& bytes) {
    TMemoryStream stream;
    LoadBytes(stream, bytes);
    TBitmap bitmap;
    bool loaded = LoadImageFromStream(stream, bitmap);
    if (loaded) {
        // What loaded must be a usable raster.
        EXPECT_GT(bitmap.Width(), 0);
        if (bitmap.Width() > 0 && bitmap.Height() > 0) bitmap.PixelColor(bitmap.Width() - 1, bitmap.Height() - 1);
    }
    return loaded;
}

TEST(CorruptInput, DamagedPngBehindValidCrcs) {
    const char* files[] = {"basi0g01.png", "basi2c16.png", "basi3p02.png", "basn6a16.png", "s03i3p01.png",
                           "tbbn0g04.png", "basi4a08.png", "oi9n2c16.png"};
    TRandom random{12345};
    int loaded = 0, rejected = 0;
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const auto chunks = ParseChunks(ReadFileBytes(std::string(CORVALE_FIXTURE_DIR "/pngsuite/") + file));
        ASSERT_GE(chunks.size(), 3u);
        for (int round = 0; round < 300; ++round) {
            auto damaged = chunks;
            auto& c = damaged[random.Next(uint32_t(damaged.size()))];
            switch (random.Next(3)) {
                case 0:  // a few bytes changed
                    for (int n = 1 + int(random.Next(3)); n > 0 && !c.data.empty(); --n)
                        c.data[random.Next(uint32_t(c.data.size()))] = uint8_t(random.Next(256));
                    break;
                case 1:  // cut short
                    c.data.resize(random.Next(uint32_t(c.data.size() + 1)));
                    break;
                default:  // header fields that size the decoding
                    if (damaged[0].data.size() >= 13) damaged[0].data[8 + random.Next(5)] = uint8_t(random.Next(20));
                    break;
            }
            TBytes bytes = Rebuild(damaged);
            if (random.Next(4) == 0) bytes.resize(random.Next(uint32_t(bytes.size())));
            EXPECT_NO_THROW(LoadsQuietly(bytes) ? ++loaded : ++rejected);
        }
    }
    // Both outcomes must occur, or the damage did not reach the decoder.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(rejected, 0);
}

TEST(CorruptInput, DamagedJpeg) {
    TBitmap b;
    b.SetFormat(TPixelFormat::Rgb24);
    b.SetSize(48, 40);
    for (int y = 0; y < 40; ++y)
        for (int i = 0; i < 144; ++i) b.Row(y)[i] = uint8_t(i * y);
    TJPEGImage jpeg;
    jpeg.AssignFromRaster(b);
    jpeg.Encode();
    const TBytes good = jpeg.Data();
    TRandom random{777};
    for (int round = 0; round < 400; ++round) {
        TBytes bytes = good;
        for (int n = 1 + int(random.Next(4)); n > 0; --n) bytes[2 + random.Next(uint32_t(bytes.size() - 2))] = uint8_t(random.Next(256));
        if (random.Next(3) == 0) bytes.resize(random.Next(uint32_t(bytes.size())));
        EXPECT_NO_THROW(LoadsQuietly(bytes));
    }
}

}  // namespace
}  // namespace corvale
