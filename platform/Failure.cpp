/*
 * Converts exceptions into TFailure values, and those values into script names or a line of text.
 * FailureOf settles the kind first, from the exception's type and then from the TFailureFacts it
 * may carry, and afterwards fills in text, path and system error from the platform's own Exception
 * class. Paths pass through ReplacedFileOf on the way, so a temporary name doesn't reach the user.
 * FailureLineOf and FailureKindName only read the finished value, and nothing here keeps state
 * between calls.
 */
#include "platform/Failure.h"

#include <cctype>
#include <cstring>
#include <new>

#include "platform/SysUtils.h"

namespace corvale {

namespace {

// TReplacingFile writes NAME through a temporary ".NAME.XXXXXX" beside it:
// to the user, a failure of that file is one of NAME, the only name known.
std::string ReplacedFileOf(const std::string& path) {
    // Only the last path component is examined. "/a/.b.tif.Xy12Z9" has start 3 and size 13, and
    // comes back as "/a/" plus the 13 - 8 = 5 characters "b.tif".
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t size = path.size() - start;
    // Nine is the shortest match: two dots, six suffix characters and a name of at least one.
    // Testing the size first also keeps the index size() - 7 inside the string.
    if (size < 9 || path[start] != '.' || path[path.size() - 7] != '.') return path;
    for (size_t i = path.size() - 6; i < path.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(path[i]))) return path;
    return path.substr(0, start) + path.substr(start + 1, size - 8);
}

// The kind a platform exception is by its type alone.
TFailureKind KindOfType(const std::exception& e) {
    // The first match wins, and dynamic_cast accepts derived classes too, so a TWithFacts built on
    // one of these types is recognised as its base.
    if (dynamic_cast<const EInOutError*>(&e)) return TFailureKind::InOut;
    if (dynamic_cast<const EFCreateError*>(&e)) return TFailureKind::CannotCreate;
    if (dynamic_cast<const EFOpenError*>(&e)) return TFailureKind::CannotOpen;
    if (dynamic_cast<const EReadError*>(&e)) return TFailureKind::ReadShort;
    if (dynamic_cast<const EWriteError*>(&e)) return TFailureKind::WriteShort;
    if (dynamic_cast<const EOutOfMemory*>(&e) || dynamic_cast<const std::bad_alloc*>(&e))
        return TFailureKind::OutOfMemory;
    if (dynamic_cast<const EInvalidOp*>(&e)) return TFailureKind::InvalidOp;
    if (dynamic_cast<const EZeroDivide*>(&e)) return TFailureKind::ZeroDivide;
    return TFailureKind::Other;
}

}  // namespace

TFailure FailureOf(const std::exception& e) {
    TFailure failure;
    // The standard exception has no text of the design's, so the message is borrowed from a fresh
    // EOutOfMemory. Path, Errno and the rest keep their defaults.
    if (dynamic_cast<const std::bad_alloc*>(&e)) {
        failure.Kind = TFailureKind::OutOfMemory;
        failure.Text = EOutOfMemory().Message();
        return failure;
    }
    failure.Kind = KindOfType(e);
    // A cast sideways: TFailureFacts isn't derived from std::exception, but TWithFacts inherits
    // from both. The carried kind replaces the one guessed from the type, so this must come after
    // KindOfType.
    if (const auto* facts = dynamic_cast<const TFailureFacts*>(&e)) {
        failure.Kind = facts->Kind();
        failure.Code = facts->Code();
        failure.Value = facts->Value();
    }
    if (const auto* raised = dynamic_cast<const Exception*>(&e)) {
        failure.Text = raised->Message();
        // A temporary file is the file it is written for, to the user.
        failure.Path = ReplacedFileOf(raised->FileName());
        failure.Errno = raised->SystemError();
        // For an in-out error the exception's own number has the last word, even over a code taken
        // from facts.
        if (const auto* io = dynamic_cast<const EInOutError*>(&e)) failure.Code = io->ErrorCode();
        // The file these two name in their text.
        if (failure.Kind == TFailureKind::CannotCreate || failure.Kind == TFailureKind::CannotOpen)
            failure.Value = failure.Path;
    } else {
        // Exceptions from outside the platform offer only what(), so Path stays empty and Errno 0.
        failure.Text = e.what();
    }
    return failure;
}

// Errno, Code, Value and the page numbers keep their defaults; a caller that has them sets them on
// the result.
TFailure FailureOf(TFailureKind kind, const std::string& text, const std::string& path) {
    TFailure failure;
    failure.Kind = kind;
    failure.Text = text;
    failure.Path = path;
    return failure;
}

const char* FailureKindName(TFailureKind kind) {
    // There is no default label, which lets a compiler warn when a new kind lacks a name. Some
    // names differ from their enumerators, such as "exists" for LeftAlone, so they can't be
    // derived from them.
    switch (kind) {
        case TFailureKind::Other: return "other";
        case TFailureKind::InOut: return "in-out";
        case TFailureKind::CannotCreate: return "cannot-create";
        case TFailureKind::CannotOpen: return "cannot-open";
        case TFailureKind::ReadShort: return "read-short";
        case TFailureKind::WriteShort: return "write-short";
        case TFailureKind::OutOfMemory: return "out-of-memory";
        case TFailureKind::InvalidOp: return "invalid-operation";
        case TFailureKind::ZeroDivide: return "zero-divide";
        case TFailureKind::ScanLine: return "row-out-of-range";
        case TFailureKind::PixelFormat: return "pixel-format";
        case TFailureKind::Assertion: return "internal-check";
        case TFailureKind::NotBoolean: return "not-a-boolean";
        case TFailureKind::NotInteger: return "not-a-whole-number";
        case TFailureKind::NotNumber: return "not-a-number";
        case TFailureKind::Jpeg: return "jpeg";
        case TFailureKind::ArchiveType: return "archive-type";
        case TFailureKind::NotZip: return "not-zip";
        case TFailureKind::ArchiveStream: return "archive-write";
        case TFailureKind::MemberCrc: return "member-crc";
        case TFailureKind::CannotExtract: return "cannot-extract";
        case TFailureKind::NoReader: return "no-reader";
        case TFailureKind::NeedsReadAllTiff: return "needs-read-all-tiff";
        case TFailureKind::Damaged: return "damaged";
        case TFailureKind::NoSuchMember: return "no-such-member";
        case TFailureKind::FolderLoop: return "folder-loop";
        case TFailureKind::MemberTooLarge: return "member-too-large";
        case TFailureKind::CarryFailed: return "carry-failed";
        case TFailureKind::JunkDropped: return "junk";
        case TFailureKind::LeftAlone: return "exists";
        case TFailureKind::OutputNameTaken: return "output-name-taken";
        case TFailureKind::NothingToWrite: return "nothing-to-write";
    }
    // Reached only by a number cast to the enum that matches no enumerator.
    return "other";
}

std::string FailureLineOf(const TFailure& failure, const std::string& about) {
    std::string line = failure.Text;
    // The search looks at the bare text, before anything is added to it. An empty about never
    // suppresses a path.
    if (!failure.Path.empty() && failure.Path != about && line.find(failure.Path) == std::string::npos)
        line = failure.Path + ": " + line;
    if (failure.Errno != 0) line += std::string(" (") + std::strerror(failure.Errno) + ")";
    // Added last so that the page stands before the file: Text "Bad", Path "a.tif", Errno 2 and
    // page 2 of 5 give "page 2 of 5: a.tif: Bad (No such file or directory)".
    if (failure.Pages > 0) line = Format("page %d of %d: ", failure.Page, failure.Pages) + line;
    return line;
}

}  // namespace corvale
