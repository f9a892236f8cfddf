/*
 * Supplies the runtime's message texts, the formatting that fills them in, and the exceptions that
 * carry them. Most constructors only choose a text and hand it to their base class, with the file
 * name and system error where a file is involved. Both Assert overloads end in one check that
 * throws EAssertionFailed or a form of it built with extra facts.
 */
#include "platform/SysUtils.h"

#include <cstdio>
#include <vector>

#include "platform/Failure.h"

namespace corvale {

// Texts with %s or %d are format strings, so the number, order and types of their placeholders
// must match the arguments where they are used. Those without placeholders can be passed on
// directly as messages.
const char* const SReadError = "Erreur de lecture du flux";
const char* const SWriteError = "Erreur d'écriture du flux";
const char* const SInOutError = "Erreur E/S %d";
const char* const SFCreateError = "Impossible de créer le fichier %s";
const char* const SFOpenError = "Impossible d'ouvrir le fichier %s";
const char* const SInvalidOp = "Opération en virgule flottante incorrecte";
const char* const SZeroDivide = "Division par zéro en virgule flottante";
const char* const SAssertionFailed = "Échec de l'assertion";
const char* const SScanLine = "Indice ligne hors limites";
const char* const SInvalidPixelFormat = "Format de pixel incorrect";
const char* const SInvalidInteger = "'%s' n'est pas une valeur entière correcte";
const char* const SInvalidFloat = "'%s' n'est pas une valeur en virgule flottante correcte";
const char* const SInvalidBoolean = "'%s' n'est pas une valeur booléenne";
const char* const SOutOfMemory = "Mémoire insuffisante";
const char* const SListIndexError = "Indice de liste hors limites (%d)";
const char* const SAssignError = "Impossible d'affecter un %s à un %s";
const char* const SJPEGError = "Erreur JPEG #%d";

// Formats twice: the first pass measures, the second writes. The measuring pass uses up its
// va_list, hence the copy; args itself is used up by the second, so a caller must not read it
// afterwards. An empty result and a formatting error both give an empty string.
std::string FormatV(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    // The size includes the terminator, which lands on the string's own closing null. Passing n
    // alone would cut off the last character.
    std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    return out;
}

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = FormatV(fmt, args);
    va_end(args);
    return out;
}

// The code is stored both here and in the base, so ErrorCode() and SystemError() agree. The
// message shows the code but not the file, which is available through FileName().
EInOutError::EInOutError(int errorCode, const std::string& fileName)
    : Exception(Format(SInOutError, errorCode), fileName, errorCode), FErrorCode(errorCode) {}
EReadError::EReadError() : EStreamError(SReadError) {}
EWriteError::EWriteError() : EStreamError(SWriteError) {}
EFCreateError::EFCreateError(const std::string& fileName, int systemError)
    : EStreamError(Format(SFCreateError, fileName.c_str()), fileName, systemError) {}
EFOpenError::EFOpenError(const std::string& fileName, int systemError)
    : EStreamError(Format(SFOpenError, fileName.c_str()), fileName, systemError) {}
EOutOfMemory::EOutOfMemory() : Exception(SOutOfMemory) {}
EInvalidOp::EInvalidOp() : EMathError(SInvalidOp) {}
EZeroDivide::EZeroDivide() : EMathError(SZeroDivide) {}

EAssertionFailed::EAssertionFailed(const std::string& message, const std::string& unit, int line)
    : Exception(Format("%s (%s, ligne %d)", message.c_str(), unit.c_str(), line)), FUnit(unit), FLine(line) {}

void Assert(bool condition, const char* unit, int line) {
    // The empty message selects the default text, so a caller passing an empty message gets that
    // text too.
    Assert(condition, std::string(), unit, line);
}

void Assert(bool condition, const std::string& message, const char* unit, int line) {
    if (condition) return;
    // The designed text is a failed check of ours; a caller's message is its own.
    if (!message.empty()) throw EAssertionFailed(message, unit, line);
    // The facts receive the same suffix that the constructor appends to the message, such as "
    // (Menus, ligne 12)"; keep the two formats alike.
    throw TWithFacts<EAssertionFailed>(TFailureFacts(TFailureKind::Assertion, 0, Format(" (%s, ligne %d)", unit, line)),
                                       SAssertionFailed, unit, line);
}

}  // namespace corvale
