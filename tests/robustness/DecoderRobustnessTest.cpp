// The Group 4 and LZW decoders on their own, on every truncation and on
// corruptions of one to three bytes of strips tiffcp writes, each
// into an output of exactly the strip's size: under AddressSanitizer any
// access outside the input or the output aborts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DecoderTestSupport.h"
#include "TestSupport.h"
#include "formats/CcittDecoders.h"
#include "formats/LzwDecoder.h"

namespace corvale {
namespace {

using Bytes = std::vector<uint8_t>;

struct TStripCase {
    std::string name;
    std::function<std::unique_ptr<TDecoder>()> make;
    Bytes strip;
    size_t size;
};

const std::vector<TStripCase>& StripCases() {
    static const std::vector<TStripCase> made = [] {
        test::TempDir dir;
        auto run = [](const std::string& command) {
            if (test::Run(command + " 2>/dev/null") != 0) throw std::runtime_error("failed: " + command);
        };
        run("convert logo: -resize 120x -threshold 50% -type bilevel -depth 1 -compress none " + dir / "bilevel.tif");
        run("convert logo: -resize 100x -colorspace gray -depth 8 -compress none " + dir / "grey.tif");
        run("convert rose: -resize 40x -depth 16 -type truecolor -compress none " + dir / "rgb16.tif");
        std::vector<TStripCase> cases;
        auto add = [&](const std::string& source, const std::string& options) {
            const std::string out = dir / "out.tif";
            run("tiffcp " + options + " -r 100000 " + dir / source + " " + out);
            test::TiffStripFile f = test::ReadTiffStrips(out);
            const uint32_t width = f.width;
            const bool reversed = f.fillOrder == 2;
            std::function<std::unique_ptr<TDecoder>()> make;
            if (f.compression == 4) make = [=] { return std::make_unique<TCCITTFax4Decoder>(0, reversed, width); };
            else make = [] { return std::make_unique<TLZWDecoder>(); };
            const size_t rowBytes = (size_t(f.width) * f.samplesPerPixel * f.bitsPerSample + 7) / 8;
            cases.push_back({source + " " + options, make, f.strips.at(0), rowBytes * f.height});
        };
        add("bilevel.tif", "-c g4");
        add("bilevel.tif", "-c g4 -f lsb2msb");
        add("grey.tif", "-c lzw");
        add("rgb16.tif", "-c lzw:2");
        return cases;
    }();
    return made;
}

void DecodeExact(const TStripCase& c, const Bytes& input) {
    // Heap blocks of exactly the sizes given, so that the sanitizer sees
    // any access past them.
    std::unique_ptr<uint8_t[]> in(new uint8_t[input.size()]);
    std::copy(input.begin(), input.end(), in.get());
    std::unique_ptr<uint8_t[]> out(new uint8_t[c.size]);
    std::unique_ptr<TDecoder> decoder = c.make();
    const uint8_t* source = in.get();
    uint8_t* target = out.get();
    decoder->StartDecoding();
    try {
        decoder->DecodeBlock(source, target, int64_t(input.size()), int64_t(c.size));
    } catch (const EGraphicCompression&) {
        // LZW data that decodes in neither code layout is refused whole.
    }
    decoder->FinishDecoding();
}

TEST(DecoderRobustness, TruncatedStrips) {
    for (const TStripCase& c : StripCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.strip.size(), 100u);
        for (size_t n = 0; n <= c.strip.size(); ++n) DecodeExact(c, Bytes(c.strip.begin(), c.strip.begin() + long(n)));
    }
}

TEST(DecoderRobustness, CorruptedStrips) {
    uint32_t seed = 2024;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (const TStripCase& c : StripCases()) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.strip;
        for (int i = 0; i < 3000; ++i) {
            // One to three bytes changed at a time.
            std::vector<std::pair<size_t, uint8_t>> saved;
            for (uint32_t k = 0, n = 1 + next() % 3; k < n; ++k) {
                const size_t at = next() % bytes.size();
                saved.push_back({at, bytes[at]});
                bytes[at] = uint8_t(bytes[at] ^ (1 + next() % 255));
            }
            DecodeExact(c, bytes);
            for (auto it = saved.rbegin(); it != saved.rend(); ++it) bytes[it->first] = it->second;
        }
        // Output smaller than the strip's rows, and noise for input.
        DecodeExact({c.name, c.make, c.strip, 1}, c.strip);
        Bytes noise(5000);
        for (uint8_t& b : noise) b = uint8_t(next());
        DecodeExact(c, noise);
    }
}

}  // namespace
}  // namespace corvale
