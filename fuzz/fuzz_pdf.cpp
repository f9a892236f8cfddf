// Scanned PDFs: the page count and the first pages of the input, each read
// as the batch reads a page (qpdf's parsing, the content walk, the filters,
// the image decoders, the placement).
#include "formats/ImageLoading.h"
#include "formats/PdfPages.h"
#include "fuzz/FuzzSupport.h"

using namespace corvale;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream stream;
    fuzz::StreamOf(stream, data, size);
    const int pages = CountPdfPages(stream);
    CORVALE_FUZZ_CHECK(pages >= 0);
    CORVALE_FUZZ_CHECK(stream.Position() == 0);
    for (int page = 0; page < std::max(1, std::min(pages, 3)); ++page) {
        TLoadOptions options;
        options.Page = page;
        options.Threads = 1;
        TBitmap bitmap;
        TLoadInfo info;
        stream.SetPosition(0);
        if (LoadImageFromStream(stream, bitmap, options, nullptr, &info)) {
            CORVALE_FUZZ_CHECK(bitmap.Width() > 0 && bitmap.Height() > 0);
            volatile uint8_t sink = 0;
            for (int y = 0; y < bitmap.Height(); ++y) sink = sink ^ bitmap.Row(y)[0];
        }
    }
    return 0;
}
