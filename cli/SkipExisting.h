// Resuming a run: entries whose output is already there are left alone.
#pragma once

#include <string>

#include "app/ConversionSettings.h"

namespace corvale {

// "output exists" when the entry path's output file under settings exists and is not older than its source (the file itself, or the
// archive holding the member); otherwise empty. Either extension counts
// unless both format choices name the same one, since which of them an entry
// gets is known only once it is converted. In archive output nothing is
// reported: the output archive keeps the first member of a name anyway.
std::string OutputExists(const TConversionSettings& settings, const std::string& path);

extern const char* const SOutputExists;  // "output exists"

}  // namespace corvale
