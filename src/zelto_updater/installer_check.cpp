/*
 * Decides whether downloaded bytes may count as the announced installer, with the cheap tests on
 * size and first bytes before the SHA-256. An absent size or digest skips only its own comparison.
 */
#include "zelto_updater/installer_check.hpp"

#include <sodium.h>

#include <array>
#include <string>

#include "lib/ascii.hpp"
#include "zelto_updater/release_manifest.hpp"

namespace orvix {
namespace {

constexpr std::string_view kProgramMagic = "MZ";

std::string sha256_hex(std::span<const unsigned char> bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    return std::string(hex.data(), crypto_hash_sha256_BYTES * 2);
}

}  // namespace

bool check_installer_bytes(std::span<const unsigned char> bytes, std::optional<std::uint64_t> size,
                           std::optional<std::string_view> sha256) {
    if (bytes.size() < kMinInstallerBytes || bytes.size() > kMaxInstallerBytes) return false;
    if (size && bytes.size() != *size) return false;
    // The lower size bound above guarantees that these two bytes exist, even for an empty span.
    if (bytes[0] != kProgramMagic[0] || bytes[1] != kProgramMagic[1]) return false;
    // The computed digest is lower case, so the comparison ignores case to accept a manifest
    // written in capitals.
    return !sha256 || equals_ascii_nocase(sha256_hex(bytes), *sha256);
}

}  // namespace orvix
