/*
 * Writes UUID text from sixteen bytes and checks whether a text has an accepted UUID shape.
 * random_uuid_v4_text fills the bytes from the kernel and passes them to uuid_v4_text, which sets
 * the fixed bits. is_uuid_text strips a URN prefix or braces and leaves the rest to the shared
 * hyphenated check.
 */
#include "lib/uuid_text.hpp"

#include <sys/random.h>

#include <algorithm>

#include "lib/ascii.hpp"

namespace orvix {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";

bool is_hex(std::string_view text) { return std::ranges::all_of(text, is_ascii_hex_digit); }

bool is_hyphenated_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (const std::size_t at : {8u, 13u, 18u, 23u}) {
        if (text[at] != '-') return false;
    }
    return is_hex(text.substr(0, 8)) && is_hex(text.substr(9, 4)) && is_hex(text.substr(14, 4)) &&
           is_hex(text.substr(19, 4)) && is_hex(text.substr(24));
}

}  // namespace


std::string uuid_v4_text(std::array<unsigned char, kUuidBytes> bytes) {
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in
        // all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

std::optional<std::string> random_uuid_v4_text() {
    std::array<unsigned char, kUuidBytes> bytes{};
    // A short count fails just as -1 does, so bytes still at zero never reach the text.
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return std::nullopt;
    return uuid_v4_text(bytes);
}

bool is_uuid_text(std::string_view text) {
    if (text.starts_with(kUrnPrefix)) return is_hyphenated_uuid(text.substr(kUrnPrefix.size()));
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') return is_hyphenated_uuid(text.substr(1, 36));
    if (text.size() == 32) return is_hex(text);
    return is_hyphenated_uuid(text);
}

}  // namespace orvix
