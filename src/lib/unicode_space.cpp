#include "lib/unicode_space.hpp"

#include "lib/utf8.hpp"

namespace orvix {
namespace {

constexpr std::size_t kMaxSequenceBytes = 4;

// The code points with the Unicode White_Space property.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The bytes of the sequence `text` ends with: its last byte and the
// continuation bytes before it, at most a sequence's length.
std::size_t last_sequence_length(std::string_view text) {
    std::size_t length = 1;
    while (length < text.size() && length < kMaxSequenceBytes && is_continuation(text[text.size() - length])) ++length;
    return length;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    while (const auto decoded = decode_utf8(text)) {
        if (!is_unicode_space(decoded->value)) break;
        text.remove_prefix(decoded->length);
    }
    while (!text.empty()) {
        const auto length = last_sequence_length(text);
        const auto decoded = decode_utf8(text.substr(text.size() - length));
        if (!decoded || decoded->length != length || !is_unicode_space(decoded->value)) break;
        text.remove_suffix(length);
    }
    return text;
}

}  // namespace orvix
