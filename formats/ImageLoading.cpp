#include "formats/ImageLoading.h"

#include <iterator>

#include "formats/ImageReaders.h"
#include "formats/JpegImage.h"
#include "formats/PngCodec.h"

namespace corvale {

namespace {

// Tried in this order.
const TImageReader kImageReaders[] = {
    ReaderEntry<TTIFFGraphic, TTIFFGraphic>("TIFF"),
    ReaderEntry<TTargaGraphic, TTargaGraphic>("TGA"),
    ReaderEntry<TPngProbe, TPngFile>("PNG"),
    FallbackReaderEntry<TJPEGImage>("JPEG"),
};

// Runs one reader; any failure only means "not this format". The stream is
// left wherever the reader stopped.
template <class TLoad>
bool TryReader(TLoad&& load) {
    try {
        load();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

const TImageReader* ImageReaders(size_t& count) {
    count = std::size(kImageReaders);
    return kImageReaders;
}

bool LoadImageFromStream(TStream& stream, TBitmap& bitmap, const TLoadOptions& options) {
    for (const TImageReader& reader : kImageReaders) {
        if (reader.RecognizesStream && !reader.RecognizesStream(stream)) continue;
        if (TryReader([&] { reader.LoadStream(stream, bitmap, options); })) return true;
    }
    return false;
}

bool LoadImageFromFile(const std::string& fileName, TBitmap& bitmap, const TLoadOptions& options) {
    for (const TImageReader& reader : kImageReaders) {
        if (reader.RecognizesFile && !reader.RecognizesFile(fileName)) continue;
        if (TryReader([&] { reader.LoadFile(fileName, bitmap, options); })) return true;
    }
    return false;
}

}  // namespace corvale
