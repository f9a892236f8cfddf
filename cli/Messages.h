// The command line's one message style: English sentences naming the file
// and, where the system gave one, its reason ("p1.tif: cannot open: No such
// file or directory"). The runtime's texts (French, as the window shows
// them) and the readers' and archive component's terse texts are mapped here,
// in one table; the window keeps them as designed.
#pragma once

#include <string>

namespace corvale {

// A failure text as the engine gives it: "MESSAGE", "MESSAGE (REASON)" or
// "FILE: MESSAGE (REASON)", where MESSAGE is the text of the exception and
// REASON the system's explanation. Texts the table does not know come back
// unchanged.
std::string PlainFailure(const std::string& text);

// The same for an exception's parts: its message, the file it concerns and
// the system's errno value (0 when none).
std::string PlainFailure(const std::string& message, const std::string& fileName, int systemError);

// libjpeg's own text for one of its message codes, without its parameters.
std::string JpegLibraryText(int code);

}  // namespace corvale
