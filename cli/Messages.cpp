#include "cli/Messages.h"

#include <jpeglib.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

// libjpeg's table of message texts, indexed by message code.
extern "C" const char* const jpeg_std_message_table[];

namespace corvale {

namespace {

// What a system error number says went wrong: opening, or writing.
std::string ErrnoSentence(int error) {
    switch (error) {
        case ENOSPC:
        case EFBIG:
        case EDQUOT:
        case EROFS:
            return std::string("cannot write: ") + std::strerror(error);
        case ENOENT:
        case ENOTDIR:
        case ELOOP:
        case EACCES:
        case EPERM:
        case EISDIR:
        case ENAMETOOLONG:
            return std::string("cannot open: ") + std::strerror(error);
        default:
            return std::string("cannot read or write: ") + std::strerror(error);
    }
}

// ": REASON" when there is one.
std::string Because(const std::string& reason) { return reason.empty() ? std::string() : ": " + reason; }

// The sentence for a failure, without the file it concerns.
std::string Sentence(const TFailure& failure) {
    const std::string why = failure.Errno != 0 ? std::strerror(failure.Errno) : std::string();
    switch (failure.Kind) {
        case TFailureKind::InOut: return ErrnoSentence(failure.Code);
        case TFailureKind::CannotCreate:
            return (failure.Value.empty() ? "" : failure.Value + ": ") + "cannot create" + Because(why);
        case TFailureKind::CannotOpen:
            return (failure.Value.empty() ? "" : failure.Value + ": ") + "cannot open" + Because(why);
        case TFailureKind::ReadShort: return "the data ends early" + Because(why);
        case TFailureKind::WriteShort: return "cannot write all of the data" + Because(why);
        case TFailureKind::Jpeg:
            return "damaged or unsupported JPEG data (" + JpegLibraryText(failure.Code) + ")";
        case TFailureKind::NotBoolean: return "'" + failure.Value + "' is not a boolean (-1 or 0, True or False)";
        case TFailureKind::NotInteger: return "'" + failure.Value + "' is not a whole number";
        case TFailureKind::NotNumber: return "'" + failure.Value + "' is not a number";
        case TFailureKind::OutOfMemory: return "out of memory";
        case TFailureKind::InvalidOp: return "invalid floating-point operation";
        case TFailureKind::ZeroDivide: return "floating-point division by zero";
        case TFailureKind::ScanLine: return "row out of range";
        case TFailureKind::PixelFormat: return "invalid pixel format";
        case TFailureKind::Assertion: return "internal check failed" + failure.Value;
        case TFailureKind::ArchiveType: return "not a ZIP archive, or a damaged one (its directory cannot be found)";
        case TFailureKind::NotZip: return "not a ZIP archive, or a damaged one";
        case TFailureKind::ArchiveStream: return "cannot write the archive" + Because(why);
        case TFailureKind::MemberCrc: return "damaged archive member (its checksum does not match)";
        case TFailureKind::CannotExtract: return "cannot extract: " + failure.Value;
        // The option the command line has for it, not the window's menu;
        // a refusal that names both already (Code 1) is said as it is.
        case TFailureKind::NeedsReadAllTiff:
            if (failure.Code == 0) return failure.Value + " (--read-all-tiff reads it)";
            break;
        default: break;
    }
    // Words of their own already (the readers' and the engine's), said as they are.
    return why.empty() ? failure.Text : failure.Text + " (" + why + ")";
}

}  // namespace

std::string JpegLibraryText(int code) {
    int count = 0;
    while (jpeg_std_message_table[count]) ++count;
    if (code < 0 || code >= count) return "libjpeg message " + std::to_string(code);
    std::string text = jpeg_std_message_table[code];
    // The parameters are not kept: the text goes as far as the colon before
    // the first of them, or each stands as N.
    const size_t parameter = text.find('%');
    if (parameter == std::string::npos) return text;
    if (const size_t colon = text.rfind(':', parameter); colon != std::string::npos) return text.substr(0, colon);
    // Each printf conversion (%, flags, width, length, a letter) stands as N.
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            plain += text[i];
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && std::strchr("-#0123456789.lhz", text[end]) && text[end] != '\0') ++end;
        if (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) {
            plain += 'N';
            i = end;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

std::string PlainFailure(const TFailure& failure, const std::string& about) {
    std::string sentence = Sentence(failure);
    // The file, unless the line is about it already.
    if (!failure.Path.empty() && failure.Path != about && sentence.find(failure.Path) == std::string::npos)
        sentence = failure.Path + ": " + sentence;
    if (failure.Pages > 0)
        sentence = "page " + std::to_string(failure.Page) + " of " + std::to_string(failure.Pages) + ": " + sentence;
    return sentence;
}

}  // namespace corvale
