#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvix {

// The user's data folder joined with the application identifier
// ($XDG_DATA_HOME, else $HOME/.local/share).
std::expected<std::filesystem::path, std::string> application_data_folder(std::string_view identifier);

}  // namespace orvix
