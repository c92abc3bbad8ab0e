#pragma once

#include <array>
#include <string_view>

#include "framework/core/application.hpp"

namespace orvix {

inline constexpr std::string_view kCommandNotAvailableText = "Esta operación no está disponible en esta aplicación.";
inline constexpr std::string_view kMainWindowLabel = "main";

inline constexpr std::array<std::string_view, 20> kTerminalCommands = {
    "load_scoped_state",       "save_scoped_state",       "load_scoped_states",   "save_scoped_states",
    "print_thermal_tcp",       "print_thermal_usb",       "print_thermal_serial", "print_thermal_windows",
    "list_serial_ports",       "list_usb_printers",       "list_installed_printers", "open_bluetooth_settings",
    "check_zelto_update",      "download_zelto_update",   "install_zelto_update", "get_zelto_update_status",
    "orvix_device_status",     "orvix_device_context",    "orvix_device_request", "orvix_device_activate",
};

// Whether `command` is admitted in the application with `identifier`.
bool command_admitted(std::string_view identifier, std::string_view command);

// Whether the call comes from the main window and names a command admitted
// in this application.
bool call_admitted(const framework::Application& app, const framework::Invocation& call);

}  // namespace orvix
