#include "app/UStrucZip.h"

namespace corvale {

bool IsMemberPath(const std::string& s) { return s.find('|') != std::string::npos; }

namespace {

bool LetterIs(char c, char lower) { return c == lower || c == lower - ('a' - 'A'); }

// Whether s holds ".xyz" at i, the letters in either case.
bool ExtensionAt(const std::string& s, size_t i, const char* xyz) {
    return s[i] == '.' && LetterIs(s[i + 1], xyz[0]) && LetterIs(s[i + 2], xyz[1]) && LetterIs(s[i + 3], xyz[2]);
}

}  // namespace

std::string ArchivePart(const std::string& s) {
    for (size_t i = 0; i + 4 < s.size(); ++i) {
        if (s[i + 4] != '|') continue;
        // The name as it is, in whatever case: on this file system
        // BOOK.ZIP and BOOK.zip are two files.
        if (ExtensionAt(s, i, "zip") || ExtensionAt(s, i, "cbz")) return s.substr(0, i + 4);
    }
    // An archive known by its content alone: a full path up to the first '|'.
    const size_t bar = s.find('|');
    if (!s.empty() && s[0] == '/' && bar != std::string::npos && bar > 1) return s.substr(0, bar);
    return std::string();
}

std::string ArchiveStem(const std::string& archive) {
    const size_t n = archive.size();
    if (n >= 4 && (ExtensionAt(archive, n - 4, "zip") || ExtensionAt(archive, n - 4, "cbz")))
        return archive.substr(0, n - 4);
    const size_t slash = archive.rfind('/');
    const size_t dot = archive.rfind('.');
    // Another extension goes too.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) return archive.substr(0, dot);
    return archive;
}

bool IsBookPath(const std::string& s) {
    const size_t n = s.size();
    return n >= 4 && ExtensionAt(s, n - 4, "cbz");
}

std::string MemberPart(const std::string& s) {
    const std::string archive = ArchivePart(s);
    if (archive.empty()) return std::string();
    return s.substr(archive.size() + 1);
}

std::string ExtensionPart(const std::string& s) {
    const size_t dot = s.rfind('.');
    if (dot == std::string::npos) return std::string();
    return s.substr(dot + 1);
}

std::string FolderPart(const std::string& s) {
    const size_t slash = s.rfind('/');
    if (slash == std::string::npos) return s;
    return s.substr(0, slash);
}

std::string NamePart(const std::string& s) {
    const size_t slash = s.rfind('/');
    if (slash == std::string::npos) return std::string();
    return s.substr(slash + 1);
}

bool IsArchivePath(const std::string& s) {
    if (IsMemberPath(s)) return false;
    const std::string extension = ExtensionPart(s);
    return extension == "zip" || (extension.size() == 3 && IsBookPath(s));
}

}  // namespace corvale
