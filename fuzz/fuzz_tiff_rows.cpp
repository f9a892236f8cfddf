// Loading with a row sink (TIFF, PNG) against loading into a raster: the same
// outcome, every row handed over once and as the raster holds it, and the
// page resampled band by band giving the bytes of resampling the raster.
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "formats/ImageLoading.h"
#include "fuzz/FuzzSupport.h"
#include "imaging/Resample.h"

using namespace corvale;

namespace {

bool SameBytes(const TBitmap& a, const TBitmap& b) {
    // Empty rasters are settled by their size, so memcmp is not called without data.
    return a.BitsSize() == b.BitsSize() && (a.BitsSize() == 0 || std::memcmp(a.Bits(), b.Bits(), a.BitsSize()) == 0);
}

// Rebuilds the page from the bands it is given and counts how often each row arrives. Accepts must
// have sized Page and Seen before the first call of Rows.
class TCheckingSink : public TRowSink {
public:
    TBitmap Page;
    std::vector<int> Seen;
    std::unique_ptr<TStreamedResample> Streamed;
    int NewWidth = 0, NewHeight = 0;

    void Rows(const TBitmap& band, int rows, int first) override {
        CORVALE_FUZZ_CHECK(rows >= 1 && first >= 0 && first + rows <= Page.Height() && rows <= band.Height());
        CORVALE_FUZZ_CHECK(band.Format() == Page.Format() && band.Width() == Page.Width());
        // The resampler gets the band outside the lock, so bands handed over by several threads
        // reach it at the same time; the lock covers the copy and the counts.
        if (Streamed) Streamed->AddRows(band, rows, first);
        std::lock_guard<std::mutex> lock(FLock);
        for (int r = 0; r < rows; ++r) {
            // RowStep is negative here, and its negation is the row's length with padding. The
            // padding is copied too because SameBytes compares whole buffers.
            std::memcpy(Page.Row(first + r), band.Row(r), size_t(-Page.RowStep()));
            ++Seen[size_t(first + r)];
        }
    }

protected:
    bool Accepts(const TBitmap& shape, int width, int height) noexcept override {
        try {
            Page.CopyShape(shape);
            Page.SetSize(width, height);
            Seen.assign(size_t(height), 0);
            // Roughly half the size, and at least 2 a side: 100 pixels become 52.
            NewWidth = width / 2 + 2;
            NewHeight = height / 2 + 2;
            // The product is taken in 64 bits so that large sides cannot overflow; 2048 by 2048 is
            // the largest square that is also resampled.
            if (width >= 1 && height >= 1 && int64_t(width) * height <= (int64_t{1} << 22))
                Streamed = std::make_unique<TStreamedResample>(shape, width, height, NewWidth, NewHeight,
                                                               MitchellFilter, 3.0f);
            return true;
        } catch (...) {
            // The method is noexcept, so a failed allocation has to become a refusal here.
            return false;
        }
    }

private:
    std::mutex FLock;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TLoadOptions options;
    options.ReadAllTiff = true;
    TMemoryStream plainStream;
    fuzz::StreamOf(plainStream, data, size);
    TBitmap plain;
    std::string plainReason;
    const bool plainLoaded = LoadImageFromStream(plainStream, plain, options, &plainReason);

    TCheckingSink sink;
    options.Rows = &sink;
    TMemoryStream stream;
    fuzz::StreamOf(stream, data, size);
    TBitmap bitmap;
    std::string reason;
    const bool loaded = LoadImageFromStream(stream, bitmap, options, &reason);
    CORVALE_FUZZ_CHECK(loaded == plainLoaded);
    CORVALE_FUZZ_CHECK(reason == plainReason);
    if (!loaded) return 0;
    // When the sink was not taken, the image must have been loaded into the bitmap as usual.
    if (!sink.Taken()) {
        CORVALE_FUZZ_CHECK(SameBytes(bitmap, plain));
        return 0;
    }
    CORVALE_FUZZ_CHECK(bitmap.Width() == 0 && bitmap.Height() == 0);
    // A count of 0 is a row left out, 2 a row delivered twice.
    for (int n : sink.Seen) CORVALE_FUZZ_CHECK(n == 1);
    CORVALE_FUZZ_CHECK(sink.Page.Width() == plain.Width() && sink.Page.Height() == plain.Height());
    CORVALE_FUZZ_CHECK(sink.Page.Format() == plain.Format() && sink.Page.ColorTable() == plain.ColorTable());
    CORVALE_FUZZ_CHECK(SameBytes(sink.Page, plain));
    if (sink.Streamed) {
        TBitmap streamed, whole;
        sink.Streamed->Finish(streamed);
        // Size, filter and radius repeat those given to the streamed resampler in Accepts; a
        // change to one side alone breaks the comparison.
        Resample(plain, whole, sink.NewWidth, sink.NewHeight, MitchellFilter, 3.0f, TResampleMode::Threaded, nullptr,
                 TResampleSource::Unchanged);
        CORVALE_FUZZ_CHECK(SameBytes(streamed, whole));
    }
    return 0;
}
