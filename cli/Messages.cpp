#include "cli/Messages.h"

#include <jpeglib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>

#include "platform/FailureLine.h"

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

struct TWording {
    // The exception's text, as a regular expression of its whole.
    const char* message;
    // The sentence, from the message's groups and the system's reason
    // (empty when none).
    std::function<std::string(const std::smatch&, const std::string&)> plain;
};

// Every text of the runtime and the components that a command-line user may
// meet, in plain English.
const std::vector<TWording>& Wordings() {
    static const std::vector<TWording> table = {
        {R"(Erreur E/S (\d+))",
         [](const std::smatch& m, const std::string&) { return ErrnoSentence(std::stoi(m[1])); }},
        {R"(Impossible de créer le fichier (.+))",
         [](const std::smatch& m, const std::string& why) { return m[1].str() + ": cannot create" + Because(why); }},
        {R"(Impossible d'ouvrir le fichier (.+))",
         [](const std::smatch& m, const std::string& why) { return m[1].str() + ": cannot open" + Because(why); }},
        {R"(Erreur de lecture du flux)",
         [](const std::smatch&, const std::string& why) { return "the data ends early" + Because(why); }},
        {R"(Erreur d'écriture du flux)",
         [](const std::smatch&, const std::string& why) { return "cannot write all of the data" + Because(why); }},
        // Two spellings of one failure: the JPEG reader's and the TIFF reader's.
        {R"((?:Erreur JPEG|JPEG error) #(\d+))",
         [](const std::smatch& m, const std::string&) {
             return "damaged or unsupported JPEG data (" + JpegLibraryText(std::stoi(m[1])) + ")";
         }},
        {R"('(.*)' n'est pas une valeur booléenne)",
         [](const std::smatch& m, const std::string&) {
             return "'" + m[1].str() + "' is not a boolean (-1 or 0, True or False)";
         }},
        {R"('(.*)' n'est pas une valeur entière correcte)",
         [](const std::smatch& m, const std::string&) { return "'" + m[1].str() + "' is not a whole number"; }},
        {R"('(.*)' n'est pas une valeur en virgule flottante correcte)",
         [](const std::smatch& m, const std::string&) { return "'" + m[1].str() + "' is not a number"; }},
        {R"(Mémoire insuffisante)", [](const std::smatch&, const std::string&) { return "out of memory"; }},
        {R"(Opération en virgule flottante incorrecte)",
         [](const std::smatch&, const std::string&) { return "invalid floating-point operation"; }},
        {R"(Division par zéro en virgule flottante)",
         [](const std::smatch&, const std::string&) { return "floating-point division by zero"; }},
        {R"(Indice ligne hors limites)", [](const std::smatch&, const std::string&) { return "row out of range"; }},
        {R"(Format de pixel incorrect)", [](const std::smatch&, const std::string&) { return "invalid pixel format"; }},
        {R"(Échec de l'assertion(.*))",
         [](const std::smatch& m, const std::string&) { return "internal check failed" + m[1].str(); }},
        // The archive component's texts.
        {R"(Unhandled Archive Type)",
         [](const std::smatch&, const std::string&) {
             return "not a ZIP archive, or a damaged one (its directory cannot be found)";
         }},
        {R"(Invalid file - not a PKZip file)",
         [](const std::smatch&, const std::string&) { return "not a ZIP archive, or a damaged one"; }},
        {R"(Invalid Stream)",
         [](const std::smatch&, const std::string& why) { return "cannot write the archive" + Because(why); }},
        {R"(Failed CRC Check)",
         [](const std::smatch&, const std::string&) { return "damaged archive member (its checksum does not match)"; }},
        {R"(Cannot extract file - (.+))",
         [](const std::smatch& m, const std::string&) { return "cannot extract: " + m[1].str(); }},
    };
    return table;
}

// The sentence of one exception text, or false when the table does not
// know it.
bool Plain(const std::string& message, const std::string& reason, std::string& sentence) {
    for (const TWording& wording : Wordings()) {
        std::smatch match;
        if (std::regex_match(message, match, std::regex(wording.message))) {
            sentence = wording.plain(match, reason);
            return true;
        }
    }
    return false;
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
    return std::regex_replace(text, std::regex("%[-#0-9.lhz]*[a-zA-Z]"), "N");
}

std::string PlainFailure(const std::string& text) {
    // "MESSAGE (REASON)": the system's reason goes last, in parentheses.
    std::string message = text, reason;
    if (!text.empty() && text.back() == ')') {
        const size_t open = text.rfind(" (");
        if (open != std::string::npos) {
            message = text.substr(0, open);
            reason = text.substr(open + 2, text.size() - open - 3);
        }
    }
    std::string sentence;
    for (size_t from = 0;;) {
        if (Plain(message.substr(from), reason, sentence)) return message.substr(0, from) + sentence;
        // "FILE: MESSAGE": try after the file.
        const size_t colon = message.find(": ", from);
        if (colon == std::string::npos) break;
        from = colon + 2;
    }
    // Unknown with a reason in parentheses: maybe the parentheses belong to
    // the message itself, which then stays as it is.
    if (!reason.empty() && Plain(text, std::string(), sentence)) return sentence;
    return text;
}

// Our temporary files are named .NAME.XXXXXX beside NAME (TReplacingFile):
// failing to write one is failing to write NAME, the only name the user knows.
static std::string KnownName(const std::string& fileName) {
    static const std::regex temporary(R"(((?:.*/)?)\.(.+)\.[A-Za-z0-9]{6})");
    std::smatch match;
    if (!std::regex_match(fileName, match, temporary)) return fileName;
    return match[1].str() + match[2].str();
}

std::string PlainFailure(const std::string& message, const std::string& rawFileName, int systemError) {
    const std::string fileName = systemError != 0 ? KnownName(rawFileName) : rawFileName;
    std::string sentence;
    if (!Plain(message, systemError ? std::strerror(systemError) : std::string(), sentence))
        return FailureLine(message, fileName, systemError);
    // The sentence names the file when the message did.
    if (!fileName.empty() && sentence.find(fileName) == std::string::npos) sentence = fileName + ": " + sentence;
    return sentence;
}

}  // namespace corvale
