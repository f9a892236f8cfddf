#include "formats/ImageLoading.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "formats/ImageReaders.h"
#include "formats/JpegImage.h"
#include "formats/PdfPages.h"
#include "formats/PngCodec.h"
#include "formats/TiffPages.h"

namespace corvale {

const char* const SNoImageReader = "not a TIFF, TGA, PNG or JPEG image";
const char* const SEmptyImage = "Cannot load image. The %s image has no pixels.";
const char* const STruncatedTiff = "a damaged TIFF file: it ends before its first image directory";

namespace {

// A TIFF header (classic or BigTIFF, either byte order) in the first four
// bytes: data that begins so and that no reader took is a TIFF file cut
// short, not some other kind of file.
bool TiffHeader(const char* bytes, std::streamsize count) {
    if (count < 4) return false;
    const std::string head(bytes, 4);
    return head == std::string("II*\0", 4) || head == std::string("MM\0*", 4) || head == std::string("II+\0", 4) ||
           head == std::string("MM\0+", 4);
}

// A page of no pixels cannot be converted (the resize divides by its size):
// whatever reader delivered it, it is refused like a reader failure. A page
// whose rows a sink took is empty on purpose.
void RefuseEmpty(const TImageReader& reader, const TBitmap& bitmap, const TLoadOptions& options) {
    if (bitmap.Width() > 0 && bitmap.Height() > 0) return;
    if (options.Rows && options.Rows->Taken() && options.Rows->Width() > 0 && options.Rows->Height() > 0) return;
    throw EInvalidGraphic(Format(SEmptyImage, reader.Name));
}

// Tried in this order.
const TImageReader kImageReaders[] = {
    WithPageCount(ReaderEntry<TTIFFGraphic, TTIFFGraphic>("TIFF"), &CountTiffPages, &CountTiffPagesOfFile),
    ReaderEntry<TTargaGraphic, TTargaGraphic>("TGA"),
    WithAllPages(WithPageCount(ReaderEntry<TPdfProbe, TPdfReader>("PDF"), &CountPdfPages, &CountPdfPagesOfFile)),
    ReaderEntry<TPngProbe, TPngFile>("PNG"),
    FallbackReaderEntry<TJPEGImage>("JPEG", &JpegDataClaimed),
};

// Runs one reader; any failure only means "not this format". The stream is
// left wherever the reader stopped. A failure of a reader that recognised the
// data replaces failure with the reader's; the last such one wins.
template <class TLoad>
bool TryReader(const TImageReader& reader, bool recognised, TFailure& failure, TLoad&& load) {
    try {
        load();
        return true;
    } catch (const std::exception& e) {
        if (recognised || (reader.FailureClaimsData && reader.FailureClaimsData(e))) {
            // In the reader's words alone, as the window has always shown them.
            failure = FailureOf(e);
            failure.Text = e.what();
            failure.Path.clear();
            failure.Errno = 0;
            // A variant only the ReadAllTiff option decodes: say where it is.
            const auto* needsOption = dynamic_cast<const ETiffNeedsReadAllTiff*>(&e);
            if (needsOption && !needsOption->NamesTheOption())
                failure.Text += std::string(" (") + SReadAllTiffHint + ")";
        }
    } catch (...) {
    }
    return false;
}

// What a load that found no reader says, and where the caller wants it.
void GiveFailure(const TFailure& failure, std::string* reason, TLoadInfo* info) {
    if (reason) *reason = failure.Text;
    if (info) info->Failure = failure;
}

}  // namespace

const char* const SNoSuchPage = "Cannot load image. The file holds no page %d.";

void RefuseLaterPage(const TLoadOptions& options, bool readsPages) {
    if (options.Page != 0 && !readsPages) throw EInvalidGraphic(Format(SNoSuchPage, options.Page + 1));
}

const TImageReader* ImageReaders(size_t& count) {
    count = std::size(kImageReaders);
    return kImageReaders;
}

bool LoadImageFromStream(TStream& stream, TBitmap& bitmap, const TLoadOptions& options, std::string* reason,
                         TLoadInfo* info) {
    TFailure failure = FailureOf(TFailureKind::NoReader, SNoImageReader);
    const int64_t start = stream.Position();
    for (const TImageReader& reader : kImageReaders) {
        if (reader.RecognizesStream && !reader.RecognizesStream(stream)) continue;
        TLoadInfo found;
        if (TryReader(reader, reader.RecognizesStream != nullptr, failure,
                      [&] {
                          // The caller's raster changes only when a reader succeeds.
                          TBitmap loaded;
                          reader.LoadStream(stream, loaded, options, found);
                          RefuseEmpty(reader, loaded, options);
                          bitmap.TakeFrom(loaded);
                      })) {
            if (info) {
                *info = TLoadInfo();
                info->Damage = std::move(found.Damage);
                info->Resolution = found.Resolution;
                info->RowsTaken = options.Rows && options.Rows->Taken();
                info->TransparencyDropped = found.TransparencyDropped;
                info->AllPages = reader.AllPages;
                if (reader.CountPages) {
                    stream.SetPosition(start);
                    info->Pages = std::max(1, reader.CountPages(stream));
                }
            }
            return true;
        }
        // One page that does not load leaves the others of such a file.
        if (reader.AllPages && info) {
            stream.SetPosition(start);
            const int pages = reader.CountPages(stream);
            if (pages > 0) {
                *info = TLoadInfo();
                info->AllPages = true;
                info->Pages = pages;
                GiveFailure(failure, reason, info);
                return false;
            }
        }
    }
    if (failure.Kind == TFailureKind::NoReader) {
        try {
            stream.SetPosition(start);
            char head[4];
            if (TiffHeader(head, stream.Read(head, 4))) failure = FailureOf(TFailureKind::Other, STruncatedTiff);
        } catch (const std::exception&) {
        }
    }
    GiveFailure(failure, reason, info);
    return false;
}

bool LoadImageFromFile(const std::string& fileName, TBitmap& bitmap, const TLoadOptions& options,
                       std::string* reason, TLoadInfo* info) {
    TFailure failure = FailureOf(TFailureKind::NoReader, SNoImageReader);
    for (const TImageReader& reader : kImageReaders) {
        if (reader.RecognizesFile && !reader.RecognizesFile(fileName)) continue;
        TLoadInfo found;
        if (TryReader(reader, reader.RecognizesFile != nullptr, failure,
                      [&] {
                          // The caller's raster changes only when a reader succeeds.
                          TBitmap loaded;
                          reader.LoadFile(fileName, loaded, options, found);
                          RefuseEmpty(reader, loaded, options);
                          bitmap.TakeFrom(loaded);
                      })) {
            if (info) {
                *info = TLoadInfo();
                info->Damage = std::move(found.Damage);
                info->Resolution = found.Resolution;
                info->RowsTaken = options.Rows && options.Rows->Taken();
                info->TransparencyDropped = found.TransparencyDropped;
                info->AllPages = reader.AllPages;
                if (reader.CountPagesOfFile) info->Pages = std::max(1, reader.CountPagesOfFile(fileName));
            }
            return true;
        }
        // One page that does not load leaves the others of such a file.
        if (reader.AllPages && info) {
            const int pages = reader.CountPagesOfFile(fileName);
            if (pages > 0) {
                *info = TLoadInfo();
                info->AllPages = true;
                info->Pages = pages;
                GiveFailure(failure, reason, info);
                return false;
            }
        }
    }
    if (failure.Kind == TFailureKind::NoReader) {
        std::ifstream file(fileName, std::ios::binary);
        char head[4];
        file.read(head, 4);
        if (TiffHeader(head, file.gcount())) failure = FailureOf(TFailureKind::Other, STruncatedTiff);
    }
    GiveFailure(failure, reason, info);
    return false;
}

int PagesToConvert(TStream& stream, bool everyPage) {
    try {
        const int64_t start = stream.Position();
        for (const TImageReader& reader : kImageReaders) {
            if (!reader.RecognizesStream || !reader.CountPages || !reader.RecognizesStream(stream)) continue;
            if (!reader.AllPages && !everyPage) return 1;
            const int pages = reader.CountPages(stream);
            stream.SetPosition(start);
            return std::max(1, pages);
        }
    } catch (const std::exception&) {
    }
    return 1;
}

int PagesToConvertOfFile(const std::string& fileName, bool everyPage) {
    try {
        for (const TImageReader& reader : kImageReaders) {
            if (!reader.RecognizesFile || !reader.CountPagesOfFile || !reader.RecognizesFile(fileName)) continue;
            if (!reader.AllPages && !everyPage) return 1;
            return std::max(1, reader.CountPagesOfFile(fileName));
        }
    } catch (const std::exception&) {
    }
    return 1;
}

}  // namespace corvale
