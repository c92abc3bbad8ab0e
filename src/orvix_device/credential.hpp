#pragma once

#include <expected>
#include <optional>
#include <string>

#include "lib/uuid_text.hpp"
#include <string_view>

namespace orvix {

inline constexpr std::size_t kOrvixSecretBytes = 32;
inline constexpr std::size_t kOrvixSecretLength = 43;  // base64url of 32 bytes, no padding

inline constexpr std::string_view kIdentityNotCreatedText = "No se pudo crear la identidad del equipo.";
inline constexpr std::string_view kIdentityNotPreparedText = "No se pudo preparar la identidad del equipo.";

// The terminal's identity, kept in the credential store and never replaced.
struct OrvixCredential {
    int version = 1;
    std::string installation_id;
    std::string secret;
};


// The stored record, or nothing when it is not exactly
// {"version":1,"installationId":UUID,"secret":43 base64url characters of 32 bytes}
// (a missing, repeated or extra member makes it invalid).
std::optional<OrvixCredential> parse_orvix_credential(std::string_view text);

// Compact JSON with the members in their fixed order; a member that is not
// valid text (or no memory for the record) fails with the not-prepared text.
std::expected<std::string, std::string> serialize_orvix_credential(const OrvixCredential& credential);

// A fresh identity: a random version-4 installation id and 32 random bytes.
std::expected<OrvixCredential, std::string> new_orvix_credential();

}  // namespace orvix
