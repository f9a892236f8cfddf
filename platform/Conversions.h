// Text to number conversions of the runtime, and the user's decimal
// separator they read numbers with.
#pragma once

#include <cstdint>
#include <string>

namespace corvale {

// A whole number: leading blanks, an optional sign, then decimal digits or
// hexadecimal digits after "$", "x" or "0x" (x in either case), and nothing
// after them. Raises EConvertError ("'%s' n'est pas une valeur entière
// correcte") for any other text and for values outside the signed 32-bit range.
int32_t StrToInt(const std::string& text);

// A decimal number written with DecimalSeparator(): blanks around it, an
// optional sign, digits with at most one separator, an optional exponent
// ("e" or "E", optional sign, digits). False for any other text or a value
// out of range.
bool TryStrToFloat(const std::string& text, long double& value);
// The same, raising EConvertError ("'%s' n'est pas une valeur en virgule
// flottante correcte") instead of returning false.
long double StrToFloat(const std::string& text);

// A number as above (zero is false, any other number true) or one of the
// words True and False in any letter case. Raises EConvertError ("'%s' n'est
// pas une valeur booléenne") otherwise.
bool StrToBool(const std::string& text);

// The decimal separator of the user's locale (LC_ALL, LC_NUMERIC, LANG),
// read once on first use without changing the process's own locale.
char DecimalSeparator();
// Replaces it for the rest of the process; tests use it to act as a user
// with another locale.
void SetDecimalSeparator(char separator);
// The decimal separator of a named locale ("" for the environment's); "." when
// the locale is not installed or its separator is not a single byte.
char LocaleDecimalSeparator(const std::string& localeName);

}  // namespace corvale
