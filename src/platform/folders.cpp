/*
 * Works out a per-application data path and opens a folder for its owner alone. Building the path
 * touches no disk; making the folder creates what is missing and returns an open descriptor, so
 * that later work can go through the very folder that was narrowed.
 */
#include "platform/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "lib/no_follow.hpp"

namespace orvix {
namespace {

constexpr std::string_view kNoDataFolderText = "No se encontró la carpeta de datos del usuario.";
constexpr mode_t kPrivateFolderMode = 0700;

}  // namespace

std::expected<std::filesystem::path, std::string> application_data_folder(std::string_view identifier) {
    std::filesystem::path base;
    // An unset, empty or relative value counts as absent: "data" falls through to HOME.
    if (const char* data_home = std::getenv("XDG_DATA_HOME"); data_home != nullptr && data_home[0] == '/') {
        base = data_home;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return std::unexpected(std::string(kNoDataFolderText));
    }
    // The identifier must be relative, since joining an absolute one would discard the base.
    return base / identifier;
}

std::expected<UniqueFd, std::string> make_private_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) return std::unexpected(error.message());
    // EEXIST also covers a plain file or a link; the open below refuses both.
    if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) {
        // Saved first, because the link check may overwrite errno.
        const int reason = errno;
        if (is_symbolic_link(folder)) return std::unexpected(link_refusal_reason(folder));
        return std::unexpected(std::string(std::strerror(reason)));
    }
    if (::fchmod(opened.get(), kPrivateFolderMode) != 0) return std::unexpected(std::string(std::strerror(errno)));
    return opened;
}

}  // namespace orvix
