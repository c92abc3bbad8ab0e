/*
 * Runs one blocking HTTPS request through libcurl and turns the outcome into a reply or the stage
 * at which it stopped. The header list and settings are built first, and a refusal there ends the
 * call before anything is sent. During the transfer the two callbacks fill one shared state: the
 * header callback tracks the reply head and its announced length, the body callback collects bytes
 * up to the limit. After the transfer that state, more than libcurl's own code, decides which
 * failure is reported.
 */
#include "remote/https_exchange.hpp"

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "lib/ascii.hpp"
#include "lib/utf8.hpp"
#include "remote/curl_support.hpp"
#include "remote/service_url.hpp"

namespace orvix {
namespace {

// What the callbacks learn while the reply arrives.
struct ReplyState {
    // Set at the blank line that ends a final head; it separates a reply that broke off from one
    // that never came.
    bool head_complete = false;
    bool too_large = false;
    // Status of the head being read, 0 before the first one; an interim 1xx value is overwritten
    // by the next status line.
    std::uint16_t head_status = 0;
    std::string body;
};

// Refuses an announced length over the limit before any body byte is read.
bool announced_too_large(std::string_view line) {
    const auto length = announced_content_length(line);
    return length && *length > kMaxReplyBytes;
}

// libcurl passes one complete header line per call. Returning the line's length continues the
// transfer; another count aborts it.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<ReplyState*>(user);
    const std::string_view line(data, size * count);
    if (const auto status = status_line_code(line)) {
        state.head_status = *status;
        return line.size();
    }
    if (line == "\r\n" || line == "\n") {
        // After "100 Continue" the blank line changes nothing, since 100 is below 200; the one
        // that closes a following 200 head completes it.
        if (state.head_status >= 200) state.head_complete = true;
        return line.size();
    }
    if (state.head_status >= 200 && announced_too_large(line)) {
        state.too_large = true;
        return 0;
    }
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<ReplyState*>(user);
    const std::size_t length = size * count;
    // The stored body never exceeds the limit, so the subtraction cannot wrap. With 31,999,000
    // bytes held, a chunk of 1,000 still fits and one of 1,001 aborts. This also bounds replies
    // that announce no length.
    if (length > kMaxReplyBytes - state.body.size()) {
        state.too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    state.body.append(data, length);
    return length;
}

// The headers to send, and removal of the ones libcurl would add by itself
// (a default Accept, a form content type for plain bodies, Expect: 100-continue).
std::optional<CurlHeaderList> header_list(const HttpsRequest& request) {
    CurlHeaderList list;
    bool has_accept = false;
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
        has_accept = has_accept || equals_ascii_nocase(name, "accept");
        has_content_type = has_content_type || equals_ascii_nocase(name, "content-type");
        // "Name;" is libcurl's way to send a header whose value is empty.
        if (!append_curl_line(list, value.empty() ? name + ";" : name + ": " + value)) return std::nullopt;
    }
    // A name followed by a bare colon tells libcurl to leave that header out.
    if (!has_accept && !append_curl_line(list, "Accept:")) return std::nullopt;
    // A form is exempt: libcurl must write its content type itself, as it carries the boundary
    // between parts.
    if (!has_content_type && !request.form && !append_curl_line(list, "Content-Type:")) return std::nullopt;
    if (!append_curl_line(list, "Expect:")) return std::nullopt;
    return list;
}

struct MimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using CurlMime = std::unique_ptr<curl_mime, MimeFree>;

// Gives null if a step fails, freeing what was built so far. The part belongs to the mime object
// and libcurl copies the bytes into it.
CurlMime form_body(CURL* curl, const FormFile& file) {
    CurlMime mime(curl_mime_init(curl));
    if (!mime) return nullptr;
    curl_mimepart* part = curl_mime_addpart(mime.get());
    const bool built = part != nullptr && curl_mime_name(part, file.field.c_str()) == CURLE_OK &&
                       curl_mime_filename(part, file.file_name.c_str()) == CURLE_OK &&
                       curl_mime_type(part, file.content_type.c_str()) == CURLE_OK &&
                       curl_mime_data(part, file.bytes.data(), file.bytes.size()) == CURLE_OK;
    if (!built) return nullptr;
    return mime;
}

}  // namespace

std::expected<HttpsReply, ExchangeFailure> https_exchange(const HttpsRequest& request) {
    init_curl_once();
    CurlEasy curl(curl_easy_init());
    if (!curl) return std::unexpected(ExchangeFailure::setup);
    auto headers = header_list(request);
    if (!headers) return std::unexpected(ExchangeFailure::setup);

    // Both callbacks hold its address, so it has to outlive the transfer.
    ReplyState state;
    CURL* easy = curl.get();
    // The chain stops at the first refused setting. The custom method replaces only the verb;
    // whether a body is sent is decided by the form or post fields below.
    bool ready = set_verified_https(easy, request.url) &&
                 // HTTP/1.1 keeps header names as the caller wrote them.
                 curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.time_limit.count())) ==
                     CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers->get()) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
                 curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state) == CURLE_OK;
    // Declared outside the branch because libcurl reads the form during the transfer. If a request
    // carries both a form and a body, the form wins.
    CurlMime mime;
    if (ready && request.form) {
        mime = form_body(easy, *request.form);
        ready = mime && curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime.get()) == CURLE_OK;
    } else if (ready && request.body) {
        // The explicit size keeps zero bytes in the body from ending it early. libcurl does not
        // copy this data, so the request must stay unchanged until the transfer ends.
        ready = curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(request.body->size())) == CURLE_OK &&
                curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data()) == CURLE_OK;
    }
    CurlHeaderList connect_to;
#ifdef QUOLVANE_TEST_HOOKS
    // Test builds: the service host reaches the loopback fake over real TLS.
    ready = ready && apply_curl_test_hooks(easy, connect_to, {kServiceOrigin.substr(kServiceOrigin.find("://") + 3)});
#endif
    if (!ready) return std::unexpected(ExchangeFailure::setup);

    const CURLcode sent = curl_easy_perform(easy);
    // Tested before libcurl's code: a callback's abort comes back as a general write error, which
    // would otherwise read as an interrupted reply.
    if (state.too_large) return std::unexpected(ExchangeFailure::too_large);
    if (sent != CURLE_OK) {
        // A time-out after the head has arrived also counts as interrupted, because the service
        // has by then answered.
        if (state.head_complete) return std::unexpected(ExchangeFailure::interrupted);
        return std::unexpected(sent == CURLE_OPERATION_TIMEDOUT ? ExchangeFailure::timed_out
                                                                : ExchangeFailure::not_sent);
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // Checked on the whole body, since a character may be split across two chunks. The status
    // plays no part: a 404 or 500 is still a reply.
    if (!is_valid_utf8(state.body)) return std::unexpected(ExchangeFailure::not_utf8);
    return HttpsReply{static_cast<std::uint16_t>(status), std::move(state.body)};
}

}  // namespace orvix
