/*
 * Turns one queue entry into an encoded JPEG or PNG in memory and takes the stamps that tell
 * whether work done ahead still holds. Loading fills either a raster or a streamed conversion
 * inside the entry, and the encoding step then picks its path by which of the two received the
 * page. Both paths meet in one helper that scales the resolution, reduces colours and encodes.
 * Loading must come first, as encoding does nothing for an entry that did not load.
 */
#include "app/BatchEntry.h"

#include <sys/stat.h>

#include "app/UStrucZip.h"
#include "formats/JpegImage.h"
#include "formats/PngCodec.h"
#include "imaging/ColorReduction.h"

namespace corvale {

namespace {

// source: the resolution of the page as loaded, of sourceWidth x sourceHeight pixels.
void EncodeResult(std::unique_ptr<TBitmap> result, TPixelFormat sourceFormat, const TConversionSettings& settings,
                  TEncodedImage& encoded, const TResolution& source, int sourceWidth, int sourceHeight,
                  unsigned threads) {
    // An empty result leaves encoded as it was and raises nothing.
    if (result->Width() == 0 || result->Height() == 0) return;
    encoded.Width = result->Width();
    encoded.Height = result->Height();
    // The page states its resolution scaled as its pixels were.
    const TResolution resolution =
        ScaledResolution(source, sourceWidth, sourceHeight, result->Width(), result->Height());

    // An Indexed8 source is reduced without counting colours. An Rgb24 source is reduced only when
    // its converted result fits a palette: 256 colours do, 257 do not.
    if (sourceFormat == TPixelFormat::Indexed8 ||
        (sourceFormat == TPixelFormat::Rgb24 && HasAtMostColors(*result, 256)))
        result = ReduceToPalette(*result, 8);

    // Tests the result after the reduction, not the source, so an Rgb24 page that was reduced to
    // Indexed8 follows the Mono group.
    const bool jpeg = result->Format() == TPixelFormat::Indexed8 ? settings.Mono.Jpeg : settings.Colour.Jpeg;
    if (jpeg) {
        // The encoder takes Rgb24 rows; converted here, on the budget.
        result->SetFormat(TPixelFormat::Rgb24, threads);
        TJPEGImage encoder;
        encoder.TakeRaster(*result);  // the result is not needed after encoding
        encoder.SetQuality(static_cast<uint8_t>(settings.JpegQuality & 0xFF));
        encoder.SetResolution(resolution);
        encoder.Encode();
        encoder.WriteToStream(encoded.Data);
        encoded.Extension = ".jpg";
    } else {
        TPngFile encoder;
        encoder.TakeRaster(*result);  // the result is not needed after encoding
        encoder.SetDeflateLevel(static_cast<uint8_t>(settings.PngLevel & 0xFF));
        encoder.SetResolution(resolution);
        encoder.WriteToStream(encoded.Data);
        encoded.Extension = ".png";
    }
}

}  // namespace

void EncodeEntry(TBitmap& image, const TConversionSettings& settings, TEncodedImage& encoded,
                 const TResolution& resolution, unsigned threads) {
    const TPixelFormat sourceFormat = image.Format();
    const int width = image.Width(), height = image.Height();
    // The loaded image is dropped after this, so it need not become Rgb24.
    EncodeResult(ConvertImage(settings, image, TResampleSource::Unchanged, threads), sourceFormat, settings, encoded,
                 resolution, width, height, threads);
}

void EncodeEntry(TStreamedConversion& streamed, const TConversionSettings& settings, TEncodedImage& encoded,
                 const TResolution& resolution, unsigned threads) {
    const int width = streamed.Width(), height = streamed.Height();
    EncodeResult(streamed.Finish(), streamed.SourceFormat(), settings, encoded, resolution, width, height, threads);
}

void LoadEntry(TPreparedEntry& entry) {
    entry.Image = std::make_unique<TBitmap>();
    entry.Streamed = std::make_unique<TStreamedConversion>(entry.Settings, entry.Threads);
    // A copy, so that the row sink and thread count stay out of entry.Settings, which Take
    // compares with the run's settings.
    TLoadOptions load = entry.Settings.Load;
    // A plain pointer: entry.Streamed keeps the sink alive through loading and until EncodeLoaded
    // has used it.
    load.Rows = entry.Streamed.get();
    load.Threads = entry.Threads;
    if (IsMemberPath(entry.Path)) {
        // For a refused member Loaded stays false, and Failure keeps the reason set at extraction.
        if (!entry.MemberRefused) {
            entry.MemberData.SetPosition(0);
            entry.Loaded = LoadImageFromStream(entry.MemberData, *entry.Image, load, nullptr, &entry.Info);
            if (!entry.Loaded) entry.Failure = entry.Info.Failure;
        }
        // Frees the bytes before encoding; PrepareEntry therefore notes their size before it calls
        // LoadEntry.
        entry.MemberData.Clear();
    } else {
        entry.Loaded = LoadImageFromFile(entry.Path, *entry.Image, load, nullptr, &entry.Info);
        if (!entry.Loaded) entry.Failure = entry.Info.Failure;
    }
    if (!entry.Loaded) return;
    // A page a row sink took is not in the raster.
    const bool streamed = entry.Info.RowsTaken;
    entry.Width = streamed ? entry.Streamed->Width() : entry.Image->Width();
    entry.Height = streamed ? entry.Streamed->Height() : entry.Image->Height();
}

void EncodeLoaded(TPreparedEntry& entry) {
    if (!entry.Loaded) return;
    if (entry.Info.RowsTaken) {
        entry.Image.reset();
        EncodeEntry(*entry.Streamed, entry.Settings, entry.Encoded, entry.Info.Resolution, entry.Threads);
    } else {
        EncodeEntry(*entry.Image, entry.Settings, entry.Encoded, entry.Info.Resolution, entry.Threads);
    }
    // Loaded stays true after both are released, so a second call without a new LoadEntry would
    // dereference null.
    entry.Image.reset();
    entry.Streamed.reset();
}

TFileStamp TFileStamp::Of(const std::string& path) {
    TFileStamp stamp;
    struct stat st;
    // Whatever the reason stat fails, the stamp keeps its defaults, so two failed stamps compare
    // equal.
    if (::stat(path.c_str(), &st) != 0) return stamp;
    stamp.Exists = true;
    stamp.Regular = S_ISREG(st.st_mode);
    stamp.Device = st.st_dev;
    stamp.Inode = st.st_ino;
    stamp.Size = st.st_size;
    stamp.ModifiedSec = st.st_mtim.tv_sec;
    stamp.ModifiedNsec = st.st_mtim.tv_nsec;
    // The change time also moves when a file is rewritten and its modification time set back.
    stamp.ChangedSec = st.st_ctim.tv_sec;
    stamp.ChangedNsec = st.st_ctim.tv_nsec;
    return stamp;
}

TMemberStamp MemberStampOf(const TArcZipKit& kit, const std::string& member) {
    TMemberStamp stamp;
    const int m = kit.IndexOfMember(member);
    if (m < 0) return stamp;
    const TArcArchiveItem* item = kit.GetItem(m);
    stamp.Found = true;
    // A removal not yet committed leaves the archive file's own stamp unchanged; this flag is what
    // makes Take reject such a member.
    stamp.Pending = item->Action != PendingChange::Unchanged;
    stamp.Name = item->FileName();
    stamp.Crc = item->CRC32();
    stamp.CompressedSize = item->CompressedSize();
    stamp.UncompressedSize = item->UncompressedSize();
    if (const auto* zip = dynamic_cast<const TArcZipItem*>(item)) stamp.Offset = zip->Header().RelativeOffset;
    return stamp;
}

}  // namespace corvale
