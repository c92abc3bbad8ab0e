/*
 * Lists the tty devices udev knows and reduces them to the serial ports the page may show. Each
 * device is first classified through its parents in the device tree. `enumerate_serial_ports` then
 * applies the name rule, sorts and removes repeats, and the worker turns the result into JSON.
 * With test hooks, a mutex-guarded list can stand in for udev; it passes through the same
 * filtering, since the replacement happens before it.
 */
#include "serial_printers/serial_ports.hpp"

#include <libudev.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "lib/ascii.hpp"
#include "lib/unicode_space.hpp"
#include "lib/utf8.hpp"
#include "platform/udev_ptr.hpp"

namespace orvix {
namespace {

constexpr std::string_view kTtyPrefix = "tty";
constexpr std::string_view kBluetoothPrefix = "rfcomm";
constexpr std::size_t kMaxKindLetters = 16;
constexpr std::size_t kMaxPortDigits = 4;
// The legacy UART driver registers placeholder ports under this platform
// device whether or not hardware answers behind them.
constexpr std::string_view kPlaceholderParent = "serial8250";

// A number 0..9999 without leading zeros.
bool is_port_number(std::string_view digits) {
    // "0" and "9999" pass; "07" fails on its leading zero and "10000" on its five digits. The
    // empty check comes first because `all_of` accepts an empty range.
    return !digits.empty() && digits.size() <= kMaxPortDigits && std::ranges::all_of(digits, is_ascii_digit) &&
           (digits.size() == 1 || digits[0] != '0');
}

bool follows_name_rule(std::string_view name) {
    if (name.starts_with(kBluetoothPrefix)) return is_port_number(name.substr(kBluetoothPrefix.size()));
    if (!name.starts_with(kTtyPrefix)) return false;
    name.remove_prefix(kTtyPrefix.size());
    // Counts the letters between "tty" and the number. "ttyUSB0" gives 3 and leaves "0"; "tty1"
    // gives 0 and is refused; "ttyS4a" leaves "4a", which is no number.
    const auto letters = static_cast<std::size_t>(std::ranges::find_if_not(name, is_ascii_letter) - name.begin());
    return letters >= 1 && letters <= kMaxKindLetters && is_port_number(name.substr(letters));
}

// A text worth showing, or nothing.
std::optional<std::string> device_text(const char* value) {
    if (value == nullptr) return std::nullopt;
    const std::string_view text(value);
    // Trimming only decides whether anything visible is there; the text is returned with its outer
    // spaces intact.
    if (!is_valid_utf8(text) || trim_unicode_space(text).empty()) return std::nullopt;
    return std::string(text);
}

// Building a `string_view` from a null pointer is undefined, so null becomes an empty view here.
std::string_view text_or_empty(const char* value) { return value == nullptr ? std::string_view{} : value; }

// One tty device as a port, or nothing when it is no serial port: virtual
// terminals and pseudo-terminals have no parent device, except the
// Bluetooth links, which are virtual too.
std::optional<ListedSerialPort> read_port(udev_device* device) {
    const char* node = udev_device_get_devnode(device);
    // The view points into memory owned by `device`. The port stores its own copies, so it can
    // outlive the device.
    const std::string_view name = text_or_empty(udev_device_get_sysname(device));
    if (node == nullptr || name.empty()) return std::nullopt;
    ListedSerialPort port;
    port.info.port_name = name;
    port.device_node = node;
    // Must come before the parent check, which would drop a Bluetooth link that has no parent.
    if (name.starts_with(kBluetoothPrefix)) {
        port.info.kind = SerialPortKind::bluetooth;
        return port;
    }
    // The parent belongs to `device` and carries no reference of its own, so it must not be
    // released here.
    udev_device* parent = udev_device_get_parent(device);
    if (parent == nullptr || text_or_empty(udev_device_get_sysname(parent)) == kPlaceholderParent) {
        return std::nullopt;
    }
    // USB is tested before PCI because a USB host controller is often a PCI device itself, so a
    // USB adapter can have ancestors of both kinds. A port with neither stays listed as unknown.
    if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
        port.info.kind = SerialPortKind::usb;
        port.info.manufacturer = device_text(udev_device_get_sysattr_value(usb, "manufacturer"));
        port.info.product = device_text(udev_device_get_sysattr_value(usb, "product"));
    } else if (udev_device_get_parent_with_subsystem_devtype(device, "pci", nullptr) != nullptr) {
        port.info.kind = SerialPortKind::pci;
    }
    return port;
}

std::expected<std::vector<ListedSerialPort>, std::string> udev_serial_ports() {
    const auto failed = std::unexpected(std::string(kSerialListingFailedText));
    UdevPtr<udev> context(udev_new());
    if (!context) return failed;
    UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration || udev_enumerate_add_match_subsystem(enumeration.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumeration.get()) < 0) {
        return failed;
    }
    std::vector<ListedSerialPort> ports;
    udev_list_entry* entry = nullptr;
    // The entries belong to the enumeration, which has to stay alive for the whole loop.
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
        // A device unplugged since the scan is simply not listed.
        UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device) continue;
        if (auto port = read_port(device.get())) ports.push_back(std::move(*port));
    }
    return ports;
}

#ifdef QUOLVANE_TEST_HOOKS
std::mutex test_source_mutex;
std::optional<std::vector<ListedSerialPort>> test_source;
#endif

std::expected<std::vector<ListedSerialPort>, std::string> reported_serial_ports() {
#ifdef QUOLVANE_TEST_HOOKS
    {
        std::scoped_lock lock(test_source_mutex);
        if (test_source) return *test_source;
    }
#endif
    return udev_serial_ports();
}

std::string_view kind_text(SerialPortKind kind) {
    switch (kind) {
        case SerialPortKind::usb:
            return "usb";
        case SerialPortKind::pci:
            return "pci";
        case SerialPortKind::bluetooth:
            return "bluetooth";
        case SerialPortKind::unknown:
            break;
    }
    return "unknown";
}

}  // namespace

std::expected<std::string, std::string> normalize_com_port_name(std::string_view name) {
    name = trim_unicode_space(name);
    // The rule sees the trimmed name, so " ttyUSB0 " is accepted and returned as "ttyUSB0", while
    // "/dev/ttyUSB0" fails on its prefix.
    if (!follows_name_rule(name)) return std::unexpected(std::string(kSerialPortNameText));
    return std::string(name);
}

std::expected<std::vector<ListedSerialPort>, std::string> enumerate_serial_ports() {
    auto reported = reported_serial_ports();
    if (!reported) return std::unexpected(reported.error());
    // The limit counts what was reported, before names are filtered or repeats removed: 1025
    // entries fail the listing even if few would remain.
    if (reported->size() > kMaxSerialPorts) return std::unexpected(std::string(kTooManySerialPortsText));
    std::vector<ListedSerialPort> ports;
    for (auto& port : *reported) {
        auto name = normalize_com_port_name(port.info.port_name);
        // A name outside the rule drops that port only; the listing goes on.
        if (!name) continue;
        port.info.port_name = std::move(*name);
        // `read_port` fills these texts for USB alone, but a replaced source may carry them on
        // other kinds.
        if (port.info.kind != SerialPortKind::usb) {
            port.info.manufacturer.reset();
            port.info.product.reset();
        }
        ports.push_back(std::move(port));
    }
    // Sorting puts equal names side by side, which `unique` needs, and stability keeps the first
    // reported of them. The order is by bytes, so "ttyUSB10" comes before "ttyUSB2".
    std::ranges::stable_sort(ports, {},
                             [](const ListedSerialPort& port) -> const std::string& { return port.info.port_name; });
    const auto repeated = std::ranges::unique(
        ports, {}, [](const ListedSerialPort& port) -> const std::string& { return port.info.port_name; });
    ports.erase(repeated.begin(), repeated.end());
    return ports;
}

Json serial_port_json(const SerialPortInfo& port) {
    Json json{{"portName", port.port_name}, {"kind", kind_text(port.kind)}};
    // An absent text leaves its key out instead of writing null.
    if (port.manufacturer) json["manufacturer"] = *port.manufacturer;
    if (port.product) json["product"] = *port.product;
    return json;
}

std::expected<Json, std::string> serial_ports_worker() {
    const auto ports = enumerate_serial_ports();
    if (!ports) return std::unexpected(ports.error());
    // Starting from an explicit array makes an empty listing come out as [] and not null.
    Json list = Json::array();
    // Only `info` is passed on, so the device node stays out of the JSON.
    for (const auto& port : *ports) list.push_back(serial_port_json(port.info));
    return list;
}

#ifdef QUOLVANE_TEST_HOOKS
void set_serial_port_source_for_testing(std::optional<std::vector<ListedSerialPort>> ports) {
    std::scoped_lock lock(test_source_mutex);
    test_source = std::move(ports);
}
#endif

}  // namespace orvix
