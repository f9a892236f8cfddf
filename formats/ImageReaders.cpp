/*
 * Supplies what a reader inherits: opening a path, resetting the header facts, reporting progress
 * and sizing the raster. A path is opened here and handed on as a stream to the virtual ReadImage,
 * so a reader only has to decode streams. The size checks take the pixel depth from the raster's
 * current format, so a reader sets its format before it asks for a size.
 */
#include "formats/ImageReaders.h"

#include <algorithm>
#include <climits>

#include "formats/ImageLimits.h"

namespace corvale {

const char* const SInvalidImageFormat = "Cannot load image. Invalid or unexpected %s image format.";

// ---- TReaderGraphic ---------------------------------------------------------

bool TReaderGraphic::RecognizesStream(TStream&) { return false; }

bool TReaderGraphic::RecognizesFileWith(const std::string& path, bool (*recognizes)(TStream&)) {
    TFileStream stream(path, TFileMode::fmOpenRead);
    return recognizes(stream);
}

bool TReaderGraphic::ReadProperties(TStream&) {
    Properties = TImageProperties{};
    return false;
}

void TReaderGraphic::LoadFromFile(const std::string& path) {
    TFileStream stream(path, TFileMode::fmOpenRead);
    ReadImage(stream);
}

void TReaderGraphic::CopyFrom(const TReaderGraphic& other) {
    TBitmap::CopyFrom(other);
    Properties = other.Properties;
}

void TReaderGraphic::Progress(TProgressStage stage, int percent, bool redraw, const TProgressRect& rect,
                              const std::string& text) {
    if (OnProgress) OnProgress(stage, percent, redraw, rect, text);
}

void TReaderGraphic::CheckRasterSize(uint32_t width, uint32_t height, int64_t inputBytes) const {
    // Rows are padded to whole 32-bit units: 5 pixels of 24 bits give (120 + 31) / 32 * 4 = 16
    // bytes.
    const uint64_t stride = (uint64_t(width) * uint64_t(corvale::BitsPerPixel(Format())) + 31) / 32 * 4;
    const uint64_t bytes = stride * uint64_t(height);
    // The product above can wrap for such sizes, so they are refused before it is used.
    if (width > INT_MAX || height > INT_MAX) throw EOutOfMemory();
    CheckDecodedImage(bytes, uint64_t(std::max<int64_t>(inputBytes, 0)));
}

void TReaderGraphic::SetRasterSize(uint32_t width, uint32_t height, int64_t inputBytes, bool forOverwrite) {
    CheckRasterSize(width, height, inputBytes);
    if (forOverwrite)
        SetSizeForOverwrite(static_cast<int>(width), static_cast<int>(height));
    else
        SetSize(static_cast<int>(width), static_cast<int>(height));
}

}  // namespace corvale
