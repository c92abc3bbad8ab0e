#pragma once

// Opens the desktop's Bluetooth settings so a printer can be paired; the
// pairing creates its rfcomm port, which the next listing shows.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command.hpp"

namespace orvix {

inline constexpr std::string_view kBluetoothSettingsText = "No se pudieron abrir los ajustes Bluetooth de Windows";

// A settings program by absolute path and the arguments it is given.
struct SettingsProgram {
    std::string path;
    std::vector<std::string> arguments;
};

// The programs tried in order; the first that starts is the one shown.
std::vector<SettingsProgram> bluetooth_settings_programs();

// The work of `open_bluetooth_settings`: starts the first program found,
// with no shell and without waiting for it.
std::expected<void, std::string> bluetooth_settings_worker();

// The `open_bluetooth_settings` command: null once the program started.
CommandResult open_bluetooth_settings(TaskContext& context);

#ifdef QUOLVANE_TEST_HOOKS
// Test builds only: the programs tried instead of the fixed ones, or the
// fixed ones again with an empty optional.
void set_bluetooth_settings_programs_for_testing(std::optional<std::vector<SettingsProgram>> programs);
#endif

}  // namespace orvix
