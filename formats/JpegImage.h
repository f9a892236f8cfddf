// TJPEGImage: JPEG data and/or a raster, converted into each other on demand
// through libjpeg. The batch run encodes its JPEG output with it; the loading
// dispatch decodes JPEG input with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/ImageLoading.h"
#include "formats/Resolution.h"
#include "imaging/Bitmap.h"
#include "platform/Classes.h"
#include "platform/Failure.h"
#include "platform/SysUtils.h"

namespace corvale {

// Any libjpeg failure: "Erreur JPEG #%d" with libjpeg's message code.
class EJPEGError : public EInvalidGraphic, public TFailureFacts {
public:
    explicit EJPEGError(int code);
    int ErrorCode() const noexcept { return FCode; }

private:
    int FCode;
};

enum class TJPEGPerformance { jpBestQuality, jpBestSpeed };
enum class TJPEGPixelFormat { jf24Bit, jf8Bit };
enum class TJPEGScale { jsFullSize, jsHalf, jsQuarter, jsEighth };

class TJPEGImage {
public:
    TJPEGImage();
    ~TJPEGImage();
    TJPEGImage(const TJPEGImage&) = delete;
    TJPEGImage& operator=(const TJPEGImage&) = delete;

    // Settings. Quality is libjpeg's quality scale: 0 acts as 1, above 100 as 100.
    uint8_t Quality() const { return FQuality; }
    void SetQuality(uint8_t quality) { FQuality = quality; }
    // Encode and decode as one grey component.
    bool Grayscale() const { return FGrayscale; }
    void SetGrayscale(bool on) { FGrayscale = on; }
    // Best quality uses the floating-point DCT, best speed the fast integer one.
    TJPEGPerformance Performance() const { return FPerformance; }
    void SetPerformance(TJPEGPerformance performance) { FPerformance = performance; }
    // jf8Bit quantizes decoded colour data to a 236-colour palette.
    TJPEGPixelFormat PixelFormat() const { return FPixelFormat; }
    void SetPixelFormat(TJPEGPixelFormat format) { FPixelFormat = format; }
    bool ProgressiveEncoding() const { return FProgressiveEncoding; }
    void SetProgressiveEncoding(bool on) { FProgressiveEncoding = on; }
    TJPEGScale Scale() const { return FScale; }
    void SetScale(TJPEGScale scale) { FScale = scale; }
    // Block smoothing of progressive data when decoding.
    bool Smoothing() const { return FSmoothing; }
    void SetSmoothing(bool on) { FSmoothing = on; }
    // A row sink (options.Rows) is offered the decoded rows, in bands of 64
    // that a second thread hands over while the next ones decode (when
    // options.Threads allows two); the raster held is then empty.
    void SetLoadOptions(const TLoadOptions& options) {
        FRowSink = options.Rows;
        FThreads = options.Threads;
    }

    // The resolution the JFIF header states when encoding (per inch, or per
    // centimetre when given so); none, as created, writes density 1:1 without
    // a unit.
    void SetResolution(const TResolution& resolution) { FResolution = resolution; }
    // What the JPEG data held states: its JFIF density with a unit, else its
    // EXIF resolution.
    TResolution Resolution() const { return JpegResolution(FData.data(), FData.size()); }

    // Drops any JPEG data and holds a copy of bitmap.
    void AssignFromRaster(const TBitmap& bitmap);
    // As AssignFromRaster, taking bitmap's pixels instead of copying them;
    // bitmap is left cleared.
    void TakeRaster(TBitmap& bitmap);
    // Compresses the held raster into new JPEG data; no raster or an empty
    // one gives empty data.
    void Encode();
    // Both encode first when there is no JPEG data yet.
    void WriteToFile(const std::string& fileName);
    void WriteToStream(TStream& stream);

    // Takes every byte from the stream's position to its end as JPEG data and
    // reads its header: data that is not JPEG fails here. Empty data loads and
    // fails at decoding.
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& fileName);
    // Decodes the data unless a raster is held, and copies the raster into bitmap.
    void AssignTo(TBitmap& bitmap);
    // The same, moving the raster instead of copying it: none is held after.
    void TakeInto(TBitmap& bitmap);

    const std::vector<uint8_t>& Data() const { return FData; }
    bool HasRaster() const { return FRaster != nullptr; }
    // From the header read at loading, or the held raster.
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // The header announced several scans (progressive data).
    bool ProgressiveData() const { return FProgressiveData; }
    // After decoding: whether the data ended or broke off before the last
    // row (the rows after it hold libjpeg's grey filler), and the rows read
    // out before that. Data of several scans is read whole before any row
    // comes out, so its damage counts no row decoded; such data cut just
    // between two scans leaves no trace libjpeg reports, and counts as whole.
    const TDamage& LoadDamage() const { return FDamage; }

private:
    void ReadHeader();
    void Decode();
    // Takes the damage libjpeg warned of (error is the decoder's error record).
    void NoteDamage(const void* error, int height);

    uint8_t FQuality = 90;
    bool FGrayscale = false;
    TJPEGPerformance FPerformance = TJPEGPerformance::jpBestQuality;
    TJPEGPixelFormat FPixelFormat = TJPEGPixelFormat::jf24Bit;
    bool FProgressiveEncoding = false;
    TJPEGScale FScale = TJPEGScale::jsFullSize;
    bool FSmoothing = true;

    std::vector<uint8_t> FData;
    bool FHasData = false;
    std::unique_ptr<TBitmap> FRaster;
    int FWidth = 0, FHeight = 0;
    TRowSink* FRowSink = nullptr;
    unsigned FThreads = kEveryProcessor;
    bool FProgressiveData = false;
    TDamage FDamage;
    TResolution FResolution;
};

// Whether a failure of loading data as JPEG shows the data to be JPEG (it
// starts with the JPEG start marker) and so explains why it did not load.
bool JpegDataClaimed(const std::exception& failure);

// Decodes jpeg into bitmap (the dispatch's reading road, which drops the
// reader right after: the raster is moved, not copied).
void AssignImage(TJPEGImage& jpeg, TBitmap& bitmap);

}  // namespace corvale
