// One loaded image to the image that is encoded or previewed: the settings
// group of its pixel format decides the target size and the filter.
#pragma once

#include <memory>

#include "app/ConversionSettings.h"
#include "app/FCorvaleMenus.h"
#include "imaging/Bitmap.h"
#include "imaging/Resample.h"
#include "imaging/RowSink.h"
#include "imaging/Threads.h"

namespace corvale {

// Takes the colour settings for an Rgb24 source and the mono settings for any
// other format. The fixed height or width keeps the aspect ratio, rounded to
// nearest with ties to even. A source whose fixed dimension already has the
// set value is copied unchanged (format and palette kept); otherwise it is
// resampled, which turns the source itself into Rgb24 unless sourceUse is
// TResampleSource::Unchanged (for callers that drop the source afterwards and
// would only pay for the conversion). With no filter chosen the result is
// empty. A source of height 0 under a fixed height, or width 0 under a fixed
// width, raises EInvalidOp (0/0) or EZeroDivide. The resampler runs on a
// budget of threads (see imaging/Threads.h). Touches no menu: any thread may
// call it.
std::unique_ptr<TBitmap> ConvertImage(const TConversionSettings& settings, TBitmap& source,
                                      TResampleSource sourceUse = TResampleSource::ConvertToRgb24,
                                      unsigned threads = kEveryProcessor);
// The same with the settings the menus hold at the call.
std::unique_ptr<TBitmap> ConvertImage(const TForm1Menus& menus, TBitmap& source,
                                      TResampleSource sourceUse = TResampleSource::ConvertToRgb24);

// ConvertImage while the page loads: given to a reader as its row sink, it
// takes the rows of a page that the settings resample, so the full-size page
// is never held, and gives what ConvertImage gives for that page with the
// source Unchanged. Pages it would copy, leave empty or fail on are left to
// the reader and ConvertImage.
class TStreamedConversion : public TRowSink {
public:
    explicit TStreamedConversion(const TConversionSettings& settings, unsigned threads = kEveryProcessor)
        : FSettings(settings), FThreads(threads) {}
    void Rows(const TBitmap& band, int rows, int first) override;
    TPixelFormat SourceFormat() const { return FFormat; }
    // The converted page, once every row came.
    std::unique_ptr<TBitmap> Finish();

protected:
    bool Accepts(const TBitmap& shape, int width, int height) noexcept override;
    void Dropped() noexcept override { FResample.reset(); }

private:
    TConversionSettings FSettings;
    unsigned FThreads;
    TPixelFormat FFormat = TPixelFormat::DeviceFormat;
    std::unique_ptr<TStreamedResample> FResample;
};

}  // namespace corvale
