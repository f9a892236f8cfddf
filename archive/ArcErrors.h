// Exceptions of the ZIP archive component. Each carries an error code whose
// fixed English text is its message.
#pragma once

#include <string>

#include "platform/Failure.h"
#include "platform/SysUtils.h"

namespace corvale {

// Error codes of the archive component.
enum : int {
    ArcErrZipVersion = 1,
    ArcErrZipInvalidMethod = 2,
    ArcErrZipNoExtraction = 3,
    ArcErrZipInvalidPassword = 4,
    ArcErrDuplicateName = 7,
    ArcErrUserAbort = 9,
    ArcErrBadStream = 21,
    ArcErrZipBadCRC = 23,
    ArcErrFileNotFound = 25,
    ArcErrNoArchive = 27,
    ArcErrZipInvalid = 28,
    ArcErrUnhandledType = 35,
    // Codes of this program's own failures.
    ArcErrZipSpanOverwrite = 40,
    ArcErrFullPathRequired = 41,
    ArcErrBadData = 42,
};

// The fixed text of an error code; "" for a code without one.
std::string ArcErrorText(int code);
// The kind of failure an error code with its fixed text is.
TFailureFacts ArcFailureFacts(int code);

class EArcException : public Exception, public TFailureFacts {
public:
    explicit EArcException(int errorCode)
        : Exception(ArcErrorText(errorCode)), TFailureFacts(ArcFailureFacts(errorCode)), FErrorCode(errorCode) {}
    // A text of the caller's: no kind of ours.
    EArcException(int errorCode, std::string message)
        : Exception(std::move(message)), TFailureFacts(TFailureKind::Other), FErrorCode(errorCode) {}
    // The failure of a file, with the system's reason.
    EArcException(int errorCode, std::string fileName, int systemError)
        : Exception(ArcErrorText(errorCode), std::move(fileName), systemError),
          TFailureFacts(ArcFailureFacts(errorCode)),
          FErrorCode(errorCode) {}
    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode;
};

#define CORVALE_ARC_ERROR(Name, Code)                        \
    class Name : public EArcException {                      \
    public:                                                  \
        Name() : EArcException(Code) {}                      \
    };

CORVALE_ARC_ERROR(EArcZipVersion, ArcErrZipVersion)
CORVALE_ARC_ERROR(EArcZipInvalidMethod, ArcErrZipInvalidMethod)
CORVALE_ARC_ERROR(EArcZipNoExtraction, ArcErrZipNoExtraction)
CORVALE_ARC_ERROR(EArcZipInvalidPassword, ArcErrZipInvalidPassword)
CORVALE_ARC_ERROR(EArcUserAbort, ArcErrUserAbort)
CORVALE_ARC_ERROR(EArcZipBadCRC, ArcErrZipBadCRC)
CORVALE_ARC_ERROR(EArcFileNotFound, ArcErrFileNotFound)
CORVALE_ARC_ERROR(EArcNoArchive, ArcErrNoArchive)
CORVALE_ARC_ERROR(EArcZipInvalid, ArcErrZipInvalid)
CORVALE_ARC_ERROR(EArcUnhandledType, ArcErrUnhandledType)
CORVALE_ARC_ERROR(EArcZipSpanOverwrite, ArcErrZipSpanOverwrite)
CORVALE_ARC_ERROR(EArcFullPathRequired, ArcErrFullPathRequired)
// Compressed data of an old method that cannot be decoded.
CORVALE_ARC_ERROR(EArcBadData, ArcErrBadData)

// The archive file could not be written; names it and, when the system gave
// one, its reason (a full disk, say).
class EArcBadStream : public EArcException {
public:
    EArcBadStream() : EArcException(ArcErrBadStream) {}
    EArcBadStream(std::string fileName, int systemError)
        : EArcException(ArcErrBadStream, std::move(fileName), systemError) {}
};

#undef CORVALE_ARC_ERROR

}  // namespace corvale
