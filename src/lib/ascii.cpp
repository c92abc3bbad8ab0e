/*
 * Folds and compares text byte by byte through to_ascii_lower, so lengths never change.
 */
#include "lib/ascii.hpp"

#include <algorithm>

namespace orvix {

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), to_ascii_lower);
    return lower;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
    // With equal lengths, a prefix match covers the whole text, so "acc" and "accept" already
    // differ by size.
    return a.size() == b.size() && starts_with_ascii_nocase(a, b);
}

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::ranges::equal(text.substr(0, prefix.size()), prefix,
                              [](char x, char y) { return to_ascii_lower(x) == to_ascii_lower(y); });
}

}  // namespace orvix
