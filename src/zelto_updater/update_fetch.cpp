/*
 * Runs one blocking HTTPS GET through libcurl and streams a 200 answer to a FetchReader. libcurl
 * calls the header callback line by line and then the body callback, and both record what they see
 * in one Exchange on fetch_once's stack. After the transfer fetch_once consults that record before
 * the curl result, because an exchange the callbacks cut short also comes back as a curl error.
 */
#include "zelto_updater/update_fetch.hpp"

#include <algorithm>
#include <string_view>

#include "remote/curl_support.hpp"
#include "remote/service_url.hpp"
#include "zelto_updater/installer_url.hpp"

namespace orvix {
namespace {

// Statuses below this are interim answers such as 100, whose blank line does not end the head that
// counts.
constexpr std::uint16_t kFinalStatusMin = 200;

struct Exchange {
    FetchReader& reader;
    std::uint16_t status = 0;
    bool head_complete = false;
    bool stopped = false;
    std::optional<std::uint64_t> announced_length;
};

// Gets one header line per call; returning anything but the line's size aborts the transfer. With
// a 100 followed by a 200, the first blank line is passed over and the second completes the head.
std::size_t on_update_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (const auto status = status_line_code(line)) {
        exchange.status = *status;
        // A new status line starts a new head, so a length announced by an earlier one must not
        // carry over.
        exchange.announced_length.reset();
        return line.size();
    }
    if (line == "\r\n" || line == "\n") {
        if (exchange.status < kFinalStatusMin) return line.size();
        exchange.head_complete = true;
        if (exchange.status == kStatusOk && !exchange.reader.head(exchange.announced_length)) {
            exchange.stopped = true;
            return 0;
        }
        return line.size();
    }
    if (const auto length = announced_content_length(line)) exchange.announced_length = length;
    return line.size();
}

// Only a 200 answer's body is read; any other answer ends at its head.
std::size_t on_update_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    if (exchange.status != kStatusOk) return CURL_WRITEFUNC_ERROR;
    const std::size_t length = size * count;
    if (!exchange.reader.piece({reinterpret_cast<const unsigned char*>(data), length})) {
        exchange.stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

// Never below 1, since libcurl takes a timeout of 0 as no limit: a deadline 50 ms in the past
// gives 1, not -50.
long remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return std::max<long>(1, static_cast<long>(left));
}

}  // namespace

std::expected<FetchAnswer, FetchFailure> fetch_once(const FetchRequest& request, FetchReader& reader) {
    init_curl_once();
    CurlEasy curl(curl_easy_init());
    CurlHeaderList headers;
    if (!curl || !append_curl_line(headers, "Accept: " + request.accept)) return std::unexpected(FetchFailure::setup);
    Exchange exchange{.reader = reader, .announced_length = std::nullopt};
    CURL* easy = curl.get();
    bool ready = set_verified_https(easy, request.url) &&
                 curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                                  static_cast<long>(request.connect_time_limit.count())) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, remaining_ms(request.deadline)) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_update_header) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_update_body) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
    CurlHeaderList connect_to;
#ifdef QUOLVANE_TEST_HOOKS
    // Test builds: every host the updater talks to reaches the loopback fake.
    ready = ready && apply_curl_test_hooks(easy, connect_to,
                                           {kServiceOrigin.substr(kServiceOrigin.find("://") + 3), kUpdateHost,
                                            kCodeHostingHost, kReleaseAssetHost});
#endif
    if (!ready) return std::unexpected(FetchFailure::setup);

    const CURLcode result = curl_easy_perform(easy);
    // Tested first: a reader that refuses the head leaves head_complete true and a curl error
    // behind, and must still count as stopped.
    if (exchange.stopped) return std::unexpected(FetchFailure::stopped);
    if (!exchange.head_complete) return std::unexpected(FetchFailure::no_answer);
    // After a complete head other than 200 a curl error is expected, because on_update_body
    // refuses that body. With a 200 it means the body broke off.
    if (result != CURLE_OK && exchange.status == kStatusOk) return std::unexpected(FetchFailure::interrupted);
    FetchAnswer answer{exchange.status, std::nullopt};
    char* location = nullptr;
    // The string belongs to the curl handle, so it is copied into the answer before the handle is
    // released.
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
        answer.location = location;
    }
    return answer;
}

}  // namespace orvix
