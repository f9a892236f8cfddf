// Scanned PDFs: each page's scan taken out exactly as stored (never drawn
// again), turned and mirrored as the page shows it, with the resolution it
// is drawn at. A page that is not one scanned image (visible text, vector
// drawings, several images that are not strips of one scan, an image
// covering a small part of the page) is refused with its reason; the other
// pages of the file read on their own.
#pragma once

#include <string>

#include "formats/ImageLoading.h"
#include "platform/Classes.h"

namespace corvale {

// "page %d holds text or drawings, not one scanned image"
extern const char* const SPdfNotAScan;
// "page %d holds no image"
extern const char* const SPdfNoImage;

// A PDF by its content: "%PDF-" within its first 1024 bytes.
class TPdfProbe {
public:
    static bool RecognizesStream(TStream& stream);
    static bool RecognizesFile(const std::string& fileName);
};

// The reader: one page per load, the page of TLoadOptions::Page.
class TPdfReader : public TBitmap {
public:
    static constexpr bool ReadsPages = true;

    void SetLoadOptions(const TLoadOptions& options) { FOptions = options; }
    void LoadFromStream(TStream& stream);
    void LoadFromFile(const std::string& fileName);

    // A file qpdf repaired while reading is damaged, all its rows read.
    const TDamage& LoadDamage() const { return FDamage; }
    // The pixels over the size the scan is drawn at, per inch.
    TResolution Resolution() const { return FResolution; }
    // A soft mask of the scan makes some pixel transparent (it is ignored).
    bool Transparent() const { return FTransparent; }

private:
    TLoadOptions FOptions;
    TDamage FDamage;
    TResolution FResolution;
    bool FTransparent = false;
};

// Pages of the PDF at the stream's position (restored), or in a file; 0
// when it is not a PDF that opens.
int CountPdfPages(TStream& stream);
int CountPdfPagesOfFile(const std::string& fileName);

}  // namespace corvale
