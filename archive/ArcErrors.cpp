/*
 * Maps each archive error code to its message and to a failure kind that callers can act on
 * without parsing text. The exception constructors that take no message of their own call both
 * functions with the same code. The two switches therefore have to be kept in step when a code is
 * added or reworded.
 */
#include "archive/ArcErrors.h"

namespace corvale {

// A code without a text yields an empty string instead of an error, so building an exception from
// it still works.
std::string ArcErrorText(int code) {
    switch (code) {
        case ArcErrZipVersion: return "Cannot extract file - newer version required";
        case ArcErrZipInvalidMethod: return "Cannot extract file - unsupported compression method";
        case ArcErrZipNoExtraction: return "Cannot extract file - no extraction support provided";
        case ArcErrZipInvalidPassword: return "Cannot extract file - invalid password";
        case ArcErrDuplicateName: return "Cannot insert file - duplicates stored name";
        case ArcErrUserAbort: return "Process aborted by user";
        case ArcErrBadStream: return "Invalid Stream";
        case ArcErrZipBadCRC: return "Failed CRC Check";
        case ArcErrFileNotFound: return "File not found";
        case ArcErrNoArchive: return "Archive does not exist - FileName is blank";
        case ArcErrZipInvalid: return "Invalid file - not a PKZip file";
        case ArcErrUnhandledType: return "Unhandled Archive Type";
        case ArcErrZipSpanOverwrite: return "Cannot update an existing spanned disk set";
        case ArcErrFullPathRequired: return "Full Path Required";
        case ArcErrBadData: return "Cannot extract file - damaged compressed data";
        default: return "";
    }
}

// For the extraction failures the reason repeats the message without its "Cannot extract file - "
// prefix. The other kinds carry just the code.
TFailureFacts ArcFailureFacts(int code) {
    switch (code) {
        case ArcErrZipVersion: return TFailureFacts(TFailureKind::CannotExtract, code, "newer version required");
        case ArcErrZipInvalidMethod:
            return TFailureFacts(TFailureKind::CannotExtract, code, "unsupported compression method");
        case ArcErrZipNoExtraction:
            return TFailureFacts(TFailureKind::CannotExtract, code, "no extraction support provided");
        case ArcErrZipInvalidPassword: return TFailureFacts(TFailureKind::CannotExtract, code, "invalid password");
        case ArcErrBadData: return TFailureFacts(TFailureKind::CannotExtract, code, "damaged compressed data");
        case ArcErrBadStream: return TFailureFacts(TFailureKind::ArchiveStream, code);
        case ArcErrZipBadCRC: return TFailureFacts(TFailureKind::MemberCrc, code);
        case ArcErrZipInvalid: return TFailureFacts(TFailureKind::NotZip, code);
        case ArcErrUnhandledType: return TFailureFacts(TFailureKind::ArchiveType, code);
        // Codes that have a text but no kind of their own also end here, such as a duplicate name
        // or a user abort.
        default: return TFailureFacts(TFailureKind::Other, code);
    }
}

}  // namespace corvale
