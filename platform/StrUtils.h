// Small string helpers shared by the units.
#pragma once

#include <string>

namespace corvale {

// Equality of two texts ignoring the case of ASCII letters (names,
// keywords); other bytes compare exactly.
bool SameText(const std::string& a, const std::string& b);

}  // namespace corvale
