#include "app/ConvertImage.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "imaging/Resample.h"
#include "platform/SysUtils.h"

namespace corvale {

namespace {

// Nearest(along / across * fixed) in extended precision, ties to even. A
// zero across traps as the runtime does: 0/0 is an invalid operation.
int OtherDimension(int along, int across, int fixed) {
    if (across == 0) {
        if (along == 0) throw EInvalidOp();
        throw EZeroDivide();
    }
    const long double ratio = static_cast<long double>(along) / static_cast<long double>(across);
    const long double value = std::nearbyint(ratio * static_cast<long double>(fixed));
    if (!(value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()))
        throw EInvalidOp();
    return static_cast<int>(value);
}

// What becomes of a page of a format and size.
struct TPlan {
    const TGroupSettings& Group;
    int Width, Height;
    bool Resize = false;
};

TPlan PlanConversion(const TConversionSettings& settings, TPixelFormat format, int width, int height) {
    TPlan plan{settings.GroupFor(format), width, height};
    if (plan.Group.Fixed == TGroupSettings::TFixed::Height) {
        plan.Height = plan.Group.FixedValue;
        plan.Width = OtherDimension(width, height, plan.Height);
        plan.Resize = plan.Height != height;
    } else if (plan.Group.Fixed == TGroupSettings::TFixed::Width) {
        plan.Width = plan.Group.FixedValue;
        plan.Height = OtherDimension(height, width, plan.Width);
        plan.Resize = plan.Width != width;
    }
    return plan;
}

}  // namespace

std::unique_ptr<TBitmap> ConvertImage(const TConversionSettings& settings, TBitmap& source, TResampleSource sourceUse,
                                      unsigned threads) {
    const TPlan plan = PlanConversion(settings, source.Format(), source.Width(), source.Height());
    auto result = std::make_unique<TBitmap>();
    if (!plan.Resize) {
        result->CopyFrom(source);
        return result;
    }
    if (plan.Group.Filter)
        Resample(source, *result, plan.Width, plan.Height, plan.Group.Filter, plan.Group.FilterWidth,
                 TResampleMode::Threaded, nullptr, sourceUse, threads);
    return result;  // empty when no filter is chosen
}

bool TStreamedConversion::Accepts(const TBitmap& shape, int width, int height) noexcept {
    FResample.reset();
    try {
        const TPlan plan = PlanConversion(FSettings, shape.Format(), width, height);
        // Only a plain resample: no copy, no empty result, and no one-pixel
        // side, which the resampler refuses where ConvertImage shows it.
        if (!plan.Resize || !plan.Group.Filter || width < 1 || height < 1 || plan.Width < 2 || plan.Height < 2)
            return false;
        FResample = std::make_unique<TStreamedResample>(shape, width, height, plan.Width, plan.Height,
                                                        plan.Group.Filter, plan.Group.FilterWidth, FThreads);
        FFormat = shape.Format();
        return true;
    } catch (...) {
        FResample.reset();
        return false;  // the reader keeps the rows; ConvertImage meets the failure again
    }
}

void TStreamedConversion::Rows(const TBitmap& band, int rows, int first) { FResample->AddRows(band, rows, first); }

std::unique_ptr<TBitmap> TStreamedConversion::Finish() {
    auto result = std::make_unique<TBitmap>();
    FResample->Finish(*result);
    FResample.reset();
    return result;
}

std::unique_ptr<TBitmap> ConvertImage(const TForm1Menus& menus, TBitmap& source, TResampleSource sourceUse) {
    return ConvertImage(ReadConversionSettings(menus), source, sourceUse);
}

}  // namespace corvale
