// Image loading by content: every reader the dispatch tries (TIFF, TGA, PNG,
// JPEG) sees the input.
#include "formats/ImageLoading.h"
#include "fuzz/FuzzSupport.h"

using namespace corvale;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream stream;
    fuzz::StreamOf(stream, data, size);
    TBitmap bitmap;
    if (LoadImageFromStream(stream, bitmap)) {
        CORVALE_FUZZ_CHECK(bitmap.Width() >= 0 && bitmap.Height() >= 0);
        // Every row of the raster is there to be read.
        volatile uint8_t sink = 0;
        for (int y = 0; y < bitmap.Height(); ++y)
            if (bitmap.Width() > 0) sink = sink ^ bitmap.Row(y)[0];
    }
    return 0;
}
