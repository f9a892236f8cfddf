// TIFF files written byte by byte, for the cases the public tools do not write.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvale::test {

using Bytes = std::vector<uint8_t>;

namespace tiff_types {
enum : uint16_t { BYTE = 1, ASCII = 2, SHORT = 3, LONG = 4, RATIONAL = 5, SSHORT = 8, SLONG = 9, SRATIONAL = 10, FLOAT = 11 };
}  // namespace tiff_types
using namespace tiff_types;

// Header, strip data, directory (entries in the order given), then the values
// that do not fit in an entry.
class TiffBuilder {
public:
    explicit TiffBuilder(bool bigEndian = false) : FBig(bigEndian) {}

    // values: one per element; RATIONAL and SRATIONAL take two per element.
    TiffBuilder& Tag(uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
        const uint32_t count = type == RATIONAL || type == SRATIONAL ? uint32_t(values.size() / 2) : uint32_t(values.size());
        Bytes data;
        for (uint32_t v : values) Put(data, v, type == BYTE || type == ASCII ? 1 : type == SHORT || type == SSHORT ? 2 : 4);
        Add({tag, type, count, data, false});
        return *this;
    }
    TiffBuilder& Text(uint16_t tag, const std::string& text) {
        Bytes data(text.begin(), text.end());
        data.push_back(0);
        Add({tag, ASCII, uint32_t(text.size() + 1), data, false});
        return *this;
    }
    // An entry whose value field is the 32-bit number given, whatever its type and count.
    TiffBuilder& Raw(uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
        Bytes data;
        Put(data, field, 4);
        Add({tag, type, count, data, true});
        return *this;
    }
    // Strip data with StripOffsets and (unless told otherwise) StripByteCounts.
    TiffBuilder& Strips(std::vector<Bytes> strips, bool counts = true) {
        FStrips = std::move(strips);
        FCounts = counts;
        return *this;
    }
    // A grey image of one strip, uncompressed unless another compression is given.
    TiffBuilder& Grey(uint32_t width, uint32_t height, int bits, Bytes pixels, uint32_t compression = 1) {
        Tag(256, LONG, {width}).Tag(257, LONG, {height}).Tag(258, SHORT, {uint32_t(bits)});
        Tag(259, SHORT, {compression}).Tag(262, SHORT, {1});
        return Strips({std::move(pixels)});
    }

    Bytes Build() const {
        Bytes out = FBig ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
        Bytes stripData;
        std::vector<uint32_t> offsets, counts;
        for (const Bytes& s : FStrips) {
            offsets.push_back(uint32_t(8 + stripData.size()));
            counts.push_back(uint32_t(s.size()));
            stripData.insert(stripData.end(), s.begin(), s.end());
        }
        std::vector<Entry> entries = FEntries;
        if (!FStrips.empty()) {
            entries.push_back(Array(273, offsets));
            if (FCounts) entries.push_back(Array(279, counts));
        }
        const uint32_t ifd = uint32_t(8 + stripData.size());
        Put(out, ifd, 4);
        out.insert(out.end(), stripData.begin(), stripData.end());
        uint32_t extra = ifd + 2 + 12 * uint32_t(entries.size()) + 4;
        Bytes tail;
        Put(out, uint32_t(entries.size()), 2);
        for (const Entry& e : entries) {
            Put(out, e.tag, 2);
            Put(out, e.type, 2);
            Put(out, e.count, 4);
            if (e.raw || e.data.size() <= 4) {
                Bytes field = e.data;
                field.resize(4, 0);
                out.insert(out.end(), field.begin(), field.end());
            } else {
                Put(out, extra + uint32_t(tail.size()), 4);
                tail.insert(tail.end(), e.data.begin(), e.data.end());
            }
        }
        Put(out, 0, 4);
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }

private:
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        Bytes data;
        bool raw;
    };
    // A tag given again replaces the earlier entry.
    void Add(const Entry& e) {
        for (Entry& old : FEntries)
            if (old.tag == e.tag) {
                old = e;
                return;
            }
        FEntries.push_back(e);
    }
    Entry Array(uint16_t tag, const std::vector<uint32_t>& values) const {
        Bytes data;
        for (uint32_t v : values) Put(data, v, 4);
        return {tag, LONG, uint32_t(values.size()), data, false};
    }
    void Put(Bytes& out, uint32_t v, int size) const {
        for (int i = 0; i < size; ++i) out.push_back(uint8_t(v >> (8 * (FBig ? size - 1 - i : i))));
    }

    bool FBig;
    std::vector<Entry> FEntries;
    std::vector<Bytes> FStrips;
    bool FCounts = true;
};


// Files whose samples the TIFF reader cannot turn into the right pixels, so it
// refuses them before decoding: name and bytes.
inline std::vector<std::pair<std::string, Bytes>> UnreconstructableTiffs() {
    // A 4 x 2 image of samples 8 bits each unless told otherwise, uncompressed.
    auto image = [](uint32_t photometric, uint32_t samples, uint32_t bits = 8) {
        TiffBuilder b;
        b.Tag(256, SHORT, {4}).Tag(257, SHORT, {2}).Tag(258, SHORT, std::vector<uint32_t>(samples, bits));
        b.Tag(259, SHORT, {1}).Tag(262, SHORT, {photometric}).Tag(277, SHORT, {samples});
        b.Strips({Bytes((size_t(4) * samples * bits + 7) / 8 * 2, 0x5A)});
        return b;
    };
    return {
        {"float-rgb.tif", image(2, 3, 32).Tag(339, SHORT, {3, 3, 3}).Build()},
        {"half-float-grey.tif", image(1, 1, 16).Tag(339, SHORT, {3}).Build()},
        {"signed-grey.tif", image(1, 1, 16).Tag(339, SHORT, {2}).Build()},
        {"signed-rgb8.tif", image(2, 3).Tag(339, SHORT, {2, 2, 2}).Build()},
        {"grey12.tif", image(1, 1, 12).Build()},
        {"rgb12.tif", image(2, 3, 12).Build()},
        {"rgb-mixed-depths.tif", image(2, 3).Tag(258, SHORT, {8, 8, 16}).Build()},
        {"ycbcr-2x2-by-default.tif", image(6, 3).Build()},
        {"ycbcr-2x1.tif", image(6, 3).Tag(530, SHORT, {2, 1}).Build()},
        {"ycbcr-4-samples.tif", image(6, 4).Tag(530, SHORT, {1, 1}).Build()},
        {"two-inks.tif", image(5, 2).Build()},
        {"five-inks.tif", image(5, 5).Build()},
        {"three-inks-and-alpha.tif", image(5, 4).Tag(338, SHORT, {2}).Build()},
        {"not-cmyk-inks.tif", image(5, 4).Tag(332, SHORT, {2}).Build()},
        {"palette16.tif", image(3, 1, 16).Build()},
        {"grey-three-samples.tif", image(1, 3).Build()},
        {"floating-point-predictor.tif", image(1, 1).Tag(259, SHORT, {32946}).Tag(317, SHORT, {3}).Build()},
        {"predictor-on-4-bit.tif", image(1, 1, 4).Tag(259, SHORT, {32773}).Tag(317, SHORT, {2}).Build()},
        {"separate-jpeg-planes.tif", image(6, 3).Tag(259, SHORT, {7}).Tag(284, SHORT, {2}).Build()},
        {"planar-configuration-3.tif", image(2, 3).Tag(284, SHORT, {3}).Build()},
    };
}

}  // namespace corvale::test
