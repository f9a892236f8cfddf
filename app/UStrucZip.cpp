#include "app/UStrucZip.h"

namespace corvale {

bool IsMemberPath(const std::string& s) { return s.find('|') != std::string::npos; }

std::string ArchivePart(const std::string& s) {
    for (size_t i = 0; i + 4 < s.size(); ++i) {
        if (s[i] == '.' && (s[i + 1] == 'z' || s[i + 1] == 'Z') && (s[i + 2] == 'i' || s[i + 2] == 'I') &&
            (s[i + 3] == 'p' || s[i + 3] == 'P') && s[i + 4] == '|')
            return s.substr(0, i) + ".zip";
    }
    return std::string();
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

bool IsArchivePath(const std::string& s) { return !IsMemberPath(s) && ExtensionPart(s) == "zip"; }

}  // namespace corvale
