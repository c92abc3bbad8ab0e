/*
 * Turns a USB printer's location into an instance id and reads such an id back, refusing with one
 * fixed text whatever breaks the form. Both directions share the 200-byte serial limit and the
 * rule that '&' marks a made-up serial, so they have to change together: the caller that lists
 * printers parses each id it has built.
 */
#include "usb_printers/usb_instance_id.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "lib/ascii.hpp"

namespace orvix {
namespace {

constexpr std::size_t kMaxIdBytes = 512;
constexpr std::size_t kMaxSerialSegment = 200;
constexpr char kMadeUpSerialPrefix[] = "0&";

// Empty pieces are kept, so a trailing separator yields an empty last part that the caller can
// refuse.
std::vector<std::string_view> split_id(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// `prefix` in any letter case followed by exactly `digits` hexadecimal digits.
std::optional<std::uint16_t> prefixed_hex(std::string_view part, std::string_view prefix, std::size_t digits) {
    // The exact length is checked first; with at most four digits the value cannot overflow 16
    // bits.
    if (part.size() != prefix.size() + digits || !starts_with_ascii_nocase(part, prefix)) {
        return std::nullopt;
    }
    std::uint16_t value = 0;
    for (char c : part.substr(prefix.size())) {
        if (!is_ascii_hex_digit(c)) return std::nullopt;
        const char upper = to_ascii_upper(c);
        // "04B8" runs through 0, 4, 75 and 1208, which is 0x04B8.
        value = static_cast<std::uint16_t>(value * 16 + (upper <= '9' ? upper - '0' : upper - 'A' + 10));
    }
    return value;
}

bool is_serial_segment_char(char c) { return is_ascii_alnum(c) || c == '&' || c == '_' || c == '-'; }

std::string hex(unsigned value, int digits) {
    char text[8];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

}  // namespace

std::expected<UsbInstanceId, std::string> parse_usb_instance_id(std::string_view id) {
    const auto refuse = [] { return std::unexpected(std::string(kSelectUsbPrinterText)); };
    if (id.size() > kMaxIdBytes ||
        std::ranges::any_of(id, [](char c) { return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F; })) {
        return refuse();
    }
    const auto parts = split_id(id, '\\');
    if (parts.size() != 3 || !equals_ascii_nocase(parts[0], "USB")) return refuse();
    const auto serial = parts[2];
    if (serial.empty() || serial.size() > kMaxSerialSegment || !std::ranges::all_of(serial, is_serial_segment_char)) {
        return refuse();
    }
    const auto ids = split_id(parts[1], '&');
    if (ids.size() != 2 && ids.size() != 3) return refuse();
    const auto vendor = prefixed_hex(ids[0], "VID_", 4);
    const auto product = prefixed_hex(ids[1], "PID_", 4);
    if (!vendor || !product || (ids.size() == 3 && !prefixed_hex(ids[2], "MI_", 2))) return refuse();

    UsbInstanceId parsed{*vendor, *product, std::nullopt};
    // A made-up segment is valid but is not reported as a serial.
    if (serial.find('&') == std::string_view::npos) parsed.serial = std::string(serial);
    return parsed;
}

std::string build_usb_instance_id(const UsbPrinterLocation& location) {
    std::string id = "USB\\VID_" + hex(location.vendor_id, 4) + "&PID_" + hex(location.product_id, 4);
    if (location.interface_number) id += "&MI_" + hex(*location.interface_number, 2);
    id += '\\';
    const auto& serial = location.serial;
    const bool usable = !serial.empty() && serial.size() <= kMaxSerialSegment &&
                        std::ranges::all_of(serial, [](char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; });
    if (usable) return id + std::string(serial);

    std::string made_up = kMadeUpSerialPrefix;
    // The prefix takes 2 of the 200 bytes, leaving 198 for the port: 1-3.2 becomes 0&1-3_2.
    for (char c : location.port_path.substr(0, kMaxSerialSegment - made_up.size())) {
        made_up += is_ascii_alnum(c) || c == '-' ? c : '_';
    }
    return id + made_up;
}

}  // namespace orvix
