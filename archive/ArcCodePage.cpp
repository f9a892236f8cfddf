/*
 * Converts member names between the bytes stored in a ZIP and the UTF-8 used elsewhere.
 * PresentedName goes from stored to shown and StoredNameBytes goes back, and the UTF-8 flag is
 * what ties them together: a name written with utf8 set must also be read with that flag, or its
 * bytes would be taken for CP437. One table serves both directions, indexed by byte when decoding
 * and searched when encoding.
 */
#include "archive/ArcCodePage.h"

namespace corvale {
namespace {

// Characters of CP437 bytes 0x80 to 0xFF; bytes below 0x80 are ASCII.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The lead byte tells the length and each later byte carries six bits: U+00E9 becomes 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 character at s[i]; false for a malformed sequence
// (overlong forms, surrogates and values above U+10FFFF included).
bool NextUtf8(const std::string& s, size_t& i, char32_t& c) {
    auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t b = byte(i);
    int extra;
    char32_t min;
    if (b < 0x80) {
        c = b;
        ++i;
        return true;
    } else if ((b & 0xE0) == 0xC0) {
        extra = 1, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, c = b & 0x07, min = 0x10000;
    } else {
        // A continuation byte with no lead, or 0xF8 and above, cannot start a character.
        return false;
    }
    // The last byte needed is at i + extra, so a name cut off inside a character fails here before
    // anything past its end is read.
    if (i + size_t(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
        uint8_t t = byte(i + size_t(k));
        if ((t & 0xC0) != 0x80) return false;
        c = (c << 6) | (t & 0x3F);
    }
    // min catches overlong forms: 0xC0 0x80 decodes to 0, which is below the 0x80 that two bytes
    // must reach.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    // i moves only once the whole character is accepted, so after a failure it still points at the
    // bad lead byte.
    i += size_t(extra) + 1;
    return true;
}

}  // namespace

std::string OemToUtf8(const std::string& oem) {
    std::string out;
    out.reserve(oem.size());
    for (char ch : oem) {
        // char may be signed, and a negative value would break both the comparison and the table
        // index.
        uint8_t b = static_cast<uint8_t>(ch);
        AppendUtf8(out, b < 0x80 ? char32_t(b) : char32_t(kCp437High[b - 0x80]));
    }
    return out;
}

// On false, oem holds just the characters converted so far and must not be used.
bool Utf8ToOem(const std::string& utf8, std::string& oem) {
    oem.clear();
    for (size_t i = 0; i < utf8.size();) {
        char32_t c;
        if (!NextUtf8(utf8, i, c)) return false;
        if (c < 0x80) {
            oem += char(c);
            continue;
        }
        int found = -1;
        for (int k = 0; k < 128; ++k)
            if (kCp437High[k] == c) {
                found = k;
                break;
            }
        if (found < 0) return false;
        // The table position is the byte less 0x80: U+00E9 is found at 2 and gives 0x82.
        oem += char(0x80 + found);
    }
    return true;
}

std::string PresentedName(const std::string& stored, uint16_t flags) {
    return (flags & ZipFlagUtf8) ? stored : OemToUtf8(stored);
}

// Prefers the form that needs no flag: plain ASCII as it is, then CP437 if every character has a
// byte there. One character outside it, such as U+20AC, keeps the whole name in UTF-8 and sets
// utf8, as does malformed input, whose bytes pass through unchanged.
std::string StoredNameBytes(const std::string& name, bool& utf8) {
    utf8 = false;
    bool ascii = true;
    for (char ch : name)
        if (static_cast<uint8_t>(ch) >= 0x80) ascii = false;
    if (ascii) return name;
    std::string oem;
    if (Utf8ToOem(name, oem)) return oem;
    utf8 = true;
    return name;
}

}  // namespace corvale
