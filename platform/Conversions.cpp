/*
 * Parses text into integers, floating-point numbers and booleans. The Try functions return false
 * on bad text and write their output only on success; the raising functions wrap them and throw
 * EConvertError with the failure facts and a message quoting the text. The decimal separator is
 * shared state in an atomic, filled from the environment's locale on first need or by
 * SetDecimalSeparator, and both the float and the boolean parsers depend on it.
 */
#include "platform/Conversions.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <charconv>
#include <cstring>

#include "platform/Failure.h"
#include "platform/StrUtils.h"
#include "platform/SysUtils.h"

namespace corvale {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool TryStrToInt(const std::string& text, int32_t& value) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Blank text, a lone sign and a bare prefix such as "0x" all end here, having no digits.
    if (i == n) return false;
    // The magnitude may reach 2^31 for the most negative value.
    const int64_t limit = negative ? int64_t{1} << 31 : (int64_t{1} << 31) - 1;
    int64_t magnitude = 0;
    for (; i < n; ++i) {
        int digit = base == 16 ? HexValue(text[i]) : IsDigit(text[i]) ? text[i] - '0' : -1;
        if (digit < 0) return false;
        magnitude = magnitude * base + digit;
        // Checking after each digit keeps the 64-bit magnitude far from overflow. "-2147483648"
        // passes and "2147483648" does not; "$FFFFFFFF" is refused too, not wrapped to -1.
        if (magnitude > limit) return false;
    }
    value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

// 0 until the environment has been read or a separator has been set.
std::atomic<char> gDecimalSeparator{0};

}  // namespace

int32_t StrToInt(const std::string& text) {
    int32_t value = 0;
    if (!TryStrToInt(text, value)) throw TWithFacts<EConvertError>(TFailureFacts(TFailureKind::NotInteger, 0, text),
                                                                 Format(SInvalidInteger, text.c_str()));
    return value;
}

bool TryStrToFloat(const std::string& text, long double& value) {
    // Read once, so a change from another thread cannot mix two separators within one number.
    const char separator = DecimalSeparator();
    size_t i = 0;
    size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    while (n > i && text[n - 1] == ' ') --n;
    // Rebuilt in the form the C library reads whatever the process locale is.
    std::string plain;
    // A leading plus is dropped because std::from_chars does not accept one; it does accept a plus
    // in the exponent, which is kept. With a comma as separator, " -1,5E+3 " is rebuilt as
    // "-1.5e+3" and gives -1500.
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') plain += '-';
        ++i;
    }
    bool digits = false;
    bool seenSeparator = false;
    for (; i < n; ++i) {
        if (IsDigit(text[i])) {
            digits = true;
            plain += text[i];
        } else if (text[i] == separator && !seenSeparator) {
            seenSeparator = true;
            plain += '.';
        } else {
            // A second separator or a foreign character stops the scan here; unless it starts an
            // exponent, the leftover text fails the i != n test below.
            break;
        }
    }
    // One digit on either side of the separator is enough, but a separator alone is refused.
    if (!digits) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) plain += text[i++];
        bool exponentDigits = false;
        for (; i < n && IsDigit(text[i]); ++i) {
            exponentDigits = true;
            plain += text[i];
        }
        if (!exponentDigits) return false;
    }
    if (i != n) return false;
    long double parsed = 0;
    auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), parsed);
    // An out-of-range value is reported through error, so it returns false instead of an infinity.
    if (error != std::errc() || end != plain.data() + plain.size()) return false;
    value = parsed;
    return true;
}

long double StrToFloat(const std::string& text) {
    long double value = 0;
    if (!TryStrToFloat(text, value)) throw TWithFacts<EConvertError>(TFailureFacts(TFailureKind::NotNumber, 0, text),
                                                                   Format(SInvalidFloat, text.c_str()));
    return value;
}

bool StrToBool(const std::string& text) {
    long double number = 0;
    // Numbers are tried first, so "0" is false and "-2" is true before the words are compared.
    if (TryStrToFloat(text, number)) return number != 0;
    if (SameText(text, "true")) return true;
    if (SameText(text, "false")) return false;
    throw TWithFacts<EConvertError>(TFailureFacts(TFailureKind::NotBoolean, 0, text),
                                    Format(SInvalidBoolean, text.c_str()));
}

char DecimalSeparator() {
    char separator = gDecimalSeparator.load();
    if (separator == 0) {
        // The lookup cannot return 0, the mark for "not read yet", so a stored result ends further
        // lookups.
        separator = LocaleDecimalSeparator("");
        gDecimalSeparator.store(separator);
    }
    return separator;
}

// Passing 0 restores the unread state, and the next DecimalSeparator() call consults the
// environment again.
void SetDecimalSeparator(char separator) { gDecimalSeparator.store(separator); }

char LocaleDecimalSeparator(const std::string& localeName) {
    // A locale object of its own leaves the process locale as it is.
    locale_t locale = ::newlocale(LC_NUMERIC_MASK, localeName.c_str(), static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return '.';
    const char* radix = ::nl_langinfo_l(RADIXCHAR, locale);
    // The string belongs to the locale object, so its byte is copied out before the object is
    // freed.
    char separator = radix && std::strlen(radix) == 1 ? radix[0] : '.';
    ::freelocale(locale);
    return separator;
}

}  // namespace corvale
