/*
 * Finds the user's Downloads folder, opens folders and writes new files that appear under their
 * name only once their bytes are flushed. A descriptor from the folder opener is what the file
 * writer takes, so the name is resolved inside that folder and not by path again. The writer
 * prefers an unnamed file and falls back to a hidden temporary one; both routes share the write
 * loop, the flush and a final hard link, which fails when the name exists.
 */
#include "platform/user_files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "lib/utf8.hpp"

namespace orvix {
namespace {

constexpr std::string_view kDownloadKey = "XDG_DOWNLOAD_DIR=";
constexpr std::string_view kHomePrefix = "$HOME";
// Backups, exported records and documents hold the shop's business and its
// customers' data: they are made for their owner alone.
constexpr mode_t kUserFolderMode = 0700;
constexpr mode_t kUserFileMode = 0600;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Unset, empty and relative values all give nothing, so callers can use the result as an absolute
// path.
std::optional<std::filesystem::path> absolute_variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

// The value of XDG_DOWNLOAD_DIR as user-dirs.dirs writes it: a double-quoted
// absolute path or one that starts with $HOME.
std::optional<std::filesystem::path> configured_download_folder(const std::filesystem::path& home) {
    const auto config = absolute_variable("XDG_CONFIG_HOME").value_or(home / ".config");
    std::ifstream file(config / "user-dirs.dirs");
    std::optional<std::filesystem::path> folder;
    // The loop does not stop at a match: a later valid line replaces an earlier one, as it would
    // if a shell read the file. A file that cannot be opened yields no lines and so no folder.
    for (std::string line; std::getline(file, line);) {
        if (!line.starts_with(kDownloadKey)) continue;
        std::string_view value(line);
        value.remove_prefix(kDownloadKey.size());
        // A lone quote is both the first and the last character, so the length is tested before
        // both ends are cut off.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        // The prefix must end the value or be followed by a slash. With home /home/user,
        // "$HOME/Descargas" becomes "/home/user/Descargas", while "$HOMEwork" matches neither
        // branch and is skipped.
        if (value.starts_with(kHomePrefix) && (value.size() == kHomePrefix.size() || value[kHomePrefix.size()] == '/')) {
            folder = home.string() + std::string(value.substr(kHomePrefix.size()));
        } else if (value.starts_with('/')) {
            folder = std::filesystem::path(value);
        }
    }
    return folder;
}

bool flush_file(int fd) { return ::fsync(fd) == 0; }

// Eight random bytes become 16 hex digits, high half first: 0xAF gives "af". A failed or short
// read gives an empty string, which the caller must treat as failure.
std::string random_suffix() {
    std::array<unsigned char, 8> bytes{};
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) return {};
    std::string text;
    for (const auto byte : bytes) {
        constexpr std::string_view kHex = "0123456789abcdef";
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
    }
    return text;
}

// Where the unnamed file is not supported, a hidden temporary name that is
// removed once the real name is linked.
std::expected<void, NewFileFailure> write_through_named_file(int folder, const std::string& name, std::string_view bytes) {
    const auto suffix = random_suffix();
    if (suffix.empty()) return std::unexpected(NewFileFailure::create);
    const std::string temporary = "." + name + "." + suffix + ".tmp";
    // O_EXCL makes an existing temporary name an error, so a file or link already there is never
    // opened.
    UniqueFd file(::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kUserFileMode));
    if (!file) return std::unexpected(NewFileFailure::create);
    // Starts as success; the first step that fails sets the reason and skips the later ones.
    // Control still reaches the unlink, so the temporary name is removed on success and failure
    // alike.
    std::expected<void, NewFileFailure> outcome;
    if (!write_all(file.get(), bytes)) {
        outcome = std::unexpected(NewFileFailure::write);
    } else if (!flush_file(file.get())) {
        // A hard link fails on an existing name, where a rename would replace it.
        outcome = std::unexpected(NewFileFailure::flush);
    } else if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) != 0) {
        outcome = std::unexpected(NewFileFailure::create);
    }
    ::unlinkat(folder, temporary.c_str(), 0);
    return outcome;
}

}  // namespace

// A write may take fewer bytes than offered: if 4 of 10 are accepted, the next round offers the
// remaining 6. Zero progress counts as failure, or the loop could spin for ever. Empty input
// succeeds without a call.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::optional<std::filesystem::path> downloads_folder() {
    const auto home = absolute_variable("HOME");
    if (!home) return std::nullopt;
    return configured_download_folder(*home).value_or(*home / "Downloads");
}

std::expected<UniqueFd, std::string> open_user_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) return std::unexpected(error.message());
    // EEXIST is let through even for a file or a link; the flags of the open below then refuse
    // what is not a real folder.
    if (::mkdir(folder.c_str(), kUserFolderMode) != 0 && errno != EEXIST) {
        return std::unexpected(std::string(std::strerror(errno)));
    }
    UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) return std::unexpected(std::string(std::strerror(errno)));
    return opened;
}

std::expected<void, NewFileFailure> write_new_file(int folder, std::string_view name, std::string_view bytes) {
    const std::string file_name(name);
    // O_TMPFILE creates a file with no name, which the system discards on close if it was never
    // linked; the early returns below therefore need no clean-up.
    UniqueFd file(::openat(folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, kUserFileMode));
    if (!file) {
        // These errors can mean that the file system or kernel lacks unnamed files. Others, such
        // as a denied permission, would meet the fallback too, so they fail at once.
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            return write_through_named_file(folder, file_name, bytes);
        }
        return std::unexpected(NewFileFailure::create);
    }
    if (!write_all(file.get(), bytes)) return std::unexpected(NewFileFailure::write);
    if (!flush_file(file.get())) return std::unexpected(NewFileFailure::flush);
    // The entry under /proc/self/fd is a link to the open file. AT_SYMLINK_FOLLOW makes linkat
    // name that file itself; without it the call would try to link the /proc entry, which lies on
    // another file system.
    const std::string handle = "/proc/self/fd/" + std::to_string(file.get());
    if (::linkat(AT_FDCWD, handle.c_str(), folder, file_name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return std::unexpected(NewFileFailure::create);
    }
    ::fsync(folder);
    return {};
}

// Copies each valid sequence whole and swaps one undecodable byte at a time, so "a", 0xFF, "b"
// comes out as "a", U+FFFD, "b". The original bytes cannot be recovered from the result, so it
// must not be used to open the file.
std::string path_text(const std::filesystem::path& path) {
    std::string_view bytes(path.native());
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        if (const auto decoded = decode_utf8(bytes)) {
            text.append(bytes.substr(0, decoded->length));
            bytes.remove_prefix(decoded->length);
        } else {
            text.append(kReplacementCharacter);
            bytes.remove_prefix(1);
        }
    }
    return text;
}

}  // namespace orvix
