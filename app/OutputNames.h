// The names the batch run gives its outputs, recognised again so that a
// folder walk never takes an earlier run's outputs for new sources: running
// the same command twice must not convert page.tif.jpg into page.tif.jpg.jpg.
// A path the user names explicitly is queued whatever its name.
#pragma once

#include <string>

namespace corvale {

// NAME.EXT.jpg or NAME.EXT.png, or a page's NAME.EXT-NN.jpg / .png, where EXT
// is an image extension the readers are known by (tif, tiff, tga, png, jpg,
// jpeg, in any case) or pdf (a scanned PDF's pages).
bool IsOutputFileName(const std::string& name);
// A name ending in .pdf, in any case.
bool HasPdfExtension(const std::string& name);
// A name with an image extension the readers are known by (tif, tiff, tga,
// png, jpg, jpeg, in any case): what does not load under such a name is a
// broken page, not a file of another kind.
bool HasImageExtension(const std::string& name);
// NAME.converted.zip or NAME.converted.cbz (any case of the extension).
bool IsOutputArchiveName(const std::string& name);
// Whether the entry name of folder, met in a folder walk, is an output of an
// earlier run: an output file or archive by its name, or a folder X beside an
// archive X.zip (or .cbz) that holds nothing but output files — what folder
// output writes for that archive. A user's own folder of pages beside a ZIP
// of it is not taken for one.
bool IsOutputOfEarlierRun(const std::string& folder, const std::string& name, bool isFolder);

}  // namespace corvale
