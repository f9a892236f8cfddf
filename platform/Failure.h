// Failures as values: what went wrong as a kind decided where it happens,
// with the facts the words are made of. Words are made at the edges: the
// window shows Text, the design's text, as it always has; the command line
// says the kind in its own English (cli/Messages).
//
// An exception class whose type alone does not tell its kind carries it as
// TFailureFacts (see TWithFacts); FailureOf reads either.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace corvale {

enum class TFailureKind : uint8_t {
    Other,          // no word of our own: Text is said as it is
    InOut,          // "Erreur E/S %d": Code, the error number
    CannotCreate,   // "Impossible de créer le fichier %s": Value, the file
    CannotOpen,     // "Impossible d'ouvrir le fichier %s": Value, the file
    ReadShort,      // "Erreur de lecture du flux"
    WriteShort,     // "Erreur d'écriture du flux"
    OutOfMemory,    // "Mémoire insuffisante"
    InvalidOp,      // "Opération en virgule flottante incorrecte"
    ZeroDivide,     // "Division par zéro en virgule flottante"
    ScanLine,       // "Indice ligne hors limites"
    PixelFormat,    // "Format de pixel incorrect"
    Assertion,      // "Échec de l'assertion": Value, what follows the text
    NotBoolean,     // "'%s' n'est pas une valeur booléenne": Value
    NotInteger,     // "'%s' n'est pas une valeur entière correcte": Value
    NotNumber,      // "'%s' n'est pas une valeur en virgule flottante correcte": Value
    Jpeg,           // "Erreur JPEG #%d" or the TIFF reader's "JPEG error #%d": Code
    ArchiveType,    // "Unhandled Archive Type"
    NotZip,         // "Invalid file - not a PKZip file"
    ArchiveStream,  // "Invalid Stream": writing an archive failed; Errno
    MemberCrc,      // "Failed CRC Check"
    CannotExtract,  // "Cannot extract file - %s": Value, the reason after the dash
    NoReader,       // no reader recognised the data
    NeedsReadAllTiff,  // a TIFF variant read only with ReadAllTiff; Value: the reader's words
                       // without the hint that names the window's menu
    Damaged,        // a reader stopped on damaged data; Text in the reader's words
    NoSuchMember,   // the archive holds no such member
    FolderLoop,     // a link back to a folder the walk is in
    MemberTooLarge, // a member declares more data than an image may take
    CarryFailed,    // a member that is no image could not be read whole to be carried
    JunkDropped,    // a file the system makes, dropped from a book
    LeftAlone,      // the front end's rule left it alone; Text says why ("output exists")
    OutputNameTaken,  // another entry of the run wrote that output: Value, that entry
    NothingToWrite, // loaded, but nothing came out to write
};

struct TFailure {
    TFailureKind Kind = TFailureKind::Other;
    std::string Path;    // the file it concerns, as the user knows it; empty when none
    std::string Member;  // the archive member it concerns; empty when none
    int Errno = 0;       // the system's error number; 0 when none
    int Code = 0;        // an error number (InOut) or a library's message code (Jpeg)
    std::string Value;   // the value or words the kind is about (see the kinds)
    std::string Text;    // the design's text, as the window shows it
    // A later page of a file converted page by page: page (from 1) of pages;
    // 0 of 0 for the file as a whole.
    int Page = 0, Pages = 0;

    bool operator==(const TFailure&) const = default;
};

// The facts an exception carries when its type does not tell its kind.
class TFailureFacts {
public:
    explicit TFailureFacts(TFailureKind kind, int code = 0, std::string value = std::string())
        : FKind(kind), FCode(code), FValue(std::move(value)) {}
    virtual ~TFailureFacts() = default;
    TFailureKind Kind() const noexcept { return FKind; }
    int Code() const noexcept { return FCode; }
    const std::string& Value() const noexcept { return FValue; }

private:
    TFailureKind FKind;
    int FCode;
    std::string FValue;
};

// An exception class E raised with its kind: catch sites of E see an E.
template <class E>
class TWithFacts : public E, public TFailureFacts {
public:
    template <class... TArgs>
    explicit TWithFacts(TFailureFacts facts, TArgs&&... args)
        : E(std::forward<TArgs>(args)...), TFailureFacts(std::move(facts)) {}
};

// The failure an exception is. Text is what the window's error box shows of
// it (the message; the file and the system's reason are the host's to add).
TFailure FailureOf(const std::exception& e);
// A failure of our own: kind and the design's text.
TFailure FailureOf(TFailureKind kind, const std::string& text, const std::string& path = std::string());

// The kind's name for reports that scripts read: lower case words joined by
// '-' ("no-reader", "in-out"); a name once given never changes.
const char* FailureKindName(TFailureKind kind);

// The failure as one line, as the window's texts have always put it:
// "[page N of M: ][FILE: ]TEXT[ (REASON)]", the file left out when it is
// about (the path the line is said of) or Text names it.
std::string FailureLineOf(const TFailure& failure, const std::string& about = std::string());

}  // namespace corvale
