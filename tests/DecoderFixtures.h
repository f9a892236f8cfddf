// Small TIFF files for the fax, JPEG and ThunderScan decoders, made once per
// test program: by tiffcp, GraphicsMagick and ImageMagick where they write
// the compression, byte by byte (modified Huffman, ThunderScan) where no tool
// does. For the robustness suites, which cut and corrupt them: every file has
// its directory first, so that cutting it short cuts strip data.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "DecoderTestSupport.h"
#include "FaxTestEncoder.h"
#include "TestSupport.h"

namespace corvale::test {

inline TempDir& DecoderFixtureFolder() {
    static TempDir dir;
    return dir;
}

// Full paths of the fixtures.
inline const std::vector<std::string>& DecoderFixtures() {
    static const std::vector<std::string> files = [] {
        const TempDir& dir = DecoderFixtureFolder();
        auto run = [](const std::string& command) {
            if (Run(command + " 2>/dev/null") != 0) throw std::runtime_error("failed: " + command);
        };
        std::vector<std::string> out;
        // Fax pages from a small line drawing with text.
        run("convert logo: -resize 120x -threshold 50% -type bilevel -depth 1 -compress none " + dir / "bilevel.tif");
        for (const char* options : {"g3:1d -r 20", "g3:1d:fill -f lsb2msb", "g3:2d -r 30", "g3:2d:fill -f lsb2msb -r 25"}) {
            std::string name = dir / ("g3-" + std::to_string(out.size()) + ".tif");
            run("tiffcp -c " + std::string(options) + " " + dir / "bilevel.tif" + " " + dir / "written.tif");
            CopyWithDirectoryFirst(dir / "written.tif", name);
            out.push_back(name);
        }
        TiffStripFile plain = ReadTiffStrips(dir / "bilevel.tif");
        std::vector<uint8_t> rows = ReadUncompressedRows(dir / "bilevel.tif", (plain.width + 7) / 8);
        for (uint32_t compression : {2u, 32771u}) {
            std::string name = dir / ("mh-" + std::to_string(compression) + ".tif");
            bool word = compression == 32771;
            WriteTiff(name,
                      {{256, 3, {plain.width}}, {257, 3, {plain.height}}, {258, 3, {1}}, {259, 3, {compression}},
                       {262, 3, {0}}, {266, 3, {word ? 2u : 1u}}, {277, 3, {1}}, {278, 3, {plain.height}}},
                      {EncodeModifiedHuffman(rows.data(), plain.height, plain.width, word, word)});
            out.push_back(name);
        }
        // JPEG: YCbCr with tables in strips of 16 rows, one GraphicsMagick
        // strip, and ImageMagick's RGB photometric.
        run("convert rose: -depth 8 -type truecolor -compress none " + dir / "rgb.tif");
        run("tiffcp -c jpeg -r 16 " + dir / "rgb.tif" + " " + dir / "jpeg-tiffcp.tif");
        run("gm convert " + dir / "rgb.tif" + " -compress JPEG " + dir / "jpeg-gm.tif");
        run("convert " + dir / "rgb.tif" + " -compress jpeg " + dir / "jpeg-rgb.tif");
        for (const char* name : {"jpeg-tiffcp.tif", "jpeg-gm.tif", "jpeg-rgb.tif"}) {
            out.push_back(dir / ("first-" + std::string(name)));
            CopyWithDirectoryFirst(dir / name, out.back());
        }
        // ThunderScan: every kind of code over two passes of 16 pixels.
        WriteTiff(dir / "thunder.tif",
                  {{256, 3, {8}}, {257, 3, {4}}, {258, 3, {4}}, {259, 3, {32809}}, {262, 3, {1}}, {277, 3, {1}},
                   {278, 3, {4}}},
                  {{0xC5, 0x03, 0x5E, 0x9D, 0xA7, 0x04, 0xF0, 0x7F, 0x41, 0x02, 0x3F}});
        out.push_back(dir / "thunder.tif");
        return out;
    }();
    return files;
}

}  // namespace corvale::test
