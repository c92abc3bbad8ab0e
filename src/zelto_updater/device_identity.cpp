/*
 * Keeps one UUID per installation in a small JSON file and gives back the same one on later calls.
 * obtain_device_identity() reads the file if anything exists at the path, and otherwise makes an
 * id and writes it. Reading is strict, and a file that fails a check is reported, not replaced. If
 * another caller creates the file between the look and the write, the id in that file wins.
 */
#include "zelto_updater/device_identity.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "framework/core/json.hpp"
#include "lib/ascii.hpp"
#include "lib/unrepeated_object.hpp"
#include "lib/uuid_text.hpp"
#include "platform/unique_fd.hpp"
#include "platform/user_files.hpp"

namespace orvix {
namespace {

using framework::Json;

constexpr std::size_t kUuidTextLength = 36;
constexpr int kIdentityVersion = 1;
constexpr mode_t kIdentityMode = 0600;
constexpr std::string_view kTemporarySuffix = ".XXXXXX";

// Hyphens must stand at 8, 13, 18 and 23 and hex digits everywhere else. Index 14 is the first
// digit of the third group, which holds the UUID version.
bool is_uuid_v4(std::string_view text) {
    if (text.size() != kUuidTextLength) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !is_ascii_hex_digit(text[i])) return false;
    }
    return text[14] == '4';
}

std::optional<std::string> parse_identity(std::string_view text) {
    const auto root = parse_unrepeated_object(text);
    // Exactly two members, together with both lookups below succeeding, means that no unknown
    // member is present.
    if (!root || root->size() != 2) return std::nullopt;
    const auto version = root->find("version");
    const auto device = root->find("deviceId");
    if (version == root->end() || device == root->end() || !version->is_number_integer() ||
        *version != kIdentityVersion || !device->is_string()) {
        return std::nullopt;
    }
    const auto& id = device->get_ref<const std::string&>();
    if (!is_uuid_v4(id)) return std::nullopt;
    // Capitals are accepted in the file, but callers get lower case, so the same id compares equal
    // however it was written.
    return ascii_lower(id);
}

std::expected<std::string, std::string> read_identity(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the path itself is a symbolic link.
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (!fd || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > kMaxIdentityFileBytes) {
        return std::unexpected(std::string(kIdentityText));
    }
    // One byte more than the limit, so a file that grows after fstat() is noticed: reading 513
    // bytes proves it is too long.
    std::array<char, kMaxIdentityFileBytes + 1> buffer{};
    std::size_t length = 0;
    while (length < buffer.size()) {
        const ssize_t got = read(fd.get(), buffer.data() + length, buffer.size() - length);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(std::string(kIdentityText));
        if (got == 0) break;
        length += static_cast<std::size_t>(got);
    }
    if (length > kMaxIdentityFileBytes) return std::unexpected(std::string(kIdentityText));
    auto identity = parse_identity(std::string_view(buffer.data(), length));
    if (!identity) return std::unexpected(std::string(kIdentityText));
    return std::move(*identity);
}

enum class Created { made, exists, failed };

// Written beside its final name and linked there only once flushed, so the
// file never appears partly written; an identity made meanwhile is kept.
Created create_identity(const std::filesystem::path& path, const std::string& text) {
    // The temporary file shares the folder of the final one because a hard link can't cross file
    // systems. mkostemp() replaces the X's in this string, which is then the real name.
    std::string temporary = path.string() + std::string(kTemporarySuffix);
    const UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) return Created::failed;
    const bool written = fchmod(fd.get(), kIdentityMode) == 0 && write_all(fd.get(), text) && fsync(fd.get()) == 0;
    // link() fails with EEXIST when the name is taken, whereas rename() would replace the file.
    const int linked = written ? link(temporary.c_str(), path.c_str()) : -1;
    // Saved at once, because unlink() may change errno.
    const int link_error = errno;
    unlink(temporary.c_str());
    if (linked == 0) return Created::made;
    return written && link_error == EEXIST ? Created::exists : Created::failed;
}

}  // namespace

std::string new_uuid_v4() {
    // The random generator is ready at start-up; failing here is an internal fault.
    if (sodium_init() < 0) std::abort();
    std::array<unsigned char, kUuidBytes> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    return uuid_v4_text(bytes);
}

std::expected<std::string, std::string> obtain_device_identity(const std::filesystem::path& path) {
    std::error_code error;
    // symlink_status() doesn't follow links, so a dangling link counts as existing and goes to
    // read_identity(), which refuses it.
    const auto type = std::filesystem::symlink_status(path, error).type();
    if (type != std::filesystem::file_type::not_found) {
        return error ? std::unexpected(std::string(kIdentityText)) : read_identity(path);
    }
    const auto id = new_uuid_v4();
    Json record = Json::object();
    record["version"] = kIdentityVersion;
    record["deviceId"] = id;
    switch (create_identity(path, record.dump())) {
        case Created::made:
            return id;
        // The id made here is dropped in favour of the one already stored.
        case Created::exists:
            return read_identity(path);
        case Created::failed:
            break;
    }
    return std::unexpected(std::string(kIdentityText));
}

}  // namespace orvix
