#include "platform/folders.hpp"

#include <cstdlib>

namespace orvix {
namespace {

constexpr std::string_view kNoDataFolderText = "No se encontró la carpeta de datos del usuario.";

}  // namespace

std::expected<std::filesystem::path, std::string> application_data_folder(std::string_view identifier) {
    std::filesystem::path base;
    if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home != nullptr && data_home[0] == '/') {
        base = data_home;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return std::unexpected(std::string(kNoDataFolderText));
    }
    return base / identifier;
}

}  // namespace orvix
