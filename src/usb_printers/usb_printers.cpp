/*
 * Lists USB printers through udev and prints tickets by writing to their usblp device nodes. A
 * print lists the devices afresh, finds the one whose id matches, opens its node exclusively and
 * writes until the driver has taken everything or the time is up. Error texts separate failures
 * before the first write from those after it: once writing has begun, a failure is reported as
 * partial or uncertain and nothing is retried, since paper may already be printed. The command
 * functions at the end run this work through run_device_command and turn the results into JSON.
 */
#include "usb_printers/usb_printers.hpp"

#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>

#include "lib/ascii.hpp"
#include "lib/unicode_space.hpp"
#include "lib/utf8.hpp"
#include "platform/udev_ptr.hpp"
#include "platform/unique_fd.hpp"
#include "thermal/device_deadline.hpp"
#include "usb_printers/usb_instance_id.hpp"

namespace orvix {
namespace {

constexpr std::string_view kPrinterSubsystem = "usbmisc";
constexpr std::string_view kPrinterNodePrefix = "lp";
constexpr std::size_t kMaxNameChars = 1023;
// The description the hardware database gives a device without a product text.
constexpr const char* kDatabaseModelProperty = "ID_MODEL_FROM_DATABASE";

std::string windows_error_text(std::string_view verb, int code) {
    return "Windows no pudo " + std::string(verb) + " la impresora USB (código " + std::to_string(code) + ")";
}

// Used once writing has begun, even if no byte was accepted, because the caller can no longer be
// sure what reached the printer.
std::string partial_send_text(std::string_view detail) {
    return "Envío USB parcial o incierto (" + std::string(detail) +
           "). Revisa el papel antes de repetir; no se reintentó ni se cambió de conexión automáticamente";
}

std::optional<unsigned> parse_hex(const char* text) {
    if (text == nullptr) return std::nullopt;
    const std::string_view digits(text);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // The whole text has to be a number: "0416" gives 0x0416, while an empty text, trailing
    // characters or a value too large for unsigned gives nothing.
    if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return value;
}

// A name counts only when it has something to show; it is used as given.
std::optional<std::string> present_name(const char* value) {
    if (value == nullptr) return std::nullopt;
    const std::string_view text(value);
    // Trimming serves only to spot names made of spaces. UTF-8 is checked first so that the count
    // works on valid text.
    if (!is_valid_utf8(text) || code_point_count(text) > kMaxNameChars || trim_unicode_space(text).empty()) {
        return std::nullopt;
    }
    return std::string(text);
}

std::string hex4(unsigned value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(4, '0');
    // Fills from the right, four bits at a time, so small values keep their leading zeros: 0x4B8
    // becomes "04B8".
    for (int i = 3; i >= 0; --i, value >>= 4) text[i] = kDigits[value & 0xF];
    return text;
}

// The printer behind one usblp node; nothing when the node is no USB
// printer interface the id can name.
std::optional<UsbPrinterDevice> read_printer(udev_device* node) {
    const char* path = udev_device_get_devnode(node);
    // Parents returned by udev belong to `node` and must not be released here; they are valid only
    // as long as it is.
    udev_device* interface = udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_interface");
    udev_device* device = udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device");
    if (path == nullptr || interface == nullptr || device == nullptr) return std::nullopt;

    const auto vendor = parse_hex(udev_device_get_sysattr_value(device, "idVendor"));
    const auto product = parse_hex(udev_device_get_sysattr_value(device, "idProduct"));
    const auto interface_number = parse_hex(udev_device_get_sysattr_value(interface, "bInterfaceNumber"));
    // The ranges are checked before the casts below, which would otherwise cut a larger value down
    // to a different, valid-looking id.
    if (!vendor || !product || !interface_number || *vendor > 0xFFFF || *product > 0xFFFF || *interface_number > 0xFF) {
        return std::nullopt;
    }
    const char* interfaces = udev_device_get_sysattr_value(device, "bNumInterfaces");
    // A missing count is treated as a single interface. Only a composite device gets the MI_ part
    // in its id.
    const bool composite = interfaces != nullptr && std::atoi(interfaces) > 1;
    const char* serial = udev_device_get_sysattr_value(device, "serial");

    // A device without a serial passes an empty one, and the id is then built from the port name,
    // such as 1-1.4.
    UsbPrinterLocation location{static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*product),
                                std::nullopt, serial == nullptr ? "" : serial, udev_device_get_sysname(device)};
    if (composite) location.interface_number = static_cast<std::uint8_t>(*interface_number);
    const auto id = build_usb_instance_id(location);
    // Parsing the new id back guarantees that a listed printer has an id the print command
    // accepts. It also decides whether the serial is a real one to report or a made-up segment.
    auto parsed = parse_usb_instance_id(id);
    if (!parsed) return std::nullopt;

    // The device's own product text comes first, then the hardware database, then a name made from
    // the ids, such as "Impresora USB 0416:5011". A printer is thus never listed without a name.
    auto name = present_name(udev_device_get_sysattr_value(device, "product"));
    if (!name) name = present_name(udev_device_get_property_value(device, kDatabaseModelProperty));
    if (!name) name = "Impresora USB " + hex4(parsed->vendor_id) + ":" + hex4(parsed->product_id);
    return UsbPrinterDevice{{id, *name, parsed->vendor_id, parsed->product_id, std::move(parsed->serial)}, path};
}

// Opened for writing only when the node is a character device reached
// without a link, and locked against every other writer.
std::expected<UniqueFd, std::string> open_exclusively(const std::string& path) {
    const auto fail = [](int code) { return std::unexpected(windows_error_text("abrir exclusivamente", code)); };
    struct stat named {};
    // lstat() looks at the path itself, so a symbolic link fails the character device test instead
    // of being followed.
    if (lstat(path.c_str(), &named) != 0) return fail(errno);
    if (!S_ISCHR(named.st_mode)) return fail(ENODEV);
    // O_NONBLOCK lets a write to a full device return at once, which is what allows the send to
    // keep its time limit. O_NOFOLLOW repeats the link rule at the moment of opening.
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return fail(errno);
    struct stat opened {};
    if (fstat(fd.get(), &opened) != 0) return fail(errno);
    // The node could have been replaced between lstat() and open(). The same device and inode
    // numbers show that the file opened is the one that was examined.
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) return fail(ENODEV);
    // Fails at once instead of waiting when another descriptor holds the lock. The lock lasts as
    // long as this open file, so the caller keeps the descriptor until the ticket is done.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return fail(errno);
    return fd;
}

// Waits until the device can take more, never past `limit`. For the printer
// driver that also means its last transfer has completed.
std::expected<short, std::string> wait_until_writable(int fd, DeviceDeadline limit) {
    for (;;) {
        // Computed again on each pass, so a signal that interrupts poll() does not extend the
        // wait.
        const auto left = time_left(limit);
        if (left == 0ms) return std::unexpected(partial_send_text(kUsbTimedOutDetail));
        pollfd watch{fd, POLLOUT, 0};
        const int ready = poll(&watch, 1, static_cast<int>(left.count()));
        // poll() also reports errors and hang-ups that were not asked for, so a returned value
        // does not yet mean success. The caller has to look at the flags.
        if (ready > 0) return watch.revents;
        if (ready == 0) return std::unexpected(partial_send_text(kUsbTimedOutDetail));
        if (errno != EINTR) return std::unexpected(partial_send_text("Windows " + std::to_string(errno)));
    }
}

}  // namespace

Json usb_printer_json(const UsbPrinter& printer) {
    Json json{{"id", printer.id}, {"name", printer.name}, {"vendorId", printer.vendor_id}, {"productId", printer.product_id}};
    // The key is left out when the device has no real serial; it is not sent as null.
    if (printer.serial) json["serial"] = *printer.serial;
    return json;
}

std::expected<std::vector<UsbPrinterDevice>, std::string> enumerate_usb_printers() {
    const auto enumerate_failed = [](int code) { return std::unexpected(windows_error_text("enumerar", code)); };
    UdevPtr<udev> context(udev_new());
    if (!context) return enumerate_failed(errno);
    UdevPtr<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration) return enumerate_failed(errno);
    // udev returns negative errno values here, so the sign is turned for the error text.
    if (const int failed = udev_enumerate_add_match_subsystem(enumeration.get(), kPrinterSubsystem.data()); failed < 0) {
        return enumerate_failed(-failed);
    }
    if (const int failed = udev_enumerate_scan_devices(enumeration.get()); failed < 0) return enumerate_failed(-failed);

    std::vector<UsbPrinterDevice> printers;
    std::size_t handled = 0;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
        const std::string_view syspath = udev_list_entry_get_name(entry);
        // Keeps the entries whose last path part starts with "lp", so .../usbmisc/lp0 passes and
        // other usbmisc devices are ignored.
        if (!syspath.substr(syspath.rfind('/') + 1).starts_with(kPrinterNodePrefix)) continue;
        // A node that vanished since the scan is skipped like one the id cannot name.
        UdevPtr<udev_device> node(udev_device_new_from_syspath(context.get(), std::string(syspath).c_str()));
        if (node) {
            if (auto printer = read_printer(node.get())) printers.push_back(std::move(*printer));
        }
        // Counts each lp entry, including those that could not be read. Reaching the limit fails
        // the whole listing instead of returning a shortened one.
        if (++handled == kMaxUsbInterfaces) return std::unexpected(std::string(kUsbTooManyText));
    }
    return printers;
}

std::expected<std::vector<UsbPrinter>, std::string> usb_printers_worker() {
    auto devices = enumerate_usb_printers();
    if (!devices) return std::unexpected(devices.error());
    std::vector<UsbPrinter> printers;
    printers.reserve(devices->size());
    for (auto& device : *devices) printers.push_back(std::move(device.printer));
    std::ranges::stable_sort(printers, [](const UsbPrinter& a, const UsbPrinter& b) {
        // The id breaks ties, so printers with the same name keep one order whatever order udev
        // found them in.
        return std::tie(a.name, a.id) < std::tie(b.name, b.id);
    });
    return printers;
}

PrintOutcome usb_print_worker(std::string_view device_id, const TicketBytes& ticket, DeviceDeadline deadline) {
    // Checked before the listing, so a bad ticket costs no device access.
    if (auto valid = check_ticket(ticket); !valid) return std::unexpected(valid.error());
    const auto devices = enumerate_usb_printers();
    if (!devices) return std::unexpected(devices.error());
    if (auto parsed = parse_usb_instance_id(device_id); !parsed) return std::unexpected(parsed.error());

    const UsbPrinterDevice* match = nullptr;
    for (const auto& device : *devices) {
        // Letter case is ignored, as it is when an id is parsed.
        if (!equals_ascii_nocase(device.printer.id, device_id)) continue;
        // Two devices with one id cannot be told apart, so the print is refused rather than sent
        // to whichever was found first.
        if (match != nullptr) return std::unexpected(std::string(kUsbDuplicateText));
        match = &device;
    }
    if (match == nullptr) return std::unexpected(std::string(kUsbPrinterGoneText));
    // Listing takes time from the same deadline. Nothing has been sent yet, so this text differs
    // from the one for a partial send.
    if (time_left(deadline) == 0ms) return std::unexpected(std::string(kUsbLateListingText));

    // Stays open until this function returns, after write_usb_ticket() has waited for the last
    // transfer.
    const auto fd = open_exclusively(match->device_path);
    if (!fd) return std::unexpected(fd.error());
    const auto written = write_usb_ticket(fd->get(), ticket, deadline);
    if (!written) return std::unexpected(written.error());
    return PrintResult{*written, "USB:" + match->printer.id};
}

std::expected<std::uint64_t, std::string> write_usb_ticket(int fd, const TicketBytes& ticket, DeviceDeadline deadline) {
    if (time_left(deadline) == 0ms) return std::unexpected(std::string(kUsbLateOpenText));
    // The earlier of the two limits counts, and it is fixed once: progress in the loop does not
    // extend it.
    const auto limit = std::min(deadline, DeviceClock::now() + kUsbWriteWaitLimit);
    std::size_t written = 0;
    while (written < ticket.size()) {
        const auto accepted = write(fd, ticket.data() + written, ticket.size() - written);
        if (accepted > 0) {
            // A write may take only part of the data. If 600 of 1000 bytes are accepted, the next
            // one starts at offset 600 with 400 left.
            written += static_cast<std::size_t>(accepted);
            continue;
        }
        if (accepted == 0) {
            return std::unexpected(
                partial_send_text(std::to_string(written) + " de " + std::to_string(ticket.size()) + " bytes"));
        }
        // A signal arrived before any byte of this call was taken, so the same range can be
        // written again without printing it twice.
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(partial_send_text("Windows " + std::to_string(errno)));
        // The printer has not taken the last bytes yet: wait for room, never past the limit.
        if (auto room = wait_until_writable(fd, limit); !room) return std::unexpected(room.error());
    }
    // The driver accepts the last chunk before the printer has it, and
    // closing the device drops a transfer still in flight.
    const auto taken = wait_until_writable(fd, limit);
    if (!taken) return std::unexpected(taken.error());
    // A failed device can also wake poll(), which sets no errno for it, so EIO is given as the
    // code.
    if ((*taken & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return std::unexpected(partial_send_text("Windows " + std::to_string(EIO)));
    }
    return written;
}

CommandResult list_usb_printers(TaskContext& context) {
    return run_device_command(context, kListUsbPrinters, []() -> CommandResult {
        const auto printers = usb_printers_worker();
        if (!printers) return std::unexpected(printers.error());
        Json list = Json::array();
        // With no printers found the reply is an empty array, not an error.
        for (const auto& printer : *printers) list.push_back(usb_printer_json(printer));
        return list;
    });
}

CommandResult print_thermal_usb(TaskContext& context, std::string device_id, TicketBytes data) {
    // Both checks run before the device command is started, so bad input is answered without using
    // the device. The id is checked first here, and its text wins when the ticket is bad too.
    if (auto parsed = parse_usb_instance_id(device_id); !parsed) return std::unexpected(parsed.error());
    if (auto valid = check_ticket(data); !valid) return std::unexpected(valid.error());
    // Fixed before the work is handed over, so time spent until it starts counts against the print
    // as well.
    const auto deadline = device_deadline(kPrintThermalUsb);
    return run_device_command(context, kPrintThermalUsb,
                              [device_id = std::move(device_id), data = std::move(data), deadline] {
                                  return to_command_result(usb_print_worker(device_id, data, deadline));
                              });
}

}  // namespace orvix
