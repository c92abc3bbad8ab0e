#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvix {

inline constexpr std::size_t kMinisignKeyIdBytes = 8;
inline constexpr std::size_t kMinisignPublicKeyBytes = 32;
inline constexpr std::size_t kMinisignSignatureBytes = 64;

using MinisignKeyId = std::array<unsigned char, kMinisignKeyIdBytes>;

struct MinisignPublicKey {
    MinisignKeyId key_id{};
    std::array<unsigned char, kMinisignPublicKeyBytes> key{};
};

// A detached minisign signature: over the file itself ("Ed", legacy) or over
// its BLAKE2b-512 digest ("ED"), plus the global signature that binds the
// trusted comment to it.
struct MinisignSignature {
    bool prehashed = false;
    MinisignKeyId key_id{};
    std::array<unsigned char, kMinisignSignatureBytes> signature{};
    std::string trusted_comment;
    std::array<unsigned char, kMinisignSignatureBytes> global_signature{};
};

// Both read the base64 form of a whole minisign file (comment lines included).
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_document);
std::optional<MinisignSignature> parse_minisign_signature(std::string_view base64_document);

// The signature and the trusted comment's signature both hold under the key.
bool verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                     std::span<const unsigned char> message);

}  // namespace orvix
