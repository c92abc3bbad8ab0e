#include "thermal/device_checks.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace orvix {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kAt = 0x40;
constexpr std::uint8_t kFirstEightBitByte = 0x80;

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the well-formed UTF-8 sequence `bytes`; 0xFFFFFFFF when it is not.
char32_t decode(std::string_view bytes) {
    constexpr char32_t kInvalid = 0xFFFFFFFF;
    if (bytes.empty()) return kInvalid;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || length != bytes.size()) return kInvalid;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (!is_continuation(byte)) return kInvalid;
        c = (c << 6) | (byte & 0x3F);
    }
    return c;
}

std::size_t first_sequence_length(std::string_view text) {
    std::size_t length = 1;
    while (length < text.size() && length < 4 && is_continuation(static_cast<unsigned char>(text[length]))) ++length;
    return length;
}

std::size_t last_sequence_length(std::string_view text) {
    std::size_t length = 1;
    while (length < text.size() && length < 4 && is_continuation(static_cast<unsigned char>(text[text.size() - length])))
        ++length;
    return length;
}

template <typename Enum, std::size_t N>
std::expected<Enum, std::string> read_enumerated(const framework::Json& value,
                                                 const std::array<std::pair<std::string_view, Enum>, N>& names) {
    std::string expected = "expected one of ";
    for (std::size_t i = 0; i < N; ++i) {
        expected += (i == 0 ? "\"" : ", \"") + std::string(names[i].first) + "\"";
    }
    std::string key;
    if (value.is_string()) {
        key = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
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
    if (ticket.size() < kMinTicketBytes || ticket.size() > kMaxTicketBytes || ticket[0] != kEsc || ticket[1] != kAt) {
        return std::unexpected(std::string(kInvalidTicketText));
    }
    return {};
}

std::string_view trim_unicode_space(std::string_view text) {
    while (!text.empty()) {
        const auto length = first_sequence_length(text);
        if (!is_unicode_space(decode(text.substr(0, length)))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        const auto length = last_sequence_length(text);
        if (!is_unicode_space(decode(text.substr(text.size() - length)))) break;
        text.remove_suffix(length);
    }
    return text;
}

std::expected<SerialLineSettings, std::string> check_serial_print(std::string port_name, const SerialOptions& options,
                                                                  const TicketBytes& ticket) {
    if (std::ranges::find(kSerialBaudRates, options.baud_rate) == std::end(kSerialBaudRates)) {
        return std::unexpected(std::string(kSerialBaudText));
    }
    const auto data_bits = options.data_bits.value_or(kDefaultDataBits);
    const auto stop_bits = options.stop_bits.value_or(kDefaultStopBits);
    if ((data_bits != 7 && data_bits != 8) || (stop_bits != 1 && stop_bits != 2)) {
        return std::unexpected(std::string(kSerialBitsText));
    }
    if (auto valid = check_ticket(ticket); !valid) return std::unexpected(valid.error());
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
