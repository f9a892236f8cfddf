// Loading an image by its content, not its name: the readers are tried in a
// fixed order and the first that accepts the data delivers the raster.
//
// The order lives in one table, kImageReaders in ImageLoading.cpp. A reader
// joins it with one line, placed at its rank:
//
//     ReaderEntry<TProbe, TReader>("NAME"),
//
// where TProbe has the static recognition tests
//     static bool RecognizesStream(TStream&);   // restores the position
//     static bool RecognizesFile(const std::string&);   // may raise EFOpenError
// and TReader is default-constructible with
//     void LoadFromStream(TStream&);
//     void LoadFromFile(const std::string&);
//     void SetLoadOptions(const TLoadOptions&);   // optional: the options it honours
// plus an AssignImage(TReader&, TBitmap&) overload found by argument lookup;
// readers that are themselves rasters (TBitmap subclasses) need none, the
// generic one hands their pixels over. A reader that recognizes itself names itself
// twice (ReaderEntry<TTIFFGraphic, TTIFFGraphic>). The last reader of the
// table, JPEG, has no recognition and is tried on whatever the others reject.
#pragma once

#include <exception>
#include <string>

#include "formats/Resolution.h"
#include "imaging/Bitmap.h"
#include "imaging/RowSink.h"
#include "imaging/Threads.h"
#include "platform/Classes.h"
#include "platform/Failure.h"

namespace corvale {

// Why an image did not load when no reader recognised it.
extern const char* const SNoImageReader;  // "not a TIFF, TGA, PNG or JPEG image"
// Why data that begins as a TIFF file did not load when no reader took it:
// the file is cut short before its first directory.
extern const char* const STruncatedTiff;
// Why a reader's image of 0 x 0 pixels is refused: "Cannot load image. The %s
// image has no pixels." with the reader's name.
extern const char* const SEmptyImage;
// "Cannot load image. The file holds no page %d.": a page beyond the last.
extern const char* const SNoSuchPage;

// What the user lets the readers decode beyond their designed variants.
struct TLoadOptions {
    // The TIFF reader also decodes LZW, Group 4, tiled images, BigTIFF files
    // and greyscale, RGB and CMYK JPEG data.
    bool ReadAllTiff = false;
    // Where a reader that can may hand its rows over instead of keeping them
    // (see TRowSink); the raster it delivers is then empty. The TIFF reader
    // does, for strips its threads decode.
    TRowSink* Rows = nullptr;
    // The threads a reader may decode one page on (a budget, see
    // imaging/Threads.h): the TIFF reader's strip threads, the JPEG reader's
    // band hand-off. The image, and the error raised, do not depend on it.
    unsigned Threads = kEveryProcessor;
    // The page to load, counting from 0 as TLoadInfo::Pages counts them
    // (reduced-resolution images and masks are no pages); a reader of one
    // page refuses any other.
    int Page = 0;

    // Two sets of options read a file alike: where the rows go and on how
    // many threads are not how they are read, so neither takes part in the
    // comparison.
    bool operator==(const TLoadOptions& other) const {
        return ReadAllTiff == other.ReadAllTiff && Page == other.Page;
    }
};

// What a reader that stopped early on damaged data kept: the rows decoded
// before the damage stay in the raster (the rest is as the reader leaves it),
// so the page is written; its source is never deleted.
struct TDamage {
    bool Damaged = false;
    std::string Reason;   // what the reader met, in its own words
    int RowsDecoded = 0;  // rows of the page decoded before the damage
    int RowsTotal = 0;    // rows the page declares
};

// What a load found out beyond the raster.
struct TLoadInfo {
    // Pages of the file; the readers load the first only.
    int Pages = 1;
    TDamage Damage;
    // The row sink of the options took the page's rows: the raster delivered
    // is empty, and the page is what the sink holds.
    bool RowsTaken = false;
    // The resolution the page states.
    TResolution Resolution;
    // The file's pages are its content (a PDF): every page is converted,
    // whatever EveryPage says. Also known when the page asked for did not
    // load, so that the other pages still are.
    bool AllPages = false;
    // A transparency the raster does not carry (a PDF scan's soft mask).
    bool TransparencyDropped = false;
    // Why it did not load, when it did not: the last failure of a reader
    // that recognised the data, or no reader (TFailureKind::NoReader).
    TFailure Failure;
};

// Loads the image starting at the stream's position into bitmap; false when
// no reader accepts it. Reader failures are silent; when reason is given it
// receives, on failure, the message of the last reader that recognised the
// data and failed, or SNoImageReader.
bool LoadImageFromStream(TStream& stream, TBitmap& bitmap, const TLoadOptions& options = {},
                         std::string* reason = nullptr, TLoadInfo* info = nullptr);
// The same for a file. A file the recognition tests cannot open raises
// EFOpenError: that is not a reader failure.
bool LoadImageFromFile(const std::string& fileName, TBitmap& bitmap, const TLoadOptions& options = {},
                       std::string* reason = nullptr, TLoadInfo* info = nullptr);

// Hands over the pixels of a reader that is itself a raster: the reader is
// released right after, so a copy would only cost time and a second page.
inline void AssignImage(TBitmap& reader, TBitmap& bitmap) { bitmap.TakeFrom(reader); }

// One row of the reader table.
struct TImageReader {
    const char* Name;
    bool (*RecognizesStream)(TStream&);        // null: no recognition, always tried
    bool (*RecognizesFile)(const std::string&);
    // Read and assign, raising on failure. A reader that keeps a partial
    // image of damaged data says so in the damage record of found, and one
    // that knows the page's resolution gives it there.
    void (*LoadStream)(TStream&, TBitmap&, const TLoadOptions&, TLoadInfo& found);
    void (*LoadFile)(const std::string&, TBitmap&, const TLoadOptions&, TLoadInfo& found);
    // For a reader without recognition: whether its failure shows that the
    // data was its format all the same (damaged rather than foreign), so
    // that its message explains the failure. Null: never.
    bool (*FailureClaimsData)(const std::exception&) = nullptr;
    // For a format that holds several pages: counts them in the data at the
    // stream's position (restoring it), and in a file. Null: one page.
    int (*CountPages)(TStream&) = nullptr;
    int (*CountPagesOfFile)(const std::string&) = nullptr;
    // Every page of its files is converted (see TLoadInfo::AllPages).
    bool AllPages = false;
};

template <class TReader>
void ApplyLoadOptions(TReader& reader, const TLoadOptions& options) {
    if constexpr (requires { reader.SetLoadOptions(options); }) reader.SetLoadOptions(options);
}

// A reader that can keep a partial image has `const TDamage& LoadDamage() const`;
// one that reads resolutions has `TResolution Resolution() const`. A reader
// of one page has no `SetLoadOptions` taking the page, and refuses others.
template <class TReader>
void TakeLoadFacts(const TReader& reader, const TLoadOptions& options, TLoadInfo& found) {
    if constexpr (requires { reader.LoadDamage(); }) found.Damage = reader.LoadDamage();
    if constexpr (requires { reader.Resolution(); }) found.Resolution = reader.Resolution();
    if constexpr (requires { reader.Transparent(); }) found.TransparencyDropped = reader.Transparent();
    (void)options;
}

// The page a reader of single images is asked for must be the first.
void RefuseLaterPage(const TLoadOptions& options, bool readsPages);

// Readers that know pages say so with `static constexpr bool ReadsPages = true`.
template <class TReader>
constexpr bool ReaderReadsPages() {
    if constexpr (requires { TReader::ReadsPages; }) return TReader::ReadsPages;
    return false;
}

template <class TReader>
void LoadReaderFromStream(TStream& stream, TBitmap& bitmap, const TLoadOptions& options, TLoadInfo& found) {
    RefuseLaterPage(options, ReaderReadsPages<TReader>());
    TReader reader;
    ApplyLoadOptions(reader, options);
    reader.LoadFromStream(stream);
    // Some readers decode as they assign.
    AssignImage(reader, bitmap);
    TakeLoadFacts(reader, options, found);
}

template <class TReader>
void LoadReaderFromFile(const std::string& fileName, TBitmap& bitmap, const TLoadOptions& options,
                        TLoadInfo& found) {
    RefuseLaterPage(options, ReaderReadsPages<TReader>());
    TReader reader;
    ApplyLoadOptions(reader, options);
    reader.LoadFromFile(fileName);
    // Some readers decode as they assign.
    AssignImage(reader, bitmap);
    TakeLoadFacts(reader, options, found);
}

template <class TProbe, class TReader>
constexpr TImageReader ReaderEntry(const char* name) {
    return {name, &TProbe::RecognizesStream, &TProbe::RecognizesFile, &LoadReaderFromStream<TReader>,
            &LoadReaderFromFile<TReader>};
}

// A reader whose files may hold several pages.
constexpr TImageReader WithPageCount(TImageReader entry, int (*countPages)(TStream&),
                                     int (*countPagesOfFile)(const std::string&)) {
    entry.CountPages = countPages;
    entry.CountPagesOfFile = countPagesOfFile;
    return entry;
}

// A reader whose files' pages are their content: all of them are converted.
constexpr TImageReader WithAllPages(TImageReader entry) {
    entry.AllPages = true;
    return entry;
}

// A reader without recognition.
template <class TReader>
constexpr TImageReader FallbackReaderEntry(const char* name, bool (*failureClaimsData)(const std::exception&) = nullptr) {
    return {name, nullptr, nullptr, &LoadReaderFromStream<TReader>, &LoadReaderFromFile<TReader>, failureClaimsData};
}

// How many outputs a batch makes of the data at the stream's position
// (restored), or of a file, without decoding it: all the pages of a file
// whose pages are its content (a PDF), all the pages of a file of several
// under everyPage, else 1. Never raises.
int PagesToConvert(TStream& stream, bool everyPage);
int PagesToConvertOfFile(const std::string& fileName, bool everyPage);

// The readers in the order they are tried.
const TImageReader* ImageReaders(size_t& count);

}  // namespace corvale
