/*
 * Wraps the parts of libcurl that its clients share: list and URL ownership, reading of reply
 * header lines, the HTTPS settings and the global start-up. The line readers keep no state and are
 * meant to be fed one header line at a time. In test builds a hook, applied after the normal
 * settings, redirects a handle to a loopback service.
 */
#include "remote/curl_support.hpp"

#include "lib/ascii.hpp"

#include <charconv>
#include <cstdlib>
#include <mutex>

namespace orvix {

bool append_curl_line(CurlHeaderList& list, const std::string& line) {
    // On failure libcurl returns null and leaves the old list intact, still owned by the caller's
    // handle.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    // Appending to a non-empty list returns the same head pointer. Resetting without the release
    // would free the list that was just extended.
    list.release();
    list.reset(grown);
    return true;
}

std::optional<std::string> curl_url_part(CURLU* url, CURLUPart part) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
    // libcurl allocated the text, so it has to go back through curl_free once copied.
    const std::unique_ptr<char, decltype(&curl_free)> owned(raw, &curl_free);
    return std::string(raw);
}

// In "HTTP/1.1 200 OK" the number after the first space gives 200. A status line with no readable
// number gives 0 and not nothing, so callers still see that a new head began.
std::optional<std::uint16_t> status_line_code(std::string_view line) {
    if (!line.starts_with("HTTP/")) return std::nullopt;
    const auto space = line.find(' ');
    unsigned status = 0;
    if (space != std::string_view::npos) std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
    return static_cast<std::uint16_t>(status);
}

std::optional<std::uint64_t> announced_content_length(std::string_view line) {
    constexpr std::string_view kName = "content-length:";
    if (!starts_with_ascii_nocase(line, kName)) return std::nullopt;
    auto value = line.substr(kName.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    std::uint64_t length = 0;
    // Parsing stops at the first non-digit, so the line's trailing CR LF does no harm:
    // "Content-Length: 120" gives 120. A minus sign is not a number here.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error == std::errc::result_out_of_range) return UINT64_MAX;
    if (error != std::errc{}) return std::nullopt;
    return length;
}

// The protocol limit makes a URL of another scheme fail when the transfer runs. NOSIGNAL matters
// with several threads, as signal-based time-outs act on the whole process.
bool set_verified_https(CURL* curl, const std::string& url) {
    return curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
}

void init_curl_once() {
    // Threads that arrive during the first call wait until it has finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

#ifdef QUOLVANE_TEST_HOOKS
bool apply_curl_test_hooks(CURL* curl, CurlHeaderList& connect_to, std::initializer_list<std::string_view> hosts) {
    if (const char* ca = std::getenv("QUOLVANE_TEST_SERVICE_CA")) {
        if (curl_easy_setopt(curl, CURLOPT_CAINFO, ca) != CURLE_OK) return false;
    }
    // A test whose fault is not a time-out lifts the time limit: a slow machine makes its exchange take
    // longer, never time out.
    if (std::getenv("QUOLVANE_TEST_NO_TIME_LIMIT") != nullptr && curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 0L) != CURLE_OK) {
        return false;
    }
    // Without an address the handle keeps its normal route, though the CA and time limit above
    // still apply. An address that is not loopback fails the set-up.
    const char* address = std::getenv("QUOLVANE_TEST_SERVICE_ADDRESS");
    if (address == nullptr) return true;
    const std::string_view target(address);
    if (!target.starts_with("127.0.0.1:") && !target.starts_with("[::1]:")) return false;
    for (const auto host : hosts) {
        if (!append_curl_line(connect_to, std::string(host) + ":443:" + std::string(target))) return false;
    }
    // A proxy of the machine must not stand between the test and its loopback fake.
    return curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to.get()) == CURLE_OK &&
           curl_easy_setopt(curl, CURLOPT_PROXY, "") == CURLE_OK;
}
#endif

}  // namespace orvix
