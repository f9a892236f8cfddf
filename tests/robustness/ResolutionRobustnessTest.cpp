// The resolution parsers read headers of files from anywhere: no cut or
// changed byte may make them read outside the data (the sanitizer build
// runs this suite) or state a resolution that is not positive.
#include <gtest/gtest.h>

#include <vector>

#include "formats/Resolution.h"

namespace corvale {
namespace {

// A JPEG header: JFIF without a unit, then EXIF data of both resolutions
// and their unit, little-endian, then the start of a scan.
std::vector<uint8_t> JpegHeader() {
    std::vector<uint8_t> out{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0};
    const std::vector<uint8_t> tiff{'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0,
                                    26, 1, 5, 0, 1, 0, 0, 0, 50, 0, 0, 0,   // XResolution at 50
                                    27, 1, 5, 0, 1, 0, 0, 0, 58, 0, 0, 0,   // YResolution at 58
                                    40, 1, 3, 0, 1, 0, 0, 0, 2, 0, 0, 0,    // ResolutionUnit inch
                                    0, 0, 0, 0,
                                    44, 1, 0, 0, 1, 0, 0, 0, 44, 1, 0, 0, 1, 0, 0, 0};
    const size_t length = 2 + 6 + tiff.size();
    out.insert(out.end(), {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length), 'E', 'x', 'i', 'f', 0, 0});
    out.insert(out.end(), tiff.begin(), tiff.end());
    out.insert(out.end(), {0xFF, 0xDA, 0, 2});
    return out;
}

void ExpectSane(const TResolution& r) {
    if (r.Stated()) {
        EXPECT_GT(r.X, 0);
        EXPECT_GT(r.Y, 0);
    } else {
        EXPECT_EQ(r.Unit, TResolution::TUnit::None);
    }
}

TEST(ResolutionRobustness, CutAndChangedHeaders) {
    const std::vector<uint8_t> whole = JpegHeader();
    const TResolution stated = JpegResolution(whole.data(), whole.size());
    ASSERT_EQ(stated, (TResolution{TResolution::TUnit::Inch, 300, 300}));
    for (size_t n = 0; n <= whole.size(); ++n) {
        // Exactly the bytes given: a copy of that size, so reading past it shows.
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(n));
        ExpectSane(JpegResolution(cut.data(), cut.size()));
    }
    std::vector<uint8_t> bytes = whole;
    for (size_t at = 0; at < bytes.size(); ++at)
        for (const uint8_t value : {uint8_t(0), uint8_t(0xFF), uint8_t(bytes[at] ^ 0x80), uint8_t(bytes[at] + 1)}) {
            const uint8_t old = bytes[at];
            bytes[at] = value;
            ExpectSane(JpegResolution(bytes.data(), bytes.size()));
            bytes[at] = old;
        }
    for (size_t n = 0; n <= 12; ++n) {
        const std::vector<uint8_t> phys(n, 0x01);
        ExpectSane(PngResolution(phys.data(), phys.size()));
    }
}

}  // namespace
}  // namespace corvale
