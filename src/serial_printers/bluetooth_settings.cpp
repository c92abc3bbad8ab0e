#include "serial_printers/bluetooth_settings.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>

#include "thermal/device_frame.hpp"

extern char** environ;

namespace orvix {
namespace {

constexpr const char* kNullDevice = "/dev/null";

#ifdef QUOLVANE_TEST_HOOKS
std::mutex test_programs_mutex;
std::optional<std::vector<SettingsProgram>> test_programs;
#endif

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

    // The program gets its own session, default signal handling and no
    // standard streams of ours: the headless host speaks on them.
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

// Starts `program`; its exit is collected by a thread of its own so it
// never lingers as a zombie.
bool start(const SettingsProgram& program) {
    if (!program.path.starts_with('/') || access(program.path.c_str(), X_OK) != 0) return false;
    SpawnSetup setup;
    if (!setup.prepare()) return false;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.path.c_str()));
    for (const auto& argument : program.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, program.path.c_str(), setup.actions(), setup.attributes(), argv.data(), environ) != 0) {
        return false;
    }
    std::thread([child] {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace

std::vector<SettingsProgram> bluetooth_settings_programs() {
#ifdef QUOLVANE_TEST_HOOKS
    {
        std::scoped_lock lock(test_programs_mutex);
        if (test_programs) return *test_programs;
    }
#endif
    return {
        {"/usr/bin/gnome-control-center", {"bluetooth"}},
        {"/usr/bin/blueman-manager", {}},
        {"/usr/bin/systemsettings", {"kcm_bluetooth"}},
    };
}

std::expected<void, std::string> bluetooth_settings_worker() {
    for (const auto& program : bluetooth_settings_programs()) {
        if (start(program)) return {};
    }
    return std::unexpected(std::string(kBluetoothSettingsText));
}

CommandResult open_bluetooth_settings(TaskContext& context) {
    return run_device_command(context, kOpenBluetoothSettings, []() -> CommandResult {
        if (auto opened = bluetooth_settings_worker(); !opened) return std::unexpected(opened.error());
        return Json(nullptr);
    });
}

#ifdef QUOLVANE_TEST_HOOKS
void set_bluetooth_settings_programs_for_testing(std::optional<std::vector<SettingsProgram>> programs) {
    std::scoped_lock lock(test_programs_mutex);
    test_programs = std::move(programs);
}
#endif

}  // namespace orvix
