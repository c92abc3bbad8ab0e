/*
 * Lists the print queues CUPS knows, cleaned up and sorted for display, and checks queue names.
 * cupsEnumDests hands each queue to collect_queue, which turns it into a record through
 * read_record and stores it in a Listing shared by pointer. On the way the port loses its
 * credentials and the queue is classified by port and driver. A single failure stops the
 * enumeration and replaces the whole result, so callers get a full list or one text. The names are
 * then sorted by their lower case form and turned into JSON for the command.
 */
#include "windows_printers/installed_printers.hpp"

#include <cups/cups.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>

#include "lib/ascii.hpp"
#include "lib/unicode_space.hpp"
#include "lib/utf8.hpp"
#include "thermal/device_checks.hpp"
#include "thermal/device_frame.hpp"

namespace orvix {
namespace {

// Looked for anywhere in the lower case driver name, while the schemes below must match in full.
// Entries in these tables have to be lower case to match at all.
constexpr std::array<std::string_view, 4> kFileDriverWords = {"pdf", "xps", "onenote", "fax"};
constexpr std::array<std::string_view, 2> kFileDeviceSchemes = {"cups-pdf", "file"};
constexpr std::array<std::string_view, 7> kNetworkSchemes = {"socket", "ipp", "ipps", "lpd", "http", "https", "dnssd"};
constexpr std::string_view kUsbScheme = "usb";
constexpr std::string_view kAuthorityMark = "://";
// Listing takes what the spooler already knows; no network discovery.
constexpr int kEnumerationLimitMs = 1000;

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

bool is_any_of(std::string_view text, std::span<const std::string_view> choices) {
    return std::ranges::find(choices, text) != choices.end();
}

std::string_view uri_scheme(std::string_view uri) {
    const auto colon = uri.find(':');
    return colon == std::string_view::npos ? std::string_view{} : uri.substr(0, colon);
}

// Full Unicode lower case, so queue names sort as the user reads them.
std::string sort_key(const std::string& name) {
    const GText lower(g_utf8_strdown(name.c_str(), -1));
    return lower ? std::string(lower.get()) : name;
}

// A spooler that asks for a password gets none: a device thread never
// prompts on a terminal.
const char* no_password(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

// Filled by collect_queue across its calls. Once failure is set, the printers gathered so far are
// not used.
struct Listing {
    std::vector<InstalledPrinter> printers;
    std::size_t bytes = 0;
    std::optional<std::string> failure;
};

// One unreadable text refuses the record, and with it the listing. An option the queue does not
// have comes back as null and is stored as an empty text.
std::expected<InstalledPrinter, std::string> read_record(const cups_dest_t& dest) {
    InstalledPrinter printer;
    auto name = read_printer_info_text(dest.name);
    if (!name) return std::unexpected(name.error());
    auto port = read_printer_info_text(cupsGetOption("device-uri", dest.num_options, dest.options));
    if (!port) return std::unexpected(port.error());
    auto driver = read_printer_info_text(cupsGetOption("printer-make-and-model", dest.num_options, dest.options));
    if (!driver) return std::unexpected(driver.error());
    printer.name = std::move(*name);
    printer.port_name = port_without_credentials(*port);
    printer.driver_name = std::move(*driver);
    printer.connection = classify_queue(printer.port_name, printer.driver_name);
    printer.is_default = dest.is_default != 0;
    return printer;
}

// Callback for cupsEnumDests: returning 1 goes on to the next queue, 0 stops. Skipped queues
// return 1 before the limits are touched, so they use up neither the count nor the bytes.
int collect_queue(void* data, unsigned flags, cups_dest_t* dest) {
    auto& listing = *static_cast<Listing*>(data);
    // Instances are the user's option sets, not queues.
    if ((flags & CUPS_DEST_FLAGS_REMOVED) != 0 || dest->instance != nullptr) return 1;
    if ((flags & CUPS_DEST_FLAGS_ERROR) != 0) {
        listing.failure = std::string(kSpoolerQueryText);
        return 0;
    }
    auto printer = read_record(*dest);
    if (!printer) {
        listing.failure = printer.error();
        return 0;
    }
    if (printer->name.empty()) return 1;
    // Checked before the queue is added, so a list of exactly kMaxListedQueues passes and one more
    // named queue fails it.
    if (listing.printers.size() == kMaxListedQueues) {
        listing.failure = std::string(kListingUnreadableText);
        return 0;
    }
    listing.bytes += printer->name.size() + printer->port_name.size() + printer->driver_name.size();
    if (listing.bytes > kMaxListingBytes) {
        listing.failure = std::string(kListingTooLargeText);
        return 0;
    }
    listing.printers.push_back(std::move(*printer));
    return 1;
}

}  // namespace

std::string_view connection_text(QueueConnection connection) {
    switch (connection) {
        case QueueConnection::usb: return "usb";
        case QueueConnection::bluetooth: return "bluetooth";
        case QueueConnection::network: return "network";
        case QueueConnection::virtual_queue: return "virtual";
        case QueueConnection::other: return "other";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so the compiler
    // can warn when a new enumerator lacks its case.
    return "other";
}

QueueConnection classify_queue(std::string_view port_name, std::string_view driver_name) {
    const auto port = ascii_lower(port_name);
    const auto driver = ascii_lower(driver_name);
    const auto scheme = uri_scheme(port);
    const bool file_driver =
        std::ranges::any_of(kFileDriverWords, [&](std::string_view word) { return driver.contains(word); });
    if (file_driver || is_any_of(scheme, kFileDeviceSchemes)) return QueueConnection::virtual_queue;
    if (port.contains("bth") || port.contains("bluetooth") || driver.contains("bluetooth")) {
        return QueueConnection::bluetooth;
    }
    if (scheme == kUsbScheme) return QueueConnection::usb;
    if (is_any_of(scheme, kNetworkSchemes)) return QueueConnection::network;
    return QueueConnection::other;
}

std::string port_without_credentials(std::string_view device_uri) {
    const auto mark = device_uri.find(kAuthorityMark);
    if (mark == std::string_view::npos) return std::string(device_uri);
    const auto authority_start = mark + kAuthorityMark.size();
    const auto authority_end = std::min(device_uri.find_first_of("/?#", authority_start), device_uri.size());
    const auto at = device_uri.substr(authority_start, authority_end - authority_start).rfind('@');
    if (at == std::string_view::npos) return std::string(device_uri);
    return std::string(device_uri.substr(0, authority_start)) +
           std::string(device_uri.substr(authority_start + at + 1));
}

// Invalid bytes are replaced rather than refused, so the text can go into JSON and g_utf8_strdown.
// The length is counted in code points after that repair, and a text that is too long is an error
// instead of being cut.
std::expected<std::string, std::string> read_printer_info_text(const char* text) {
    if (text == nullptr) return std::string();
    const GText valid(g_utf8_make_valid(text, -1));
    if (!valid) return std::unexpected(std::string(kIncompleteNameText));
    std::string result(valid.get());
    if (code_point_count(result) > kMaxQueueTextCharacters) return std::unexpected(std::string(kIncompleteNameText));
    return result;
}

// Blanks at either end are refused, not trimmed: the trimmed size must equal the original. The
// UTF-8 check comes before the code point count, which is therefore only made on valid text.
std::expected<void, std::string> validate_print_queue_name(std::string_view name) {
    const bool valid = !name.empty() && is_valid_utf8(name) && trim_unicode_space(name).size() == name.size() &&
                       code_point_count(name) <= kMaxQueueNameCharacters && !has_control_character(name);
    if (!valid) return std::unexpected(std::string(kQueueNameText));
    return {};
}

std::expected<std::vector<InstalledPrinter>, std::string> enumerate_installed_printers() {
    // CUPS keeps this callback per thread, so it is set on each call, whichever thread runs the
    // listing.
    cupsSetPasswordCB2(no_password, nullptr);
    Listing listing;
    // With type 0 and the discovered bit as mask, CUPS reports only queues that do not have that
    // bit set.
    const int finished = cupsEnumDests(CUPS_DEST_FLAGS_NONE, kEnumerationLimitMs, nullptr, 0, CUPS_PRINTER_DISCOVERED,
                                       collect_queue, &listing);
    // Looked at first, so the callback's own text is not replaced by the general query text below.
    if (listing.failure) return std::unexpected(std::move(*listing.failure));
    // A spooler without queues answers "not found"; any other error means
    // it could not be asked.
    const auto status = cupsLastError();
    if (finished == 0 || (status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND)) {
        return std::unexpected(std::string(kSpoolerQueryText));
    }

    std::vector<std::pair<std::string, InstalledPrinter>> keyed;
    keyed.reserve(listing.printers.size());
    // The key is a finished copy before emplace_back moves the printer, so the name is still there
    // to read. Each key is computed once, not at every comparison.
    for (auto& printer : listing.printers) keyed.emplace_back(sort_key(printer.name), std::move(printer));
    // Stable, so names that differ only in case, such as Caja and CAJA, keep the spooler's order.
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, InstalledPrinter>::first);
    std::vector<InstalledPrinter> sorted;
    sorted.reserve(keyed.size());
    for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
    return sorted;
}

Json installed_printer_json(const InstalledPrinter& printer) {
    return Json{{"name", printer.name},
                {"portName", printer.port_name},
                {"driverName", printer.driver_name},
                {"connection", connection_text(printer.connection)},
                {"isDefault", printer.is_default}};
}

// An empty list is a normal answer, a JSON array without entries; only a failed enumeration gives
// an error.
CommandResult installed_printers_worker() {
    auto printers = enumerate_installed_printers();
    if (!printers) return std::unexpected(printers.error());
    auto list = Json::array();
    for (const auto& printer : *printers) list.push_back(installed_printer_json(printer));
    return list;
}

CommandResult list_installed_printers(TaskContext& context) {
    return run_device_command(context, kListInstalledPrinters, [] { return installed_printers_worker(); });
}

}  // namespace orvix
