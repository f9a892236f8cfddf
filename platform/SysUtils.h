// Runtime exceptions and small helpers shared by every unit.
//
// The texts of runtime failures are French, as the runtime the program was
// designed against prints them; units raise these classes instead of
// spelling the texts themselves.
#pragma once

#include <cstdarg>
#include <exception>
#include <string>

namespace corvale {

// printf-style formatting into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args);

// Base of every exception the program raises: a message, and for failures
// of a file the file and the system's errno value, which the message does
// not always name (hosts without an error box add them to the message).
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const std::string& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FMessage.c_str(); }
    // The file the failure concerns; empty when none.
    const std::string& FileName() const noexcept { return FFileName; }
    // errno of the system call that failed; 0 when none.
    int SystemError() const noexcept { return FSystemError; }

protected:
    Exception(std::string message, std::string fileName, int systemError)
        : FMessage(std::move(message)), FFileName(std::move(fileName)), FSystemError(systemError) {}

private:
    std::string FMessage;
    std::string FFileName;
    int FSystemError = 0;
};

// "Erreur E/S %d" with the C library's errno value.
class EInOutError : public Exception {
public:
    explicit EInOutError(int errorCode, const std::string& fileName = std::string());
    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode;
};

// Stream failures.
class EStreamError : public Exception {
    using Exception::Exception;
};
class EReadError : public EStreamError {  // short read: "Erreur de lecture du flux"
public:
    EReadError();
};
class EWriteError : public EStreamError {  // short write: "Erreur d'écriture du flux"
public:
    EWriteError();
};
class EFCreateError : public EStreamError {  // "Impossible de créer le fichier %s"
public:
    explicit EFCreateError(const std::string& fileName, int systemError = 0);
};
class EFOpenError : public EStreamError {  // "Impossible d'ouvrir le fichier %s"
public:
    explicit EFOpenError(const std::string& fileName, int systemError = 0);
};

// Memory that cannot be had: "Mémoire insuffisante".
class EOutOfMemory : public Exception {
public:
    EOutOfMemory();
};

// Text that does not parse as the number or value asked for.
class EConvertError : public Exception {
    using Exception::Exception;
};

// Floating-point faults, raised explicitly where the arithmetic would trap.
class EMathError : public Exception {
    using Exception::Exception;
};
class EInvalidOp : public EMathError {  // "Opération en virgule flottante incorrecte"
public:
    EInvalidOp();
};
class EZeroDivide : public EMathError {  // "Division par zéro en virgule flottante"
public:
    EZeroDivide();
};

// A failed internal consistency check, naming the unit and line it guards.
class EAssertionFailed : public Exception {
public:
    EAssertionFailed(const std::string& message, const std::string& unit, int line);
    const std::string& Unit() const noexcept { return FUnit; }
    int Line() const noexcept { return FLine; }

private:
    std::string FUnit;
    int FLine;
};

// Raises EAssertionFailed with the default text when condition is false.
void Assert(bool condition, const char* unit, int line);
// The same with a message of the caller's.
void Assert(bool condition, const std::string& message, const char* unit, int line);

// Graphics failures: bad image data and bad use of a raster.
class EInvalidGraphic : public Exception {
    using Exception::Exception;
};
class EInvalidGraphicOperation : public Exception {
    using Exception::Exception;
};

extern const char* const SReadError;
extern const char* const SWriteError;
extern const char* const SInOutError;
extern const char* const SFCreateError;
extern const char* const SFOpenError;
extern const char* const SInvalidOp;
extern const char* const SZeroDivide;
extern const char* const SAssertionFailed;
extern const char* const SScanLine;            // "Indice ligne hors limites"
extern const char* const SInvalidPixelFormat;  // "Format de pixel incorrect"
extern const char* const SInvalidInteger;      // "'%s' n'est pas une valeur entière correcte"
extern const char* const SInvalidFloat;        // "'%s' n'est pas une valeur en virgule flottante correcte"
extern const char* const SInvalidBoolean;      // "'%s' n'est pas une valeur booléenne"
extern const char* const SOutOfMemory;         // "Mémoire insuffisante"
// A line or member index outside its list, with the index; list controls and
// the archive component's member list raise the same text.
extern const char* const SListIndexError;      // "Indice de liste hors limites (%d)"
// A picture that cannot be given to another kind of picture, with both kinds.
extern const char* const SAssignError;         // "Impossible d'affecter un %s à un %s"
extern const char* const SJPEGError;           // "Erreur JPEG #%d" with libjpeg's message code

}  // namespace corvale
