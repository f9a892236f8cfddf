// One entry of a batch run between loading and writing: the converted image
// encoded in memory, and what a run prepared ahead of an entry's turn.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/ConversionSettings.h"
#include "app/ConvertImage.h"
#include "app/OutputJournal.h"
#include "archive/ArcZipKit.h"
#include "formats/ImageLoading.h"
#include "imaging/Bitmap.h"
#include "imaging/Threads.h"
#include "platform/Classes.h"

namespace corvale {

// Converts a loaded image, reduces it to a palette when the rules say so and
// encodes it in the format its settings group chooses, stating the image's
// resolution (when it states one) scaled by the resize, on a budget of
// threads (see imaging/Threads.h). The image is read where it is, never
// converted: callers drop it afterwards. Touches no menu, window or archive
// component, so any thread may call it.
void EncodeEntry(TBitmap& image, const TConversionSettings& settings, TEncodedImage& encoded,
                 const TResolution& resolution = {}, unsigned threads = kEveryProcessor);
// The same for a page that was resampled while it loaded.
void EncodeEntry(TStreamedConversion& streamed, const TConversionSettings& settings, TEncodedImage& encoded,
                 const TResolution& resolution = {}, unsigned threads = kEveryProcessor);

// What identifies the state of a file on disk: a file replaced, rewritten,
// removed or created since gives another stamp.
struct TFileStamp {
    bool Exists = false;
    bool Regular = false;  // a file, not a folder or device
    uint64_t Device = 0, Inode = 0;
    int64_t Size = 0;
    int64_t ModifiedSec = 0, ModifiedNsec = 0, ChangedSec = 0, ChangedNsec = 0;

    static TFileStamp Of(const std::string& path);
    bool operator==(const TFileStamp&) const = default;
};

// A member as one archive component lists it: the same stamp in two
// components over one unchanged file means the same bytes.
struct TMemberStamp {
    bool Found = false;
    bool Pending = false;  // a change (removal) waits to be committed
    std::string Name;
    uint32_t Crc = 0, CompressedSize = 0, UncompressedSize = 0;
    uint32_t Offset = 0;

    bool operator==(const TMemberStamp&) const = default;
};

// An entry on its way from its source to its encoded image: loaded,
// converted and encoded in its turn, or before its turn by a worker, with
// what it was made from, so that its turn can tell whether it still holds.
struct TPreparedEntry {
    int Line = 0;  // its line in the queue, kept up to date while it waits
    std::string Path;
    TConversionSettings Settings;
    // The threads its loading and conversion may use (a budget).
    unsigned Threads = kEveryProcessor;
    TFileStamp Source;    // the file, or the archive of a member
    TMemberStamp Member;  // for a member: as the archive listed it
    // A member's bytes (extracted before the entry was handed on), or why
    // they were not extracted.
    TMemoryStream MemberData;
    bool MemberRefused = false;
    // The outcome.
    bool Usable = true;  // false: loading raised or the file changed while read
    bool Loaded = false;
    TFailure Failure;  // why it did not load
    int Width = 0, Height = 0;  // as loaded
    TLoadInfo Info;
    std::vector<std::pair<std::string, std::string>> Warnings;  // text, caption
    TEncodedImage Encoded;
    // What the page weighs in memory once loaded (see kLookAheadBytes); -1
    // until then. Set by the thread that loads it, read by the run's.
    std::atomic<int64_t> Weight{-1};
    // Between loading and encoding: the loaded raster, or the conversion
    // that took the page's rows while it loaded.
    std::unique_ptr<TBitmap> Image;
    std::unique_ptr<TStreamedConversion> Streamed;
};

// The one way from source to encoded image, in two steps, so that a run can
// make an entry's output place between them. LoadEntry loads the file, or
// the member bytes in MemberData (nothing when MemberRefused), with its
// settings; a page the settings resample is resampled as it loads, never
// held whole. EncodeLoaded converts, reduces and encodes what loaded, and
// lets go of it. Both raise what loading and encoding raise.
void LoadEntry(TPreparedEntry& entry);
void EncodeLoaded(TPreparedEntry& entry);
// The member as kit lists it now.
TMemberStamp MemberStampOf(const TArcZipKit& kit, const std::string& member);

}  // namespace corvale
