/*
 * Takes an exclusive flock() on a lock file to decide whether this process is the running instance
 * for an identifier. The winner binds a Unix socket beside the lock file and keeps both
 * descriptors; a later start connects to that socket, sends one line of JSON and ends up without
 * descriptors. The socket file is replaced and removed only under the lock, so it belongs to the
 * lock's holder.
 */
#include "framework/core/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "framework/core/json.hpp"

namespace framework {
namespace {

constexpr int kListenBacklog = 8;
constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kLockFileMode = 0600;

std::string error_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const auto text = path.string();
    // The path must fit with its terminating NUL: with the 108 bytes of sun_path on Linux, 107
    // characters pass and 108 are refused.
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool peer_is_this_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // The kernel reports the user of the other end, so this serves both knock() and
    // accept_handover(); a failed query counts as another user.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == geteuid();
}

// Sends the hand-over to the running instance; false when nobody answers.
bool knock(const std::filesystem::path& socket_path, const std::vector<std::string>& arguments,
           const std::filesystem::path& working_folder) {
    sockaddr_un address{};
    if (!fill_address(socket_path, address)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool reached = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // Never hand the arguments to a socket another user put there.
    if (reached && peer_is_this_user(fd)) {
        Json message{{"args", arguments}, {"cwd", working_folder.string()}};
        // Arguments and paths may hold bytes that are not UTF-8; the replace handler writes U+FFFD
        // where dump() would throw. The result is one line, such as
        // {"args":["second","--flag"],"cwd":"/tmp"}.
        const auto text = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
    close(fd);
    return reached;
}

int listen_on(const std::filesystem::path& socket_path) {
    sockaddr_un address{};
    if (!fill_address(socket_path, address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // Non-blocking, so that accept4() in accept_handover() returns at once when no knock is
    // queued.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    // A socket file left by an instance that ended without cleaning up: the
    // lock is ours, so nobody listens on it.
    unlink(socket_path.c_str());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, kListenBacklog) != 0) {
        // close() may change errno, from which acquire() builds its error text.
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

std::filesystem::path user_runtime_folder() {
    // An empty variable counts as unset. With neither variable, HOME=/home/ada gives
    // /home/ada/.cache, and no HOME gives /.cache.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        return runtime;
    }
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache != '\0') return cache;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : "/") / ".cache";
}

std::expected<SingleInstance, std::string> SingleInstance::acquire(std::string_view identifier,
                                                                   const std::vector<std::string>& arguments,
                                                                   const std::filesystem::path& working_folder) {
    const auto folder = user_runtime_folder();
    if (mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
        return std::unexpected(error_text("cannot create " + folder.string()));
    }
    const auto lock_path = folder / (std::string(identifier) + ".lock");
    const auto socket_path = folder / (std::string(identifier) + ".sock");

    // O_CLOEXEC keeps the lock out of programs this process executes; an inherited descriptor
    // would hold it after the instance ended.
    const int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode);
    if (lock_fd < 0) return std::unexpected(error_text("cannot open " + lock_path.string()));

    // Up to 50 tries 20 ms apart, about one second. Each asks for the lock again, so this start
    // takes over if the running instance ends meanwhile.
    for (int attempt = 0; attempt < kHandoverAttempts; ++attempt) {
        if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
            const int listen_fd = listen_on(socket_path);
            if (listen_fd < 0) {
                auto text = error_text("cannot listen on " + socket_path.string());
                close(lock_fd);
                return std::unexpected(std::move(text));
            }
            return SingleInstance(lock_fd, listen_fd, socket_path);
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            auto text = error_text("cannot lock " + lock_path.string());
            close(lock_fd);
            return std::unexpected(std::move(text));
        }
        // The running instance may be between taking the lock and listening,
        // or ending: try again for a short while.
        if (knock(socket_path, arguments, working_folder)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kHandoverRetryMilliseconds));
    }
    close(lock_fd);
    return SingleInstance(-1, -1, {});
}

// The source keeps -1 for both descriptors, so its destructor neither closes them nor removes the
// socket file.
SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : lock_fd_(std::exchange(other.lock_fd_, -1)),
      listen_fd_(std::exchange(other.listen_fd_, -1)),
      socket_path_(std::move(other.socket_path_)) {}

SingleInstance::~SingleInstance() {
    if (listen_fd_ >= 0) {
        // Removed while the lock is still held: afterwards the next instance may have bound its
        // own socket here, and this would delete it.
        unlink(socket_path_.c_str());
        close(listen_fd_);
    }
    if (lock_fd_ >= 0) close(lock_fd_);
}

bool SingleInstance::accept_handover() const {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return false;
    const bool ours = peer_is_this_user(fd);
    close(fd);
    return ours;
}

}  // namespace framework
