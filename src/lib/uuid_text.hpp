#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvix {

inline constexpr std::size_t kUuidBytes = 16;

// Sixteen random bytes as a UUID version 4 (version and variant bits set as
// RFC 4122 says), lower-case and hyphenated.
std::string uuid_v4_text(std::array<unsigned char, kUuidBytes> bytes);

// A new random UUID version 4 in that form; nothing when the system gives no
// random bytes.
std::optional<std::string> random_uuid_v4_text();

// Whether the text is a UUID in one of its standard forms: 32 hexadecimal
// digits, hyphenated, braced or as a URN; any version, either case.
bool is_uuid_text(std::string_view text);

}  // namespace orvix
