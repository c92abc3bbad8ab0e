/*
 * Decides whether a print request may go on, without touching a device, and answers either a value
 * or the text of the first broken rule. The ArgValue readers turn JSON names into enum values
 * through the tables here; check_serial_print then fills in defaults, applies check_ticket among
 * its own rules and hands back complete line settings.
 */
#include "thermal/device_checks.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace orvix {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kAt = 0x40;
constexpr std::uint8_t kFirstEightBitByte = 0x80;

template <typename Enum, std::size_t N>
std::expected<Enum, std::string> read_enumerated(const framework::Json& value,
                                                 const std::array<std::pair<std::string_view, Enum>, N>& names) {
    // The list of names is built once for both failures below, in table order, as in: expected one
    // of "none", "even", "odd".
    std::string expected = "expected one of ";
    for (std::size_t i = 0; i < N; ++i) {
        expected += (i == 0 ? "\"" : ", \"") + std::string(names[i].first) + "\"";
    }
    std::string key;
    if (value.is_string()) {
        key = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        // {"odd":null} yields the key odd. {"odd":1} or an object with two keys has no usable
        // name, so its error carries no found part.
        key = value.begin().key();
    } else {
        return std::unexpected(expected);
    }
    for (const auto& [name, option] : names) {
        if (key == name) return option;
    }
    return std::unexpected(expected + ", found \"" + key + "\"");
}

constexpr std::array<std::pair<std::string_view, SerialParity>, 3> kParityNames{{
    {"none", SerialParity::none},
    {"even", SerialParity::even},
    {"odd", SerialParity::odd},
}};

constexpr std::array<std::pair<std::string_view, SerialFlowControl>, 3> kFlowControlNames{{
    {"none", SerialFlowControl::none},
    {"hardware", SerialFlowControl::hardware},
    {"software", SerialFlowControl::software},
}};

}  // namespace

std::expected<void, std::string> check_ticket(const TicketBytes& ticket) {
    // The size is tested before the first two bytes are read, so an empty ticket is refused
    // without indexing into it. Exactly 65536 bytes still pass.
    if (ticket.size() < kMinTicketBytes || ticket.size() > kMaxTicketBytes || ticket[0] != kEsc || ticket[1] != kAt) {
        return std::unexpected(std::string(kInvalidTicketText));
    }
    return {};
}

std::expected<SerialLineSettings, std::string> check_serial_print(std::string port_name, const SerialOptions& options,
                                                                  const TicketBytes& ticket) {
    if (std::ranges::find(kSerialBaudRates, options.baud_rate) == std::end(kSerialBaudRates)) {
        return std::unexpected(std::string(kSerialBaudText));
    }
    // Defaults replace only an absent choice; an explicit 0 stays 0 and fails the test below.
    const auto data_bits = options.data_bits.value_or(kDefaultDataBits);
    const auto stop_bits = options.stop_bits.value_or(kDefaultStopBits);
    if ((data_bits != 7 && data_bits != 8) || (stop_bits != 1 && stop_bits != 2)) {
        return std::unexpected(std::string(kSerialBitsText));
    }
    if (auto valid = check_ticket(ticket); !valid) return std::unexpected(valid.error());
    // Seven data bits carry values up to 0x7F, so a byte such as 0xE9 would not arrive whole. This
    // runs after the ticket rule, so a malformed ticket gets that error instead.
    if (data_bits == 7 && std::ranges::any_of(ticket, [](std::uint8_t byte) { return byte >= kFirstEightBitByte; })) {
        return std::unexpected(std::string(kSevenBitTicketText));
    }
    return SerialLineSettings{std::move(port_name),
                              options.baud_rate,
                              data_bits,
                              stop_bits,
                              options.parity.value_or(SerialParity::none),
                              options.flow_control.value_or(SerialFlowControl::none)};
}

}  // namespace orvix

namespace framework {

std::expected<orvix::SerialParity, std::string> ArgValue<orvix::SerialParity>::read(const Json& value) {
    return orvix::read_enumerated(value, orvix::kParityNames);
}

std::expected<orvix::SerialFlowControl, std::string> ArgValue<orvix::SerialFlowControl>::read(const Json& value) {
    return orvix::read_enumerated(value, orvix::kFlowControlNames);
}

}  // namespace framework
