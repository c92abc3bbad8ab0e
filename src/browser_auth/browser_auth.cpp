/*
 * Turns a request from the main window into one checked web or mail address and hands it to the
 * desktop's opener. Each command first compares the calling window's label, then builds or checks
 * its address, and last goes through open_on_blocking_pool to open_in_system_browser. Sign-in and
 * account pages are made from fixed origins and paths, while a support link comes in whole and is
 * checked and rewritten first. Account pages come from one table, which serves both to read the
 * argument and to build the address.
 */
#include "browser_auth/browser_auth.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

#include "lib/ascii.hpp"
#include "lib/command_gate.hpp"
#include "lib/utf8.hpp"
#include "platform/spawn.hpp"
#include "remote/curl_support.hpp"
#include "remote/service_url.hpp"
#include "window_commands/window_commands.hpp"

namespace orvix {

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be private to this file.
const std::string_view kPublicSite = QUOLVANE_PUBLIC_SITE;

namespace {

constexpr const char* kDesktopOpener = "/usr/bin/xdg-open";

struct AccountPageName {
    AccountPage page;
    std::string_view name;
    bool public_site;  // else the service origin
    std::string_view path;
};

// Every AccountPage value needs a row, because account_page_address uses the row it finds without
// testing for a miss. The names are also written out in the error text of ArgValue::read, so a new
// row has to be added there too.
constexpr std::array<AccountPageName, 4> kAccountPages = {{
    {AccountPage::forgot_password, "forgot-password", false, "/forgot-password"},
    {AccountPage::register_account, "register", true, "/signup"},
    {AccountPage::terms, "terms", true, "/terms"},
    {AccountPage::privacy, "privacy", true, "/privacy"},
}};

// The variable is read on every call, so a test can change the opener between commands. Builds
// without QUOLVANE_TEST_HOOKS do not look at it.
std::string opener_path() {
#ifdef QUOLVANE_TEST_HOOKS
    // Test builds: a program that records the address instead of a browser.
    if (const char* opener = std::getenv("QUOLVANE_TEST_BROWSER_OPENER")) return opener;
#endif
    return kDesktopOpener;
}

std::optional<std::string> https_link(std::string_view text) {
    CurlUrl url(curl_url());
    // With no flags set, curl does not guess a missing scheme, so a bare host name fails here. The
    // copy gives curl the terminating zero that a string_view lacks.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    const auto host = curl_url_part(url.get(), CURLUPART_HOST);
    const auto user = curl_url_part(url.get(), CURLUPART_USER);
    const auto password = curl_url_part(url.get(), CURLUPART_PASSWORD);
    if (curl_url_part(url.get(), CURLUPART_SCHEME) != "https" || !host || host->empty() || (user && !user->empty()) ||
        (password && !password->empty())) {
        return std::nullopt;
    }
    // Host names are written in lower case, as the URL standard does.
    if (curl_url_set(url.get(), CURLUPART_HOST, ascii_lower(*host).c_str(), 0) != CURLUE_OK) return std::nullopt;
    return curl_url_part(url.get(), CURLUPART_URL);
}

// A mailto link's path is opaque: only bytes outside ASCII are encoded.
std::optional<std::string> mailto_link(std::string_view path) {
    // Without "?" a link cannot preset a subject, a body or further recipients.
    if (path.find_first_of("?#") != std::string_view::npos || path.find('@') == std::string_view::npos) {
        return std::nullopt;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string written = "mailto:";
    for (const char c : path) {
        // char may be signed; without the cast a byte such as 0xC3 would be negative and index
        // outside kHex. "é" is the bytes C3 A9 and is written "%C3%A9". A "%" already in the text
        // is kept, so existing escapes are not encoded twice.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x7F) {
            written += c;
        } else {
            written += '%';
            written += kHex[byte >> 4];
            written += kHex[byte & 0x0F];
        }
    }
    return written;
}

bool from_main_window(const TaskContext& context) { return context.call.label == kMainWindowLabel; }

// Opens on the blocking pool; a task that does not run to completion answers
// `unfinished`.
CommandResult open_on_blocking_pool(TaskContext& context, std::string address, std::string_view unfinished) {
    try {
        auto opened = context.blocking([&address] { return open_in_system_browser(address); });
        // A failed start passes on the text of open_in_system_browser, whichever command asked.
        // `unfinished` is used only when the task throws.
        if (!opened) return std::unexpected(opened.error());
        return Json(nullptr);
    } catch (const std::exception&) {
        return std::unexpected(std::string(unfinished));
    }
}

}  // namespace

std::string account_page_address(AccountPage page) {
    const auto entry = std::ranges::find(kAccountPages, page, &AccountPageName::page);
    return std::string(entry->public_site ? kPublicSite : kServiceOrigin) + std::string(entry->path);
}

std::optional<std::string> access_page_address(std::string_view request_id) {
    // These characters need no escaping in a query, so the id can be appended as it is. An "&" or
    // "#" would change the meaning of the address.
    const bool valid = !request_id.empty() && request_id.size() <= kMaxAuthRequestIdLength &&
                       std::ranges::all_of(request_id, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
    if (!valid) return std::nullopt;
    return std::string(kServiceOrigin) + std::string(kAccessPagePath) + std::string(request_id);
}

std::expected<std::string, std::string> checked_support_link(std::string_view url) {
    const auto refused = std::unexpected(std::string(kSupportLinkInvalidText));
    // The length is tested first, so the scans that follow run over at most kMaxSupportLinkBytes
    // bytes.
    if (url.size() > kMaxSupportLinkBytes || !is_valid_utf8(url) || has_control_character(url)) return refused;
    const auto lower = ascii_lower(url);
    // Raw line breaks were refused above; this catches the escaped ones, for both schemes.
    // Searching the lower-case copy finds "%0D" and "%0d" alike.
    if (lower.find("%0d") != std::string::npos || lower.find("%0a") != std::string::npos) return refused;
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return refused;
    const auto scheme = ascii_lower(url.substr(0, colon));
    std::optional<std::string> link;
    // Any other scheme leaves `link` empty and is refused: "javascript:alert(1)" gives the scheme
    // "javascript", which matches neither.
    if (scheme == "https") link = https_link(url);
    if (scheme == "mailto") link = mailto_link(url.substr(colon + 1));
    if (!link) return refused;
    return std::move(*link);
}

std::expected<void, std::string> open_in_system_browser(const std::string& address) {
    if (!spawn_detached(opener_path(), {address})) return std::unexpected(std::string(kBrowserNotOpenedText));
    return {};
}

CommandResult open_zelto_auth(TaskContext& context, std::string request_id) {
    if (!from_main_window(context)) return std::unexpected(std::string(kAuthWindowText));
    auto address = access_page_address(request_id);
    if (!address) return std::unexpected(std::string(kAuthRequestInvalidText));
    return open_on_blocking_pool(context, std::move(*address), kBrowserNotOpenedText);
}

CommandResult open_zelto_account_page(TaskContext& context, AccountPage page) {
    if (!from_main_window(context)) return std::unexpected(std::string(kAuthWindowText));
    return open_on_blocking_pool(context, account_page_address(page), kAccountPageNotOpenedText);
}

CommandResult open_zelto_support_link(TaskContext& context, std::string url) {
    if (!from_main_window(context)) return std::unexpected(std::string(kAuthWindowText));
    auto link = checked_support_link(url);
    if (!link) return std::unexpected(link.error());
    return open_on_blocking_pool(context, std::move(*link), kSupportLinkNotOpenedText);
}

}  // namespace orvix

std::expected<orvix::AccountPage, std::string> framework::ArgValue<orvix::AccountPage>::read(
    const framework::Json& value) {
    for (const auto& entry : orvix::kAccountPages) {
        // A value that is not a string equals no name, so it ends in the same error, which shows
        // the value as JSON: "admin" gives `found "admin"`.
        if (value == entry.name) return entry.page;
    }
    return std::unexpected(std::string(R"(expected one of "forgot-password", "register", "terms", "privacy", found )") +
                           value.dump());
}
