#include "platform/folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace orvix {
namespace {

constexpr std::string_view kNoDataFolderText = "No se encontró la carpeta de datos del usuario.";
constexpr mode_t kPrivateFolderMode = 0700;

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

std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (!error && ::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
        error = std::error_code(errno, std::generic_category());
    }
    if (!error) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    if (error) return std::unexpected(error.message());
    return {};
}

}  // namespace orvix
