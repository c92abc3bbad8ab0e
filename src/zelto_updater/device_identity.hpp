#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvix {

inline constexpr std::string_view kIdentityText =
    "No se pudo leer o guardar la identidad de actualizaciones de este equipo.";
inline constexpr std::size_t kMaxIdentityFileBytes = 512;

// A new random UUID version 4, lower-case and hyphenated.
std::string new_uuid_v4();

// The installation's update identity: read from `path`, or made and written
// there by the first call. The file is never rewritten.
std::expected<std::string, std::string> obtain_device_identity(const std::filesystem::path& path);

}  // namespace orvix
