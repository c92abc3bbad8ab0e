#include "remote/service_url.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "lib/ascii.hpp"
#include "lib/utf8.hpp"

namespace orvix {
namespace {

constexpr std::string_view kServicePrefix = "/api/";
constexpr std::array<std::string_view, 3> kEncodedSeparators = {"%2f", "%5c", "%2e"};

// The URL standard's percent-encode sets for the path and for the query of
// an https URL; control characters and spaces never reach this point.
bool encoded_in_path(std::uint8_t byte) {
    return byte >= 0x7F || byte == '"' || byte == '<' || byte == '>' || byte == '`' || byte == '{' || byte == '}';
}

bool encoded_in_query(std::uint8_t byte) {
    return byte >= 0x7F || byte == '"' || byte == '<' || byte == '>' || byte == '\'';
}

std::string normalise(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    bool in_query = false;
    for (const char c : path) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (c == '?') in_query = true;
        if (in_query ? encoded_in_query(byte) : encoded_in_path(byte)) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

bool follows_path_rule(std::string_view path) {
    if (!path.starts_with(kServicePrefix)) return false;
    if (path.find_first_of("\\#") != std::string_view::npos) return false;
    const std::string lower = ascii_lower(path);
    for (const auto separator : kEncodedSeparators) {
        if (lower.find(separator) != std::string::npos) return false;
    }
    // A control character or a space would be dropped or encoded by the
    // parser and change what the service sees; refuse it outright.
    if (has_control_character(path) || path.find(' ') != std::string_view::npos) return false;
    return !has_dot_segment(path);
}

}  // namespace

bool has_dot_segment(std::string_view path) {
    const auto before_query = path.substr(0, path.find('?'));
    std::size_t start = 0;
    while (start <= before_query.size()) {
        auto end = before_query.find('/', start);
        if (end == std::string_view::npos) end = before_query.size();
        const auto segment = before_query.substr(start, end - start);
        if (segment == "." || segment == "..") return true;
        start = end + 1;
    }
    return false;
}

std::expected<std::string, std::string> validate_service_url(std::string_view path) {
    if (!is_valid_utf8(path) || !follows_path_rule(path)) return std::unexpected(std::string(kInvalidServicePathText));
    std::string url = std::string(kServiceOrigin) + normalise(path);
    if (!kServiceOrigin.starts_with("https://") || !url.starts_with(std::string(kServiceOrigin) + "/api/")) {
        return std::unexpected(std::string(kForeignServiceText));
    }
    return url;
}

}  // namespace orvix
