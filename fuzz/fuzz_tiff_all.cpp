// Image loading with every TIFF decoding turned on: LZW (both code layouts),
// Group 3 two-dimensional and Group 4 fax, tiles, JPEG inside TIFF and
// BigTIFF, which the default loading refuses before decoding anything.
#include "formats/ImageLoading.h"
#include "fuzz/FuzzSupport.h"

using namespace corvale;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream stream;
    fuzz::StreamOf(stream, data, size);
    TBitmap bitmap;
    TLoadOptions options;
    options.ReadAllTiff = true;
    TLoadInfo info;
    if (LoadImageFromStream(stream, bitmap, options, nullptr, &info)) {
        CORVALE_FUZZ_CHECK(info.Pages >= 1);
        // Damage never counts rows the page does not have.
        CORVALE_FUZZ_CHECK(!info.Damage.Damaged ||
                           (info.Damage.RowsDecoded >= 0 && info.Damage.RowsDecoded <= info.Damage.RowsTotal));
        CORVALE_FUZZ_CHECK(bitmap.Width() >= 0 && bitmap.Height() >= 0);
        // Every row is there to be read, to its last padded byte.
        const ptrdiff_t stride = -bitmap.RowStep();
        volatile uint8_t sink = 0;
        for (int y = 0; y < bitmap.Height(); ++y) {
            const uint8_t* row = bitmap.Row(y);
            for (ptrdiff_t x = 0; x < stride; x += 7) sink = sink ^ row[x];
            if (stride > 0) sink = sink ^ row[stride - 1];
        }
    }
    return 0;
}
