// Archive member paths ("<archive>.zip|<member>", "<book>.cbz|<member>") and the plain path
// operations the batch run builds output names with. Pure functions on byte
// strings; '/' separates folders.
#pragma once

#include <string>

namespace corvale {

// True when s contains '|' anywhere.
bool IsMemberPath(const std::string& s);
// The text up to the first ".zip|" or ".cbz|" (the letters in either case,
// kept as they are: BOOK.ZIP and BOOK.zip are two files here); otherwise,
// for a full path (an archive known by its content, not its name), the text
// before the first '|'; empty when there is none of these.
std::string ArchivePart(const std::string& s);
// An archive's path without its ".zip" or ".cbz" (either case): the folder
// its members' output lands in and the stem of its output archive. Another
// extension is dropped the same way; a name without any stays as it is.
std::string ArchiveStem(const std::string& archive);
// The path ends in ".cbz" (either case): a comic book, which is a ZIP.
bool IsBookPath(const std::string& s);
// Everything after the '|' that follows the archive part; empty when there is
// no archive part.
std::string MemberPart(const std::string& s);
// These three keep the rules output names are built with, which differ on
// purpose from the system's split in platform/Files.h (FolderOfFile,
// NameOfFile, ExtensionOfFile): a bare name is its own folder part and has
// no name part, and the extension is looked for across '/' ("my.dir/file"
// gives "dir/file"). Output folders and archive names depend on them.
// The characters after the last '.'; empty when there is none or s ends with it.
std::string ExtensionPart(const std::string& s);
// The characters before the last '/'; s itself when it has none.
std::string FolderPart(const std::string& s);
// The characters after the last '/'; empty when s has none.
std::string NamePart(const std::string& s);
// Not a member path, and the extension is exactly "zip", or "cbz" in any case.
bool IsArchivePath(const std::string& s);

}  // namespace corvale
