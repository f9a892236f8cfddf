// The command line's one message style: English sentences naming the file
// and, where the system gave one, its reason. Failures come as values
// (platform/Failure.h) and are worded here by their kind, in one table; the
// window keeps the design's texts.
#pragma once

#include <string>

#include "platform/Failure.h"

namespace corvale {

// The failure in the command line's words: the file it concerns first
// unless it is about (the path the line is said of), then what went wrong,
// then the system's reason when it gave one ("p1.tif: cannot open: No such
// file or directory"). A failure of no kind of ours is said in its own text.
std::string PlainFailure(const TFailure& failure, const std::string& about = std::string());

// libjpeg's own text for one of its message codes, without its parameters.
std::string JpegLibraryText(int code);

}  // namespace corvale
