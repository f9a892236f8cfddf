// The TIFF variants the reader decodes only on request, made at test time by
// tests/fixtures/make_tiff_variant_fixtures.py (tiffcp, ImageMagick, PIL),
// each next to libtiff's uncompressed decoding of it.
#pragma once

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace corvale::test {

struct TTiffVariant {
    std::string file;     // name in TiffVariantDir()
    std::string refused;  // by default: "compression", "tiled" or "jpeg"
    int tolerance = 0;    // largest sample difference against the reference
    std::string Reference() const { return file + ".ref.tif"; }
};

inline TempDir& TiffVariantFolder() {
    static TempDir dir;
    return dir;
}

inline std::string TiffVariantDir() { return TiffVariantFolder().Path(); }

// Makes the fixtures once per test program.
inline const std::vector<TTiffVariant>& TiffVariants() {
    static const std::vector<TTiffVariant> variants = [] {
        const std::string dir = TiffVariantDir();
        const std::string script = std::string(CORVALE_TEST_DIR) + "/fixtures/make_tiff_variant_fixtures.py";
        if (Run("/usr/bin/python3 '" + script + "' '" + dir + "'") != 0)
            throw std::runtime_error("making the TIFF variant fixtures failed");
        std::vector<TTiffVariant> list;
        std::ifstream manifest(dir + "/manifest.txt");
        std::string line;
        while (std::getline(manifest, line)) {
            std::istringstream in(line);
            TTiffVariant v;
            in >> v.file >> v.refused >> v.tolerance;
            list.push_back(v);
        }
        return list;
    }();
    return variants;
}

}  // namespace corvale::test
