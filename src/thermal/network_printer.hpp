#pragma once

// Raw TCP printing: the ticket goes to the printer's raw port over one
// connection; success means every byte was accepted within the limits.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "lib/command.hpp"
#include "thermal/device_checks.hpp"
#include "thermal/device_frame.hpp"

namespace orvix {

inline constexpr std::string_view kNotAnIpText = "Indica la dirección IP de la impresora, sin http:// ni rutas";
inline constexpr std::string_view kInvalidPortText = "El puerto de impresión no es válido";
inline constexpr std::string_view kNotIndividualText = "Usa la dirección individual de la impresora";
inline constexpr std::string_view kConnectFailedText =
    "No se pudo conectar con la impresora. Revisa su IP, puerto y conexión de red";
inline constexpr std::string_view kSendInterruptedText =
    "El envío se interrumpió y puede ser parcial. Revisa el papel antes de volver a imprimir; no se reintentó "
    "automáticamente";

inline constexpr std::chrono::milliseconds kConnectLimit{5000};
inline constexpr std::chrono::milliseconds kSendLimit{5000};
// The wait for a printer to close its side ends this long before the
// deadline: the frame stops waiting barely after the deadline, and a printer
// that never closes must still have its answer reach the page.
inline constexpr std::chrono::milliseconds kCloseAnswerMargin{250};

// A literal IPv4 or IPv6 address and its port; host names are never resolved.
struct TcpTarget {
    sockaddr_storage address{};
    socklen_t length = 0;
};

// The target rule: a literal, individual IP address, a port other than 0,
// then the ticket rule.
std::expected<TcpTarget, std::string> validate_tcp_target(std::string_view host, std::uint16_t port,
                                                          const TicketBytes& ticket);

// "192.168.1.50:9100" or "[fe80::1]:9100".
std::string tcp_endpoint_text(const TcpTarget& target);

// The device thread's work: connect, send the whole ticket by the send
// limit, close gracefully by the deadline.
PrintOutcome tcp_print_worker(std::string_view host, std::uint16_t port, const TicketBytes& ticket,
                              DeviceDeadline deadline);

// The `print_thermal_tcp` command.
CommandResult print_thermal_tcp(TaskContext& context, std::string host, std::uint16_t port, TicketBytes data);

}  // namespace orvix
