#pragma once

// The device instance id that names a USB printer to the page, in the form
// USB\VID_xxxx&PID_xxxx\serial or USB\VID_xxxx&PID_xxxx&MI_xx\serial. A
// serial segment holding '&' is one made up for a device without a usable
// serial number.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvix {

inline constexpr std::string_view kSelectUsbPrinterText = "Selecciona una impresora USB detectada por Windows";

struct UsbInstanceId {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> serial;
};

std::expected<UsbInstanceId, std::string> parse_usb_instance_id(std::string_view id);

// Where the printer sits: what the id is built from.
struct UsbPrinterLocation {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::uint8_t> interface_number;  // only on a device with several interfaces
    std::string_view serial;                       // as the device reports it; may be empty
    std::string_view port_path;                    // the USB port chain, such as 1-1.4
};

// The serial itself when the id can carry it, else a segment made up from
// the port so the same socket keeps the same id.
std::string build_usb_instance_id(const UsbPrinterLocation& location);

}  // namespace orvix
