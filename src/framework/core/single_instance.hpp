#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// One running instance per identifier and user: a lock file and a Unix
// socket in the user's runtime folder. A later start hands its arguments to
// the running instance over the socket and ends.
class SingleInstance {
public:
    static constexpr int kHandoverAttempts = 50;
    static constexpr int kHandoverRetryMilliseconds = 20;

    // Becomes the running instance, or hands over to it (primary() false).
    static std::expected<SingleInstance, std::string> acquire(std::string_view identifier,
                                                              const std::vector<std::string>& arguments,
                                                              const std::filesystem::path& working_folder);

    SingleInstance(SingleInstance&& other) noexcept;
    SingleInstance& operator=(SingleInstance&&) = delete;
    SingleInstance(const SingleInstance&) = delete;
    ~SingleInstance();

    bool primary() const { return listen_fd_ >= 0; }
    // Readable when a later start knocks (primary only).
    int listen_fd() const { return listen_fd_; }
    // Takes one knock; true when it came from a process of this user. The
    // hand-over's arguments are not read: the running instance ignores them.
    bool accept_handover() const;

private:
    SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path)
        : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

    int lock_fd_ = -1;
    int listen_fd_ = -1;
    std::filesystem::path socket_path_;
};

// The user's runtime folder: $XDG_RUNTIME_DIR, else the user's cache folder.
std::filesystem::path user_runtime_folder();

}  // namespace framework
