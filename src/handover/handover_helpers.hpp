#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvix {

// 100-nanosecond ticks from 1601-01-01 to 1970-01-01 00:00:00 UTC.
inline constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000ULL;
inline constexpr std::uint64_t kTicksPerSecond = 10'000'000ULL;

inline constexpr std::string_view kClockBeforeEpochText =
    "La fecha del equipo es anterior a 1970. Corrige la fecha y la hora de la computadora para continuar.";

// Whole seconds since 1970 of a clock reading in 100-nanosecond ticks since
// 1601; the clock message for a reading before 1970.
std::expected<std::uint64_t, std::string> unix_time_seconds_from_ticks(std::uint64_t ticks);

// The system clock in whole seconds since 1970.
std::expected<std::uint64_t, std::string> unix_time_seconds();

// Unpadded URL-safe base64 of the bytes.
std::string base64url_text(std::span<const unsigned char> bytes);

// Standard base64 of the bytes ("+" and "/", with "=" fill).
std::string base64_text(std::string_view bytes);

// The bytes of unpadded URL-safe base64; nothing for "=" fill, a character
// outside the alphabet or non-zero trailing bits.
std::optional<std::vector<unsigned char>> decode_base64url(std::string_view text);

// SHA-256 of the bytes as unpadded URL-safe base64: always 43 characters.
std::string sha256_base64url(std::string_view bytes);

// Whether a text is an image data URL of PNG, JPEG or WebP whose bytes carry
// their type's signature and fit in a record.
bool is_portable_image_data_url(std::string_view text);

}  // namespace orvix
