// How many pages a TIFF file holds. The reader decodes the first image of a
// file only; a batch that deletes its sources must not delete a file whose
// other pages it did not convert.
#pragma once

#include <string>

#include "formats/TiffDirectory.h"
#include "platform/Classes.h"

namespace corvale {

// The pages of the TIFF data (classic or BigTIFF) at the stream's position:
// the first directory, which is the image the reader decodes, and every
// later directory of the chain that is a full-resolution image
// (reduced-resolution copies and transparency masks are not pages). 0 when
// the data is not TIFF. The walk
// stops at the first directory that cannot be read or that the chain has
// visited before. The stream's position is restored.
int CountTiffPages(TStream& stream);
// The same for a file; 0 when it cannot be opened.
int CountTiffPagesOfFile(const std::string& fileName);
// The offset of the directory of page (from 0, counted as above) in the
// chain that begins at first; 0 when the chain holds no such page. The
// stream's position is left wherever the walk ended.
uint64_t TiffPageDirectory(TStream& stream, int64_t base, const TTiffLayout& layout, uint64_t first, int page);

}  // namespace corvale
