/*
 * Starts a program as a detached child through posix_spawn. The setup object gathers the file
 * actions and attributes, is prepared once before the spawn and must live until that call returns.
 * A background thread then waits for the child, so the caller learns that it started, not how it
 * ended.
 */
#include "platform/spawn.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

extern char** environ;

namespace orvix {
namespace {

// Owns both posix_spawn objects; a copy would destroy them twice, so copying is deleted.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // No standard streams of ours: the headless host speaks on them.
    bool prepare() {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
            if (posix_spawn_file_actions_addopen(&actions_, fd, kNullDevice, fd == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                                 0) != 0) {
                return false;
            }
        }
        // A blocked or ignored signal would otherwise stay so across exec. The flags are what make
        // the mask, the default set and the new session take effect.
        return posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
               posix_spawnattr_setflags(&attributes_,
                                        POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

bool spawn_detached(const std::string& path, const std::vector<std::string>& arguments) {
    if (!path.starts_with('/') || access(path.c_str(), X_OK) != 0) return false;
    SpawnSetup setup;
    if (!setup.prepare()) return false;
    // Borrows the strings' buffers, which posix_spawn does not modify; argv[0] is the path and the
    // null pointer ends the list.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, path.c_str(), setup.actions(), setup.attributes(), argv.data(), environ) != 0) {
        return false;
    }
    // Never left as a zombie.
    std::thread([child] {
        // Only an interrupted wait is repeated; another error ends the thread.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace orvix
