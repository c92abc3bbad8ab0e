#pragma once

// Printing to a serial port: the port comes from a fresh listing, is opened
// exclusively with the chosen line settings, and the ticket is written
// within a window of at most five seconds from the open, so a printer that
// stops reading ends the print with a text instead of holding the device
// thread.

#include <termios.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command.hpp"
#include "platform/unique_fd.hpp"
#include "thermal/device_checks.hpp"
#include "thermal/device_frame.hpp"

namespace orvix {

inline constexpr std::string_view kSerialPortGoneText =
    "El puerto ya no está disponible. Actualiza la lista de Windows";
inline constexpr std::string_view kSerialOpenFailedText =
    "No se pudo abrir el puerto COM. Revisa que sea la impresora, su velocidad y que otra app no lo esté usando";
inline constexpr std::string_view kSerialPartialSendText =
    "El envío serial puede ser parcial. Revisa el papel y el puerto antes de repetir; no se reintentó "
    "automáticamente";
inline constexpr std::string_view kSerialTicketTooSlowText =
    "El ticket no alcanza a enviarse en el plazo a esta velocidad serial. Elige una velocidad mayor o un ticket más "
    "corto; no se enviaron bytes del ticket";

inline constexpr std::chrono::milliseconds kSerialWriteWindow{5000};
// How often the queue of bytes not yet on the line is looked at.
inline constexpr std::chrono::milliseconds kSerialDrainPoll{10};

// An open, configured port. Closing clears the exclusive mode; on a failed
// print it first drops the bytes not yet sent, so closing never waits for a
// printer that stopped reading.
class SerialPort {
public:
    explicit SerialPort(UniqueFd fd) : fd_(std::move(fd)) {}
    SerialPort(SerialPort&&) = default;
    SerialPort& operator=(SerialPort&&) = default;
    ~SerialPort();

    int fd() const { return fd_.get(); }
    void discard_unsent_on_close() { discard_unsent_ = true; }

private:
    UniqueFd fd_;
    bool discard_unsent_ = false;
};

// The port's terminal settings with the line settings applied: raw bytes
// both ways (no translation of line ends, no echo, no signals), the baud
// rate, data bits, parity, stop bits and flow control.
std::optional<termios> serial_line_termios(termios line, const SerialLineSettings& settings);

// Opens `device_node` exclusively (no second program, no second copy of
// this one) and applies the line settings: raw bytes, the baud rate, data
// bits, parity, stop bits, flow control, DTR cleared.
std::expected<SerialPort, std::string> open_serial_port(const std::string& device_node,
                                                        const SerialLineSettings& settings);

// The time the ticket needs on the line: start bit, data bits, parity bit
// and stop bits per byte at the baud rate.
std::chrono::milliseconds serial_line_time(const SerialLineSettings& settings, std::size_t bytes);

// The device thread's work: repeats the checks, finds the port in a fresh
// listing, opens it, writes the ticket within the window.
PrintOutcome serial_print_worker(const SerialLineSettings& settings, const TicketBytes& ticket,
                                 DeviceDeadline deadline);

// The `print_thermal_serial` command.
CommandResult print_thermal_serial(TaskContext& context, std::string serial_port, std::uint32_t baud_rate,
                                   TicketBytes data, std::optional<std::uint8_t> data_bits,
                                   std::optional<std::uint8_t> stop_bits, std::optional<SerialParity> parity,
                                   std::optional<SerialFlowControl> flow_control);

// The `list_serial_ports` command.
CommandResult list_serial_ports(TaskContext& context);

}  // namespace orvix
