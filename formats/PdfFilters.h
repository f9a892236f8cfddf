// The general filters of PDF stream data (FlateDecode, LZWDecode with their
// predictors, RunLengthDecode, ASCIIHexDecode, ASCII85Decode). The image
// filters (DCT, CCITT, JPX, JBIG2) are PdfImage's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvale {

// A filter's /DecodeParms as far as the general filters use them.
struct TFilterParms {
    int Predictor = 1;
    int Colors = 1;
    int BitsPerComponent = 8;
    int Columns = 1;
    int EarlyChange = 1;
};

// FlateDecode, LZWDecode, RunLengthDecode, ASCIIHexDecode, ASCII85Decode
// and their abbreviations.
bool IsGeneralFilter(const std::string& name);

struct TFilterResult {
    std::vector<uint8_t> Data;
    // The data broke off or was cut short: what came before is kept.
    bool Damaged = false;
    std::string Problem;
};

// Decodes data with one general filter. The output stops at limit bytes:
// when stopAtLimit, quietly (the image needs no more); otherwise the data
// is refused as expanding past what any page holds.
TFilterResult DecodeGeneralFilter(const std::string& name, const TFilterParms& parms, const uint8_t* data,
                                  size_t size, size_t limit, bool stopAtLimit);

// Undoes a PNG (10 and up) or TIFF (2) predictor in place on decoded rows;
// PNG rows lose their tag byte. Raises EInvalidGraphic on an unknown
// predictor or row tag.
void UndoPredictor(std::vector<uint8_t>& data, const TFilterParms& parms);

extern const char* const SPdfDataBomb;  // the data expands past any page's size

}  // namespace corvale
