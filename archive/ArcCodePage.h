// Member names between the archive's code pages and the program's strings.
// Stored names use CP437 (the OEM code page of ZIP archives) unless general
// purpose flag bit 11 marks them as UTF-8; the program's strings are UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace corvale {

// General purpose flag bit 11: the name (and comment) are UTF-8.
constexpr uint16_t ZipFlagUtf8 = 0x0800;

// CP437 bytes to UTF-8; every byte has a character.
std::string OemToUtf8(const std::string& oem);
// UTF-8 to CP437; false when the text is not valid UTF-8 or holds a
// character without a CP437 form.
bool Utf8ToOem(const std::string& utf8, std::string& oem);

// The name as presented to the program: stored bytes converted from CP437,
// or unchanged when flags carry the UTF-8 bit.
std::string PresentedName(const std::string& stored, uint16_t flags);

// The bytes to store for a name and whether they need the UTF-8 bit: pure
// ASCII as it is, else CP437 when every character has a CP437 form, else the
// UTF-8 bytes unchanged (also when the text is not valid UTF-8, so that the
// name presents back exactly as given).
std::string StoredNameBytes(const std::string& name, bool& utf8);

}  // namespace corvale
