// JPEG-compressed TIFF files written by tiffcp, GraphicsMagick and
// ImageMagick, through the TIFF reader and strip by strip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

#include "DecoderTestSupport.h"
#include "formats/ImageReaders.h"
#include "formats/TiffJpegDecoder.h"
#include "formats/WarningBox.h"
#include "platform/Classes.h"

namespace corvale {
namespace {

using Bytes = std::vector<uint8_t>;
using test::ReadTiffStrips;
using test::TempDir;
using test::TiffStripFile;

// The header record as the reader fills it for such a file.
TImageProperties PropertiesOf(const TiffStripFile& f) {
    TImageProperties p;
    p.width = f.width;
    p.height = f.height;
    p.sampleBits = uint8_t(f.bitsPerSample);
    p.sampleCount = uint8_t(f.samplesPerPixel);
    p.pixelBits = uint8_t(p.sampleBits * p.sampleCount);
    p.codec = CodecKind::JpegCodec;
    p.planarConfig = f.planarConfig;
    p.scheme = f.photometric == 6 ? SampleScheme::YCbCr : f.photometric == 2 ? SampleScheme::Rgb : SampleScheme::Gray;
    if (f.photometric == 6) p.chromaSubsampling = f.ycbcrSubsampling.empty() ? Bytes{2, 2} : f.ycbcrSubsampling;
    p.jpegTableData = f.jpegTables;
    p.stripRows = {f.rowsPerStrip};
    p.rowBytes = (uint32_t(p.pixelBits) * p.width + 7) / 8;
    p.stripCount = uint32_t(f.strips.size());
    return p;
}

// Loads a file with the TIFF reader: its format and its rows, blue, green, red.
struct LoadedImage {
    TPixelFormat format;
    Bytes rows;
};
LoadedImage LoadTiff(const std::string& path) {
    TTIFFGraphic reader;
    TMemoryStream stream;
    stream.LoadFromFile(path);
    reader.ReadImage(stream);
    LoadedImage out{reader.Format(), {}};
    for (int y = 0; y < reader.Height(); ++y)
        out.rows.insert(out.rows.end(), reader.Row(y), reader.Row(y) + size_t(reader.Width()) * 3);
    return out;
}

// Red, green, blue rows of an uncompressed RGB file, as blue, green, red.
Bytes BgrRowsOf(const std::string& path) {
    TiffStripFile f = ReadTiffStrips(path);
    Bytes rows = test::ReadUncompressedRows(path, size_t(f.width) * 3);
    for (size_t i = 0; i + 2 < rows.size(); i += 3) std::swap(rows[i], rows[i + 2]);
    return rows;
}

double Psnr(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

int MaxDifference(const Bytes& a, const Bytes& b) {
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

// Records what reaches the warning box while alive.
class WarningRecorder {
public:
    WarningRecorder() {
        FPrevious = SetWarningBox([this](const std::string& text, const std::string& caption) {
            Shown.push_back(caption + ": " + text);
        });
    }
    ~WarningRecorder() { SetWarningBox(FPrevious); }
    std::vector<std::string> Shown;

private:
    TWarningBox FPrevious;
};

class TiffJpegTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = new TempDir;
        // An RGB picture of uneven size: partial blocks at the right and the bottom.
        ASSERT_EQ(test::Run("convert wizard: -crop 475x301+0+100 +repage -depth 8 -type truecolor -compress none " +
                            Path("rgb.tif")),
                  0);
        ASSERT_EQ(test::Run("tiffcp -c jpeg -r 16 " + Path("rgb.tif") + " " + Path("jpeg.tif")), 0);
        ASSERT_EQ(test::Run("tiffcp -c none " + Path("jpeg.tif") + " " + Path("libtiff.tif")), 0);
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    static std::string Path(const std::string& name) { return *Dir / name; }
    static TempDir* Dir;
};
TempDir* TiffJpegTest::Dir = nullptr;

TEST_F(TiffJpegTest, YCbCrFileLoadsAsLibtiffDecodesIt) {
    TiffStripFile f = ReadTiffStrips(Path("jpeg.tif"));
    ASSERT_EQ(f.photometric, 6u);
    ASSERT_FALSE(f.jpegTables.empty());
    ASSERT_NE(f.height % 16, 0u) << "the last strip should be short";
    WarningRecorder warnings;
    LoadedImage loaded = LoadTiff(Path("jpeg.tif"));
    EXPECT_TRUE(warnings.Shown.empty());
    EXPECT_EQ(loaded.format, TPixelFormat::Rgb24);
    Bytes libtiff = BgrRowsOf(Path("libtiff.tif"));
    ASSERT_EQ(loaded.rows.size(), libtiff.size());
    EXPECT_LE(MaxDifference(loaded.rows, libtiff), 2);
    double psnr = Psnr(loaded.rows, BgrRowsOf(Path("rgb.tif")));
    EXPECT_GT(psnr, 30.0);
    RecordProperty("psnr_vs_source", std::to_string(psnr));
    RecordProperty("psnr_vs_libtiff", std::to_string(Psnr(loaded.rows, libtiff)));
}

// GraphicsMagick writes large strips (the last one short).
TEST_F(TiffJpegTest, GraphicsMagickFileLoads) {
    ASSERT_EQ(test::Run("gm convert " + Path("rgb.tif") + " -compress JPEG " + Path("gm.tif")), 0);
    TiffStripFile f = ReadTiffStrips(Path("gm.tif"));
    ASSERT_EQ(f.compression, 7u);
    ASSERT_GE(f.rowsPerStrip, 128u);
    LoadedImage loaded = LoadTiff(Path("gm.tif"));
    EXPECT_EQ(loaded.format, TPixelFormat::Rgb24);
    EXPECT_GT(Psnr(loaded.rows, BgrRowsOf(Path("rgb.tif"))), 30.0);
}

// Only YCbCr data converts to RGB: an RGB-photometric file (ImageMagick
// writes those) and a grey file fail with the library's conversion error.
TEST_F(TiffJpegTest, OtherColourSpacesFailWithTheConversionError) {
    ASSERT_EQ(test::Run("convert " + Path("rgb.tif") + " -compress jpeg " + Path("im.tif")), 0);
    ASSERT_EQ(test::Run("convert " + Path("rgb.tif") + " -colorspace gray -depth 8 -compress none " + Path("grey.tif") +
                        " && tiffcp -c jpeg -r 16 " + Path("grey.tif") + " " + Path("greyjpeg.tif")),
              0);
    for (const char* name : {"im.tif", "greyjpeg.tif"}) {
        SCOPED_TRACE(name);
        TiffStripFile f = ReadTiffStrips(Path(name));
        ASSERT_EQ(f.compression, 7u);
        ASSERT_NE(f.photometric, 6u);
        try {
            LoadTiff(Path(name));
            ADD_FAILURE() << "loaded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), Format("JPEG error #%d", int(JERR_CONVERSION_NOTIMPL)));
        }
    }
}

TEST_F(TiffJpegTest, TruncatedLastStripWarnsOnceAndEndsQuietly) {
    TiffStripFile f = ReadTiffStrips(Path("jpeg.tif"));
    test::CopyWithLastStripCount(Path("jpeg.tif"), Path("cut.tif"), uint32_t(f.strips.back().size() / 2));
    WarningRecorder warnings;
    LoadedImage loaded = LoadTiff(Path("cut.tif"));
    EXPECT_EQ(warnings.Shown, std::vector<std::string>{"Warning: JPEG decompression error. Unexpected end of input."});
    // The strips before the last are whole.
    size_t before = (f.strips.size() - 1) * f.rowsPerStrip * f.width * 3;
    Bytes libtiff = BgrRowsOf(Path("libtiff.tif"));
    ASSERT_EQ(loaded.rows.size(), libtiff.size());
    EXPECT_LE(MaxDifference(Bytes(loaded.rows.begin(), loaded.rows.begin() + long(before)),
                            Bytes(libtiff.begin(), libtiff.begin() + long(before))),
              2);
    // A strip of no bytes at all has no header: a library error.
    test::CopyWithLastStripCount(Path("jpeg.tif"), Path("empty.tif"), 0);
    WarningRecorder moreWarnings;
    try {
        LoadTiff(Path("empty.tif"));
        ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), Format("JPEG error #%d", int(JERR_NO_SOI)));
    }
    EXPECT_EQ(moreWarnings.Shown.size(), 1u);
    // Cut inside the frame header: libjpeg asks again and again for the
    // rest of the segment, the box shows once.
    test::CopyWithLastStripCount(Path("jpeg.tif"), Path("header.tif"), 8);
    WarningRecorder headerWarnings;
    EXPECT_THROW(LoadTiff(Path("header.tif")), Exception);
    EXPECT_EQ(headerWarnings.Shown.size(), 1u);
}

// The first strip of jpeg.tif as libtiff decodes it, blue, green, red.
Bytes FirstStripRows(const std::string& libtiffPath, const TImageProperties& p) {
    Bytes rows = BgrRowsOf(libtiffPath);
    rows.resize(size_t(p.rowBytes) * p.stripRows[0]);
    return rows;
}

// Decodes one strip into a buffer of unpackedSize bytes (at least a strip's worth allocated).
Bytes DecodeOne(TDecoder& d, const Bytes& strip, const TImageProperties& p, int64_t unpackedSize) {
    Bytes out(std::max<size_t>(size_t(unpackedSize), size_t(p.rowBytes) * p.stripRows[0]));
    const uint8_t* source = strip.data();
    uint8_t* target = out.data();
    d.DecodeBlock(source, target, int64_t(strip.size()), unpackedSize);
    return out;
}

// Every check refuses a strip that does not fit the image, with its own message.
TEST_F(TiffJpegTest, StripsThatDoNotFitAreRefused) {
    TiffStripFile f = ReadTiffStrips(Path("jpeg.tif"));
    const TImageProperties good = PropertiesOf(f);
    struct Case {
        const char* message;
        void (*change)(TImageProperties&, int64_t& unpackedSize);
    };
    const Case cases[] = {
        {"Improper JPEG strip/tile size.", [](TImageProperties& p, int64_t&) { p.width += 1; }},
        {"Improper JPEG strip/tile size.", [](TImageProperties& p, int64_t&) { p.stripRows = {8}; }},
        {"Improper JPEG strip/tile size.", [](TImageProperties& p, int64_t&) { p.currentRow = p.height - 3; }},
        {"Improper JPEG component count.", [](TImageProperties& p, int64_t&) { p.sampleCount = 4; }},
        {"Improper JPEG component count.", [](TImageProperties& p, int64_t&) { p.planarConfig = 2; }},
        {"Improper JPEG data precision.", [](TImageProperties& p, int64_t&) { p.sampleBits = 16; }},
        {"Improper JPEG sampling factors.", [](TImageProperties& p, int64_t&) { p.chromaSubsampling = {1, 1}; }},
        {"Improper JPEG sampling factors.", [](TImageProperties& p, int64_t&) { p.chromaSubsampling = {2, 0}; }},
        {"Fractional JPEG scanline unsupported.", [](TImageProperties&, int64_t& size) { size -= 1; }},
        {"Fractional JPEG scanline unsupported.", [](TImageProperties& p, int64_t&) { p.rowBytes -= 3; }},
        // An absent PlanarConfiguration means interleaved samples.
        {nullptr, [](TImageProperties& p, int64_t&) { p.planarConfig = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message ? c.message : "accepted");
        TImageProperties p = good;
        int64_t size = int64_t(p.rowBytes) * p.stripRows[0];
        c.change(p, size);
        TTIFFJPEGDecoder d(p);
        d.StartDecoding();
        if (!c.message) {
            EXPECT_LE(MaxDifference(DecodeOne(d, f.strips[0], p, size), FirstStripRows(Path("libtiff.tif"), p)), 2);
            continue;
        }
        try {
            DecodeOne(d, f.strips[0], p, size);
            ADD_FAILURE() << "accepted";
        } catch (const EGraphicCompression& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

// A refused or broken strip leaves the decoder ready for the next strip,
// with the tables of StartDecoding still loaded.
TEST_F(TiffJpegTest, NextStripDecodesAfterAFailure) {
    TiffStripFile f = ReadTiffStrips(Path("jpeg.tif"));
    TImageProperties p = PropertiesOf(f);
    const int64_t size = int64_t(p.rowBytes) * p.stripRows[0];
    const Bytes expected = FirstStripRows(Path("libtiff.tif"), p);
    Bytes broken = f.strips[0];
    broken[2] = 0x00;  // no marker after the start of image
    TTIFFJPEGDecoder d(p);
    d.StartDecoding();
    EXPECT_THROW(DecodeOne(d, broken, p, size), EInvalidGraphic);
    EXPECT_LE(MaxDifference(DecodeOne(d, f.strips[0], p, size), expected), 2);
    p.width += 1;
    EXPECT_THROW(DecodeOne(d, f.strips[0], p, size), EGraphicCompression);
    p.width -= 1;
    EXPECT_LE(MaxDifference(DecodeOne(d, f.strips[0], p, size), expected), 2);
    d.FinishDecoding();
}

TEST_F(TiffJpegTest, TablesMustBeATablesOnlyStream) {
    TiffStripFile f = ReadTiffStrips(Path("jpeg.tif"));
    // A stream with an image in it, made of the tables and the first strip.
    Bytes withImage(f.jpegTables.begin(), f.jpegTables.end() - 2);
    withImage.insert(withImage.end(), f.strips[0].begin() + 2, f.strips[0].end());
    struct Case {
        Bytes tables;
        const char* message;
    };
    const Case cases[] = {
        {withImage, "Bogus JPEG tables field."},
        {Bytes{0x00, 0x01, 0x02}, nullptr},  // not JPEG at all: the library's own error
    };
    for (const Case& c : cases) {
        TImageProperties p = PropertiesOf(f);
        p.jpegTableData = c.tables;
        TTIFFJPEGDecoder d(p);
        if (c.message) {
            try {
                d.StartDecoding();
                ADD_FAILURE() << "accepted";
            } catch (const EGraphicCompression& e) {
                EXPECT_EQ(e.Message(), c.message);
            }
        } else {
            try {
                d.StartDecoding();
                ADD_FAILURE() << "accepted";
            } catch (const EInvalidGraphic& e) {
                EXPECT_EQ(e.Message(), Format("JPEG error #%d", int(JERR_NO_SOI)));
            }
        }
        d.FinishDecoding();
    }
}

}  // namespace
}  // namespace corvale
