#pragma once

// USB receipt printers: the usblp devices the system lists, named by their
// device instance id, and one raw write of a ticket to a device found again
// in a fresh listing, never to a path the page sends.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command.hpp"
#include "thermal/device_checks.hpp"
#include "thermal/device_frame.hpp"

namespace orvix {

inline constexpr std::string_view kUsbPrinterGoneText =
    "La impresora USB ya no está conectada. Actualiza la lista antes de imprimir";
inline constexpr std::string_view kUsbDuplicateText =
    "Windows devolvió más de una interfaz para la selección USB. Actualiza la lista";
inline constexpr std::string_view kUsbTooManyText = "La lista de impresoras USB supera el límite permitido";
inline constexpr std::string_view kUsbLateListingText = "Windows tardó al consultar USB; no se enviaron bytes";
inline constexpr std::string_view kUsbLateOpenText = "Windows tardó en abrir el dispositivo; no se enviaron bytes USB";
inline constexpr std::string_view kUsbTimedOutDetail = "tiempo de espera agotado";

// The listing stops at this many printer interfaces rather than truncate.
inline constexpr std::size_t kMaxUsbInterfaces = 256;
inline constexpr std::chrono::milliseconds kUsbWriteWaitLimit{5000};

struct UsbPrinter {
    std::string id;
    std::string name;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> serial;
};

// A listed printer with the device node only the native side ever sees.
struct UsbPrinterDevice {
    UsbPrinter printer;
    std::string device_path;
};

Json usb_printer_json(const UsbPrinter& printer);

// The printers in the system's order, or one text; no partial list.
std::expected<std::vector<UsbPrinterDevice>, std::string> enumerate_usb_printers();

// The listing: device nodes dropped, sorted by name then id, byte by byte.
std::expected<std::vector<UsbPrinter>, std::string> usb_printers_worker();

PrintOutcome usb_print_worker(std::string_view device_id, const TicketBytes& ticket, DeviceDeadline deadline);

// One write of the whole ticket to an open device, bounded by the deadline.
std::expected<std::uint64_t, std::string> write_usb_ticket(int fd, const TicketBytes& ticket, DeviceDeadline deadline);

CommandResult list_usb_printers(TaskContext& context);
CommandResult print_thermal_usb(TaskContext& context, std::string device_id, TicketBytes data);

}  // namespace orvix
