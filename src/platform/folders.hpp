#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvix {

// The user's data folder joined with the application identifier
// ($XDG_DATA_HOME, else $HOME/.local/share).
std::expected<std::filesystem::path, std::string> application_data_folder(std::string_view identifier);

// Creates `folder` (and any missing parent) so that only its owner can enter
// it; a folder from an earlier start is narrowed to the owner. Fails with the
// system's reason.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);

}  // namespace orvix
