// JPEG-compressed TIFF strips (compression 7) over libjpeg.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/ImageCodecs.h"
#include "formats/ImageProperties.h"

namespace corvale {

// Decodes one strip per block into rows of blue, green, red. The strip must
// match the image's width, the rows left in it, its sample count, precision
// and subsampling; the tables of the JPEGTables tag (jpegTableData) are read
// once and serve every strip. Only YCbCr data converts: any other colour
// space fails with the library's conversion error.
//
// With otherColourSpaces, greyscale data (scheme Gray) decodes to one grey
// byte a pixel, RGB data (Rgb) to blue, green, red as YCbCr does, and four
// inks (Cmyk) to cyan, magenta, yellow, black as uncompressed separated
// rows hold them (undoing the inversion an Adobe marker announces); and a
// tiled image (TiledImage) is decoded one tile per block, each of TileWidth
// by TileLength pixels in rows of that width.
//
// A strip that ends early shows a warning box and ends as if an end-of-image
// marker followed. Checks raise EGraphicCompression, library errors
// EInvalidGraphic "JPEG error #<message code>".
class TTIFFJPEGDecoder : public TDecoder {
public:
    // properties is the reader's live record: currentRow moves on as strips are converted.
    explicit TTIFFJPEGDecoder(const TImageProperties& properties, bool otherColourSpaces = false);
    ~TTIFFJPEGDecoder() override;

    void StartDecoding() override;
    void DecodeBlock(const uint8_t*& source, uint8_t*& target, int64_t packedSize, int64_t unpackedSize) override;
    void FinishDecoding() override;

    static constexpr const char* EndOfInputWarning = "JPEG decompression error. Unexpected end of input.";
    static constexpr const char* WarningCaption = "Warning";

private:
    struct Library;
    std::unique_ptr<Library> FLibrary;
    const TImageProperties& FProperties;
    bool FOtherColourSpaces;
    int FHorizontalSampling = 1, FVerticalSampling = 1;
};

}  // namespace corvale
