#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace orvix {

// The sub-folder of the user's Downloads folder that files for the user go to.
inline constexpr std::string_view kUserFilesFolderName = "Quolvane Zelto";

// The user's Downloads folder: XDG_DOWNLOAD_DIR of user-dirs.dirs, else
// $HOME/Downloads; nothing without a home.
std::optional<std::filesystem::path> downloads_folder();

// Creates `folder` with any missing parents and opens it; the last part is
// never followed through a symbolic link, is made for the owner alone when it
// is created here and left as it is when it exists. Fails with the system's reason.
std::expected<UniqueFd, std::string> open_user_folder(const std::filesystem::path& folder);

enum class NewFileFailure {
    create,    // no file could be started, or the name is taken
    write,     // the bytes could not all be written
    flush,     // the bytes could not be confirmed on disk
};

// Writes `bytes` to a new file `name` in the opened folder, readable by its
// owner alone: an unnamed file is written and flushed first, then linked under
// its name without ever replacing one (a link planted at the name included),
// so the name never shows a partial file.
std::expected<void, NewFileFailure> write_new_file(int folder, std::string_view name, std::string_view bytes);

// Writes all of `bytes` to `fd`, resuming an interrupted write.
bool write_all(int fd, std::string_view bytes);

// The path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace orvix
