/*
 * Compares texts with a fixed A to Z folding; sizes are checked first because std::equal assumes b
 * is as long as a.
 */
#include "platform/StrUtils.h"

#include <algorithm>

namespace corvale {

bool SameText(const std::string& a, const std::string& b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace corvale
