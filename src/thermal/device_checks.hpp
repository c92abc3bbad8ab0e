#pragma once

// The argument rules the device commands apply before any device work: the
// ticket rule shared by the four prints and the serial line settings. The
// rules of one transport's target (address, instance id, port or queue name)
// live with that transport.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/args.hpp"

namespace orvix {

// A finished ESC/POS ticket as the page sends it.
using TicketBytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kMinTicketBytes = 2;
inline constexpr std::size_t kMaxTicketBytes = 64 * 1024;
inline constexpr std::string_view kInvalidTicketText = "El comprobante térmico no es válido o supera 64 KiB";

// 2 to 64 KiB beginning with ESC @, so every ticket resets the printer first.
std::expected<void, std::string> check_ticket(const TicketBytes& ticket);

enum class SerialParity : std::uint8_t { none = 0, even = 1, odd = 2 };
enum class SerialFlowControl : std::uint8_t { none = 0, hardware = 1, software = 2 };

inline constexpr std::uint32_t kSerialBaudRates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400};
inline constexpr std::uint8_t kDefaultDataBits = 8;
inline constexpr std::uint8_t kDefaultStopBits = 1;

inline constexpr std::string_view kSerialBaudText = "Selecciona una velocidad serial admitida por la impresora";
inline constexpr std::string_view kSerialBitsText = "Selecciona 7 u 8 bits de datos y 1 o 2 bits de parada";
inline constexpr std::string_view kSevenBitTicketText =
    "El ticket contiene bytes de 8 bits. Para 7 bits selecciona ASCII y revisa el perfil; desactiva el envío del "
    "área sólo si tu impresora lo permite, o utiliza 8 bits o su controlador";

// The serial options exactly as the page sent them (absent or null when not
// chosen).
struct SerialOptions {
    std::uint32_t baud_rate = 0;
    std::optional<std::uint8_t> data_bits;
    std::optional<std::uint8_t> stop_bits;
    std::optional<SerialParity> parity;
    std::optional<SerialFlowControl> flow_control;
};

// What a serial print worker is given.
struct SerialLineSettings {
    std::string port_name;
    std::uint32_t baud_rate;
    std::uint8_t data_bits;
    std::uint8_t stop_bits;
    SerialParity parity;
    SerialFlowControl flow_control;
};

// The checks after the port-name rule, in order: baud list, bit counts,
// ticket rule, 7-bit rule. `port_name` is the already normalised name.
std::expected<SerialLineSettings, std::string> check_serial_print(std::string port_name, const SerialOptions& options,
                                                                  const TicketBytes& ticket);

}  // namespace orvix

namespace framework {

// An enumerated option is its name as text, or an object whose only key is
// the name, with null as its value.
template <>
struct ArgValue<orvix::SerialParity> {
    static std::expected<orvix::SerialParity, std::string> read(const Json& value);
};

template <>
struct ArgValue<orvix::SerialFlowControl> {
    static std::expected<orvix::SerialFlowControl, std::string> read(const Json& value);
};

}  // namespace framework
