#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvix {

// One code point and the bytes its sequence takes.
struct DecodedCodePoint {
    char32_t value;
    std::size_t length;
};

// The code point `text` begins with; nothing when `text` does not begin with
// a well-formed sequence (cut short, overlong, a surrogate or above U+10FFFF).
std::optional<DecodedCodePoint> decode_utf8(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Whether valid UTF-8 text holds a C0 or C1 control character
// (U+0000 to U+001F, U+007F to U+009F).
bool has_control_character(std::string_view text);

// Code points in valid UTF-8 text.
std::size_t code_point_count(std::string_view text);

}  // namespace orvix
