/*
 * Launches a desktop Bluetooth settings program by walking a short list and stopping at the first
 * start that succeeds. The command runs that worker through `run_device_command` and answers with
 * JSON null or the error text. With test hooks compiled in, an override shared under a mutex takes
 * the place of the list.
 */
#include "serial_printers/bluetooth_settings.hpp"

#include <mutex>
#include <optional>

#include "platform/spawn.hpp"
#include "thermal/device_frame.hpp"

namespace orvix {
namespace {

#ifdef QUOLVANE_TEST_HOOKS
std::mutex test_programs_mutex;
std::optional<std::vector<SettingsProgram>> test_programs;
#endif

}  // namespace

std::vector<SettingsProgram> bluetooth_settings_programs() {
#ifdef QUOLVANE_TEST_HOOKS
    {
        std::scoped_lock lock(test_programs_mutex);
        // The copy is made while the lock is held. An override holding an empty vector still
        // counts as set, so nothing is tried and the worker returns its error.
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
        if (spawn_detached(program.path, program.arguments)) return {};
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
