#include "remote/service_url.hpp"

#include <cstdint>

#include "lib/service_path.hpp"
#include "lib/utf8.hpp"

namespace orvix {
namespace {

constexpr std::string_view kServicePrefix = "/api/";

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

// A control character or a space would be dropped or encoded by the URL
// parser and change what the service sees; both are refused outright.
bool follows_path_rule(std::string_view path) {
    return follows_service_path_rule(path, kServicePrefix) && path.find(' ') == std::string_view::npos;
}

}  // namespace

std::expected<std::string, std::string> validate_service_url(std::string_view path) {
    if (!is_valid_utf8(path) || !follows_path_rule(path)) return std::unexpected(std::string(kInvalidServicePathText));
    std::string url = std::string(kServiceOrigin) + normalise(path);
    if (!kServiceOrigin.starts_with("https://") || !url.starts_with(std::string(kServiceOrigin) + "/api/")) {
        return std::unexpected(std::string(kForeignServiceText));
    }
    return url;
}

}  // namespace orvix
