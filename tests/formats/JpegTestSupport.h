// JPEG data made with libjpeg directly, for coding modes the program's own
// encoder never uses (arithmetic coding, several scans).
#pragma once

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace corvale::test {

// Produces small JPEG streams in memory from a description of size, coding mode and a sample
// callback, and can afterwards overwrite the dimensions they declare. The encoder asks the
// callback for one row of interleaved samples at a time, so no whole picture is held. Patching the
// header leaves the coded data as it was, so the declared size and the rows present can be made to
// disagree.
struct TJpegRecipe {
    unsigned Width = 8, Height = 8;
    int Components = 1;  // 1 grey, 3 RGB
    bool Arithmetic = true;
    bool Progressive = false;
    int Quality = 90;
    // Sample c of pixel (x, y).
    std::function<uint8_t(unsigned x, unsigned y, int c)> Sample = [](unsigned, unsigned, int) { return 128; };
};

inline std::vector<uint8_t> LibjpegEncode(const TJpegRecipe& recipe) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = recipe.Width;
    c.image_height = recipe.Height;
    c.input_components = recipe.Components;
    c.in_color_space = recipe.Components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    // Coding mode and scan script are set after jpeg_set_defaults, which would reset them.
    c.arith_code = recipe.Arithmetic ? TRUE : FALSE;
    if (recipe.Progressive) jpeg_simple_progression(&c);
    jpeg_set_quality(&c, recipe.Quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(recipe.Width) * size_t(recipe.Components));
    while (c.next_scanline < c.image_height) {
        for (unsigned x = 0; x < recipe.Width; ++x)
            for (int k = 0; k < recipe.Components; ++k)
                row[size_t(x) * size_t(recipe.Components) + size_t(k)] = recipe.Sample(x, c.next_scanline, k);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    // jpeg_mem_dest lets libjpeg allocate the buffer with malloc, so it is freed here once copied.
    std::free(out);
    return bytes;
}

// Sets the width and height of the frame header (any SOFn) of JPEG data.
inline void SetFrameSize(std::vector<uint8_t>& jpeg, uint16_t width, uint16_t height) {
    // The search starts behind the two-byte SOI marker and changes the first match only. C4, C8
    // and CC lie in the same range but are no frame headers. A height of 300 is stored as 01 2C.
    for (size_t i = 2; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] >= 0xC0 && jpeg[i + 1] <= 0xCF && jpeg[i + 1] != 0xC4 &&
            jpeg[i + 1] != 0xC8 && jpeg[i + 1] != 0xCC) {
            jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
            return;
        }
}

}  // namespace corvale::test
