#pragma once

// ASCII letter case and character classes. Protocol names, device ids and
// paths fold only A-Z and a-z, whatever the process locale, so no other
// script maps onto a name the program compares against.

#include <string>
#include <string_view>

namespace orvix {

constexpr char to_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char to_ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alnum(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }
constexpr bool is_ascii_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The text with A-Z lowered; every other byte as it was.
std::string ascii_lower(std::string_view text);

// Whether the texts are equal once A-Z and a-z are folded together.
bool equals_ascii_nocase(std::string_view a, std::string_view b);

// Whether `text` begins with `prefix` once A-Z and a-z are folded together.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix);

}  // namespace orvix
