#pragma once

// The print queues the spooler offers (CUPS stands in for the Windows
// spooler), each with the kind of connection behind it, so the page can
// offer receipt printers installed with a driver without knowing their port.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lib/command.hpp"

namespace orvix {

inline constexpr std::string_view kQueueNameText = "Selecciona una cola de impresión instalada en Windows";
inline constexpr std::string_view kSpoolerQueryText = "No se pudo consultar el servicio de impresión de Windows";
inline constexpr std::string_view kListingTooLargeText = "La lista de impresoras supera el límite permitido";
inline constexpr std::string_view kListingUnreadableText =
    "No se pudieron leer las impresoras. Actualiza la lista desde Windows";
inline constexpr std::string_view kIncompleteNameText = "Windows devolvió un nombre de impresora incompleto";

inline constexpr std::size_t kMaxListedQueues = 1024;
inline constexpr std::size_t kMaxListingBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxQueueTextCharacters = 32767;
inline constexpr std::size_t kMaxQueueNameCharacters = 256;

enum class QueueConnection { usb, bluetooth, network, virtual_queue, other };

struct InstalledPrinter {
    std::string name;         // never empty
    std::string port_name;    // the device URI without credentials
    std::string driver_name;  // the make and model of the queue's driver
    QueueConnection connection = QueueConnection::other;
    bool is_default = false;
};

// "usb", "bluetooth", "network", "virtual" or "other".
std::string_view connection_text(QueueConnection connection);

// Decided from the port and driver texts; the first rule that holds wins:
// a file-producing driver or device, a Bluetooth port or driver, a USB
// port, a network device, anything else.
QueueConnection classify_queue(std::string_view port_name, std::string_view driver_name);

// The device URI with any user name and password removed, so credentials
// kept by the spooler never reach the page.
std::string port_without_credentials(std::string_view device_uri);

// A text of the spooler's records: null is empty, invalid UTF-8 becomes
// U+FFFD, more than 32,767 characters is refused.
std::expected<std::string, std::string> read_printer_info_text(const char* text);

// Not empty, no white space at either end, at most 256 characters, no
// control character.
std::expected<void, std::string> validate_print_queue_name(std::string_view name);

// Every local queue, sorted by lower-cased name (equal names keep the
// spooler's order), or one text; never a partial list.
std::expected<std::vector<InstalledPrinter>, std::string> enumerate_installed_printers();

Json installed_printer_json(const InstalledPrinter& printer);

// The device thread's work of `list_installed_printers`.
CommandResult installed_printers_worker();

// The `list_installed_printers` command.
CommandResult list_installed_printers(TaskContext& context);

}  // namespace orvix
