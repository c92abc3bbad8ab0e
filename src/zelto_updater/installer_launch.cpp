/*
 * Writes an installer to a new temporary folder and hands its path to a launcher program that runs
 * apart from this process. start_installer() first checks that the launcher can be executed, then
 * writes the file, then spawns. Failures in these steps give the caller the same text, and the
 * folder is removed if writing or spawning fails.
 */
#include "zelto_updater/installer_launch.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/spawn.hpp"
#include "platform/unique_fd.hpp"

extern char** environ;

namespace orvix {
namespace {

// The program that runs an installer on this platform; empty when the build
// names none, and then no installer is ever started.
constexpr std::string_view kBuildLauncher = QUOLVANE_UPDATE_LAUNCHER;
// mkdtemp() needs the six X's at the very end of the name and replaces them in place.
constexpr std::string_view kFolderPattern = "quolvane-update-XXXXXX";
constexpr std::string_view kPartialName = "installer.part";
constexpr mode_t kInstallerMode = 0700;

std::string installer_launcher() {
#ifdef QUOLVANE_TEST_HOOKS
    if (const char* launcher = std::getenv("QUOLVANE_TEST_UPDATE_LAUNCHER")) return launcher;
#endif
    return std::string(kBuildLauncher);
}

// Version "1.2.3" of the zelto kind gives "Quolvane-Zelto_1.2.3_x64-setup.exe". The version goes
// into the name as it is.
std::string installer_file_name(AppKind kind, std::string_view version) {
    return std::string(kind == AppKind::zelto ? "Quolvane-Zelto_" : "Quolvane-Orvix_") + std::string(version) +
           "_x64-setup.exe";
}

// write() may take only part of the bytes, so the span shrinks by what was taken. A result of 0
// counts as failure, which keeps the loop from running forever.
bool write_all(int fd, std::span<const unsigned char> bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(wrote));
    }
    return true;
}

// The installer in a fresh private folder, flushed before it gets its name,
// which is linked without replacing anything.
std::optional<std::filesystem::path> write_installer(AppKind kind, std::string_view version,
                                                     std::span<const unsigned char> installer) {
    std::error_code error;
    std::string folder = (std::filesystem::temp_directory_path(error) / kFolderPattern).string();
    if (error || mkdtemp(folder.data()) == nullptr) return std::nullopt;
    const auto partial = std::filesystem::path(folder) / kPartialName;
    const auto final_path = std::filesystem::path(folder) / installer_file_name(kind, version);
    const UniqueFd fd(open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kInstallerMode));
    // The order matters: the final name is linked only after all the bytes are written and
    // flushed, so a file under that name is complete.
    const bool written = fd && write_all(fd.get(), installer) && fsync(fd.get()) == 0 &&
                         link(partial.c_str(), final_path.c_str()) == 0;
    // Removes the working name on success and failure alike. After a successful link the data
    // stays reachable through the final name.
    unlink(partial.c_str());
    if (written) return final_path;
    std::filesystem::remove_all(folder, error);
    return std::nullopt;
}

// The launcher gets its own session, default signals and no standard
// streams of ours, so it outlives the program that starts it.
bool spawn_launcher(const std::string& launcher, const std::filesystem::path& installer) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // The flags make the two signal sets take effect; without them posix_spawn() ignores both. The
    // child then starts with nothing blocked and default handling, whatever this process has set.
    bool ready = posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
                 posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
                 posix_spawnattr_setflags(&attributes,
                                          POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    // Opens the null device on descriptors 0 to 2 in the child, for reading on the first and for
    // writing on the other two.
    for (int fd = STDIN_FILENO; ready && fd <= STDERR_FILENO; ++fd) {
        ready = posix_spawn_file_actions_addopen(&actions, fd, kNullDevice, fd == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                                 0) == 0;
    }
    std::string installer_path = installer.string();
    std::string program = launcher;
    // argv wants writable pointers and a closing null. The two strings are local copies that live
    // until the spawn call has returned.
    std::vector<char*> argv = {program.data(), installer_path.data(), nullptr};
    pid_t child = 0;
    // glibc reports a failed exec as the spawn's own failure.
    ready = ready && posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // True means that the launcher was started; how the installer itself ends is not known here.
    return ready;
}

}  // namespace

std::expected<void, std::string> start_installer(AppKind kind, std::string_view version,
                                                 std::span<const unsigned char> installer) {
    const auto launcher = installer_launcher();
    // Only an absolute path is accepted, because posix_spawn() doesn't search PATH. An empty
    // launcher fails the same test, so nothing is written to disk in that case.
    if (!launcher.starts_with('/') || access(launcher.c_str(), X_OK) != 0) {
        return std::unexpected(std::string(kInstallerOpenFailedText));
    }
    const auto path = write_installer(kind, version, installer);
    if (!path) return std::unexpected(std::string(kInstallerOpenFailedText));
    // The folder is removed only when the spawn fails. After a successful start it has to stay,
    // since the launcher still needs the installer in it.
    if (!spawn_launcher(launcher, *path)) {
        std::error_code ignored;
        std::filesystem::remove_all(path->parent_path(), ignored);
        return std::unexpected(std::string(kInstallerOpenFailedText));
    }
    return {};
}

}  // namespace orvix
