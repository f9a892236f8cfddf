// How many threads one conversion may keep busy at once: the resampler's
// passes, the raster's format conversion and the TIFF reader's strips all ask
// here, so that one place decides what a conversion may use.
#pragma once

namespace corvale {

// At least 1.
unsigned ConversionThreads();

}  // namespace corvale
