#include "formats/ImageLoading.h"

#include <iterator>

#include "formats/ImageReaders.h"
#include "formats/JpegImage.h"
#include "formats/PngCodec.h"

namespace corvale {

const char* const SNoImageReader = "not a TIFF, TGA, PNG or JPEG image";

namespace {

// Tried in this order.
const TImageReader kImageReaders[] = {
    ReaderEntry<TTIFFGraphic, TTIFFGraphic>("TIFF"),
    ReaderEntry<TTargaGraphic, TTargaGraphic>("TGA"),
    ReaderEntry<TPngProbe, TPngFile>("PNG"),
    FallbackReaderEntry<TJPEGImage>("JPEG", &JpegDataClaimed),
};

// Runs one reader; any failure only means "not this format". The stream is
// left wherever the reader stopped. A failure of a reader that recognised the
// data replaces reason with the reader's message; the last such one wins.
template <class TLoad>
bool TryReader(const TImageReader& reader, bool recognised, std::string* reason, TLoad&& load) {
    try {
        load();
        return true;
    } catch (const std::exception& e) {
        if (reason && (recognised || (reader.FailureClaimsData && reader.FailureClaimsData(e)))) {
            *reason = e.what();
            // A variant only the ReadAllTiff option decodes: say where it is.
            if (dynamic_cast<const ETiffNeedsReadAllTiff*>(&e)) *reason += std::string(" (") + SReadAllTiffHint + ")";
        }
    } catch (...) {
    }
    return false;
}

}  // namespace

const TImageReader* ImageReaders(size_t& count) {
    count = std::size(kImageReaders);
    return kImageReaders;
}

bool LoadImageFromStream(TStream& stream, TBitmap& bitmap, const TLoadOptions& options, std::string* reason) {
    if (reason) *reason = SNoImageReader;
    for (const TImageReader& reader : kImageReaders) {
        if (reader.RecognizesStream && !reader.RecognizesStream(stream)) continue;
        if (TryReader(reader, reader.RecognizesStream != nullptr, reason,
                      [&] { reader.LoadStream(stream, bitmap, options); }))
            return true;
    }
    return false;
}

bool LoadImageFromFile(const std::string& fileName, TBitmap& bitmap, const TLoadOptions& options,
                       std::string* reason) {
    if (reason) *reason = SNoImageReader;
    for (const TImageReader& reader : kImageReaders) {
        if (reader.RecognizesFile && !reader.RecognizesFile(fileName)) continue;
        if (TryReader(reader, reader.RecognizesFile != nullptr, reason,
                      [&] { reader.LoadFile(fileName, bitmap, options); }))
            return true;
    }
    return false;
}

}  // namespace corvale
