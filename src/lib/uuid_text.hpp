#pragma once

#include <array>
#include <string>

namespace orvix {

inline constexpr std::size_t kUuidBytes = 16;

// Sixteen random bytes as a UUID version 4 (version and variant bits set as
// RFC 4122 says), lower-case and hyphenated.
std::string uuid_v4_text(std::array<unsigned char, kUuidBytes> bytes);

}  // namespace orvix
