#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace orvix {

// The user's data folder joined with the application identifier
// ($XDG_DATA_HOME, else $HOME/.local/share).
std::expected<std::filesystem::path, std::string> application_data_folder(std::string_view identifier);

// Creates `folder` (and any missing parent) so that only its owner can enter
// it, and opens it; a folder from an earlier start is narrowed to the owner
// through the opened folder. A symbolic link at its last part is refused,
// never followed (the reason names it); other failures give the system's reason.
std::expected<UniqueFd, std::string> make_private_folder(const std::filesystem::path& folder);

}  // namespace orvix
