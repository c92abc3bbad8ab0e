#pragma once

// The machine's serial ports as the printer settings list them: tty devices
// found through udev, each named by its device basename (ttyUSB0, rfcomm0,
// ttyS4). A print only ever opens the device node of a port found by a
// fresh listing, never a path sent by the page.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/args.hpp"

namespace orvix {

using framework::Json;

inline constexpr std::string_view kSerialPortNameText =
    "Selecciona un puerto COM real de Windows; no se aceptan rutas de archivos";
inline constexpr std::string_view kSerialListingFailedText =
    "Windows no pudo consultar los puertos COM. Revisa el controlador USB o el emparejamiento Bluetooth";
inline constexpr std::string_view kTooManySerialPortsText = "La lista de puertos supera el límite permitido";

inline constexpr std::size_t kMaxSerialPorts = 1024;

enum class SerialPortKind : std::uint8_t { usb, pci, bluetooth, unknown };

// One port as the page receives it; the texts only for USB adapters.
struct SerialPortInfo {
    std::string port_name;
    SerialPortKind kind = SerialPortKind::unknown;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
};

// A listed port and the device node a print opens.
struct ListedSerialPort {
    SerialPortInfo info;
    std::string device_node;
};

// The port-name rule: trimmed of Unicode white space, then "tty" and one or
// more ASCII letters, or "rfcomm", followed by a number 0..9999 without
// leading zeros. Letter case is kept: device names are case-sensitive. The
// virtual consoles (tty1) and every path are refused.
std::expected<std::string, std::string> normalize_com_port_name(std::string_view name);

// The ports in listing order: named by the rule, sorted byte by byte, each
// name once.
std::expected<std::vector<ListedSerialPort>, std::string> enumerate_serial_ports();

Json serial_port_json(const SerialPortInfo& port);

// The work of `list_serial_ports`: the listing as the page receives it.
std::expected<Json, std::string> serial_ports_worker();

#ifdef QUOLVANE_TEST_HOOKS
// Test builds only: the ports udev would report, in its order, replaced by
// `ports` (with their device nodes, such as a pseudo-terminal's), or udev
// again with nullopt.
void set_serial_port_source_for_testing(std::optional<std::vector<ListedSerialPort>> ports);
#endif

}  // namespace orvix
