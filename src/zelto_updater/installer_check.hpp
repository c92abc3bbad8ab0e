#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orvix {

inline constexpr std::uint64_t kMinInstallerBytes = 1'024;

// The installer's size is within bounds and equals the manifest's, it starts
// like a Windows program ("MZ"), and its SHA-256 is the manifest's digest.
bool check_installer_bytes(std::span<const unsigned char> bytes, std::optional<std::uint64_t> size,
                           std::optional<std::string_view> sha256);

}  // namespace orvix
