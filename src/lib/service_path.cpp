/*
 * Accepts a service path only if it has the prefix and passes each check for characters, encoded
 * separators and dot segments.
 */
#include "lib/service_path.hpp"

#include <array>
#include <string>

#include "lib/ascii.hpp"
#include "lib/utf8.hpp"

namespace orvix {
namespace {

constexpr std::array<std::string_view, 3> kEncodedSeparators = {"%2f", "%5c", "%2e"};

}  // namespace

bool follows_service_path_rule(std::string_view path, std::string_view prefix) {
    if (!path.starts_with(prefix)) return false;
    if (path.find_first_of("\\#") != std::string_view::npos || has_control_character(path)) return false;
    // "%2F" becomes "%2f" and matches; the prefix was compared before this, with its case kept.
    const std::string lower = ascii_lower(path);
    for (const auto separator : kEncodedSeparators) {
        if (lower.find(separator) != std::string::npos) return false;
    }
    return !has_dot_segment(path);
}

bool has_dot_segment(std::string_view path) {
    const auto before_query = path.substr(0, path.find('?'));
    std::size_t start = 0;
    // With <=, the empty segment after a final "/" is visited too; the last segment sets start to
    // size + 1, which ends the loop.
    while (start <= before_query.size()) {
        auto end = before_query.find('/', start);
        if (end == std::string_view::npos) end = before_query.size();
        const auto segment = before_query.substr(start, end - start);
        if (segment == "." || segment == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace orvix
