// Telling archive kinds apart by extension and content.
#pragma once

#include <string>

#include "platform/Classes.h"

namespace corvale {

enum class ArchiveKind {
    Unrecognized = 0,
    Zip = 1,
    SpannedZip = 2,
    SelfExtractingZip = 3,
    Tar = 4,
    Gzip = 5,
    GzippedTar = 6,
    Cabinet = 7,
};

// Zip when the stream holds an end of central directory record, SpannedZip
// when it begins with a span signature, else Unrecognized. The position is
// restored.
ArchiveKind ProbeZipStream(TStream& s);

// Whether the stream begins as a ZIP does (a local header, or the end record
// of an empty archive): a cheap test before ProbeZipStream reads the end.
// The position is restored.
bool LooksLikeZip(TStream& s);
// An existing file that is a ZIP by its content, whatever its name; false
// when it cannot be read.
bool IsZipByContent(const std::string& path);

// The kind of an existing non-empty file by its extension and content (a
// .cbz is a ZIP; a name of no archive kind is probed as a ZIP by its
// content), or of an absent or empty one by its extension alone.
ArchiveKind DetectArchiveKind(const std::string& path);

}  // namespace corvale
