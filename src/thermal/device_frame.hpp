#pragma once

// The frame shared by the eight device commands (four printers, three
// listings, the Bluetooth settings). A command reads and checks its arguments
// (device_checks.hpp), sets its deadline with device_deadline, then hands a
// worker to run_device_command. The frame enters the operation gate, takes
// the operation's busy flag, starts one thread named "zelto-printer-driver"
// for the job and waits at most the command's span for the one result. The
// job keeps the gate and the flag until its worker ends, even after the
// command stopped waiting, so a hung device never lets a second job of the
// same kind or an update installation start.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/command.hpp"
#include "thermal/device_deadline.hpp"

namespace orvix {

// One busy flag per operation, not per transport: a listing and a print of
// the same transport may run at the same time.
enum class DeviceOperation : std::uint8_t {
    usb_print,
    usb_listing,
    serial_print,
    serial_listing,
    windows_print,
    windows_listing,
    bluetooth_settings,
    network_print,
};
inline constexpr std::size_t kDeviceOperationCount = 8;

struct DeviceCommand {
    DeviceOperation operation;
    // A print's deadline and every command's wait; the wait starts once the
    // thread runs, so a worker that keeps its deadline answers in time.
    std::chrono::milliseconds span;
    std::string_view fallback_text;  // when the blocking part itself fails
};

using namespace std::chrono_literals;

inline constexpr DeviceCommand kPrintThermalUsb{DeviceOperation::usb_print, 5s,
                                                "El envío USB quedó incierto. Revisa el papel antes de repetir"};
inline constexpr DeviceCommand kPrintThermalSerial{DeviceOperation::serial_print, 8s,
                                                   "No se pudo completar el envío serial; revisa antes de repetir"};
inline constexpr DeviceCommand kPrintThermalWindows{
    DeviceOperation::windows_print, 8s, "No se pudo enviar a la cola de Windows; revisa antes de repetir"};
inline constexpr DeviceCommand kPrintThermalTcp{DeviceOperation::network_print, 10s,
                                                "No se pudo completar el envío a la impresora"};
inline constexpr DeviceCommand kListUsbPrinters{DeviceOperation::usb_listing, 5s,
                                                "No se pudo consultar USB en Windows"};
inline constexpr DeviceCommand kListSerialPorts{DeviceOperation::serial_listing, 8s, "No se pudo consultar Windows"};
inline constexpr DeviceCommand kListInstalledPrinters{DeviceOperation::windows_listing, 8s,
                                                      "No se pudo consultar Windows"};
inline constexpr DeviceCommand kOpenBluetoothSettings{DeviceOperation::bluetooth_settings, 8s,
                                                      "No se pudieron abrir los ajustes de Windows"};

inline constexpr std::string_view kDeviceBusyText =
    "La operación anterior con el dispositivo sigue pendiente. Revisa la conexión y el papel antes de repetirla";
inline constexpr std::string_view kDeviceThreadText = "No se pudo iniciar la comunicación con el dispositivo";
inline constexpr std::string_view kDeviceTimeoutText =
    "El dispositivo no respondió dentro del límite. El resultado puede ser parcial o seguir pendiente; revisa la "
    "conexión y el papel antes de repetir. No se reintentó automáticamente";

// Linux keeps 15 bytes of a thread's name: "zelto-printer-driver" cut short.
inline constexpr const char* kDeviceThreadName = "zelto-printer-d";
inline constexpr std::size_t kDeviceThreadStackBytes = 2 * 1024 * 1024;

// The instant a print's worker must finish by: set after the argument
// checks, before any device work.
DeviceDeadline device_deadline(const DeviceCommand& command);

// A job's body: runs once on the device thread, answers its success value
// as JSON or one text that reaches the page unchanged.
using DeviceWork = std::move_only_function<CommandResult()>;

// The blocking part: gate, busy flag, device thread, bounded wait. Call it
// from the blocking pool, never from a runtime worker.
CommandResult run_on_device_thread(const DeviceCommand& command, DeviceWork work);

// A command body's device step: the blocking part on the runtime's blocking
// pool, its own failure answered with the command's fallback text.
CommandResult run_device_command(TaskContext& context, const DeviceCommand& command, DeviceWork work);

// What the four print commands answer on success.
struct PrintResult {
    std::uint64_t bytes_sent = 0;
    std::string endpoint;
};
using PrintOutcome = std::expected<PrintResult, std::string>;

Json print_result_json(const PrintResult& result);
CommandResult to_command_result(PrintOutcome outcome);

}  // namespace orvix
