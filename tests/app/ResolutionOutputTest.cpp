// The resolution a page states reaches its output scaled by the resize, as
// another program (PIL) reads it, and nothing else of the output changes.
#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"
#include "app/BatchEntry.h"
#include "formats/ImageLoading.h"

namespace corvale {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Quote;

// The output of a page as the run encodes it, with or without its resolution.
Bytes Encoded(const std::string& path, bool withResolution) {
    TBitmap image;
    TLoadInfo info;
    EXPECT_TRUE(LoadImageFromFile(path, image, {}, nullptr, &info));
    TConversionSettings settings;
    settings.Colour.FixedValue = 100;
    settings.Mono.FixedValue = 100;
    TEncodedImage encoded;
    EncodeEntry(image, settings, encoded, withResolution ? info.Resolution : TResolution{});
    return Bytes(encoded.Data.Memory(), encoded.Data.Memory() + encoded.Data.Size());
}

// What PIL reads of an image's resolution: "JPEG unit x y" from the JFIF
// header, "PNG x y" in dpi to 3 places from pHYs, "PNG none" without.
std::string PilDensity(const test::TempDir& dir, const std::string& name) {
    const std::string script =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
        "if im.format == 'JPEG':\n"
        "    print('JPEG', im.info.get('jfif_unit'), *im.info.get('jfif_density'))\n"
        "elif 'dpi' in im.info:\n"
        "    print('PNG', *['%.3f' % v for v in im.info['dpi']])\n"
        "else:\n"
        "    print('PNG none')\n";
    test::WriteFileText(dir / "density.py", script);
    EXPECT_EQ(test::Run("/usr/bin/python3 " + Quote(dir / "density.py") + " " + Quote(dir / name) + " >" +
                        Quote(dir / "density.txt")),
              0);
    std::string text = test::ReadText(dir / "density.txt");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Removes the PNG chunk of that type (length, type, data, CRC).
Bytes WithoutChunk(Bytes png, const char* type) {
    for (size_t at = 8; at + 8 <= png.size();) {
        const size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 | size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(png.data() + at + 4, type, 4) == 0) {
            png.erase(png.begin() + long(at), png.begin() + long(at + 12 + length));
            return png;
        }
        at += 12 + length;
    }
    return png;
}

TEST(ResolutionOutput, TheSourcesResolutionScaledByTheResize) {
    test::TempDir dir;
    // Pages of 400 x 600 pixels, resized to 67 x 100.
    const std::string make =
        "cd " + Quote(dir.Path()) +
        // Colour pages of more than 256 colours, which stay colour pages.
        " && convert -seed 1 -size 400x600 plasma: -depth 8 -type TrueColor -density 300 -units PixelsPerInch"
        " -compress none tiff-inch.tif"
        " && convert -size 400x600 gradient:white-black -colorspace Gray -depth 8 -density 120"
        " -units PixelsPerCentimeter -compress none tiff-cm.tif"
        " && convert -seed 2 -size 400x600 plasma: -density 300 -units PixelsPerInch jfif.jpg"
        " && /usr/bin/python3 -c \"from PIL import Image\n"
        "from PIL.TiffImagePlugin import IFDRational as R\n"
        "g = Image.linear_gradient('L').resize((400, 600))\n"
        "im = Image.merge('RGB', (g, g.rotate(90).resize((400, 600)), Image.radial_gradient('L').resize((400, 600))))\n"
        "e = Image.Exif(); e[282] = R(240, 1); e[283] = R(240, 1); e[296] = 2\n"
        "im.save('exif.jpg', exif=e.tobytes())\n"
        "im.save('phys.png', dpi=(150, 150))\n"
        "im.save('plain.png')\"";
    ASSERT_EQ(test::Run(make), 0);
    const struct {
        const char* source;
        const char* density;  // of the output, as PIL reads it
    } cases[] = {
        // 300 dpi x 67/400 = 50.25, 300 dpi x 100/600 = 50.
        {"tiff-inch.tif", "JPEG 1 50 50"},
        // 120 per cm: 20.1 and 20 per cm, 2010 and 2000 per metre; a grey page is a PNG.
        {"tiff-cm.tif", "PNG 51.054 50.800"},
        {"jfif.jpg", "JPEG 1 50 50"},
        // JFIF without a unit, EXIF of 240 dpi: 40.2 and 40.
        {"exif.jpg", "JPEG 1 40 40"},
        // 5906 per metre is 150.0124 dpi: 25.13 and 25.00.
        {"phys.png", "JPEG 1 25 25"},
        {"plain.png", "JPEG 0 1 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const Bytes stated = Encoded(dir / c.source, true), plain = Encoded(dir / c.source, false);
        test::WriteFileBytes(dir / "out", stated);
        EXPECT_EQ(PilDensity(dir, "out"), c.density);
        // Only the density differs: JFIF's unit and density bytes, or the pHYs chunk.
        if (stated.size() > 4 && stated[0] == 0xFF) {
            ASSERT_EQ(stated.size(), plain.size());
            Bytes rest = stated;
            std::copy(plain.begin() + 13, plain.begin() + 18, rest.begin() + 13);
            EXPECT_EQ(rest, plain);
        } else {
            EXPECT_EQ(WithoutChunk(stated, "pHYs"), plain);
            EXPECT_EQ(stated.size(), plain.size() + 21);
        }
    }
}

}  // namespace
}  // namespace corvale
