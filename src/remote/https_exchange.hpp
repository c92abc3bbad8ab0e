#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvix {

inline constexpr std::size_t kMaxReplyBytes = 32'000'000;

// One file sent as the single part of a multipart form.
struct FormFile {
    std::string field;
    std::string file_name;
    std::string content_type;
    std::string bytes;
};

// One HTTPS request to the service origin. Only the listed headers are sent
// (plus the framing HTTP itself needs); redirects are never followed and the
// time limit covers the whole exchange.
struct HttpsRequest {
    std::string url;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::chrono::milliseconds time_limit;
    // Sent as multipart/form-data instead of `body`, with the form's own
    // content type.
    std::optional<FormFile> form{};
};

struct HttpsReply {
    std::uint16_t status;
    std::string body;
};

// Where an exchange stopped. `timed_out` and `not_sent` come before a reply
// head arrived; the others after.
enum class ExchangeFailure { setup, timed_out, not_sent, too_large, interrupted, not_utf8 };

// Sends the request once and reads the whole reply, holding at most
// kMaxReplyBytes of it. Blocking.
std::expected<HttpsReply, ExchangeFailure> https_exchange(const HttpsRequest& request);

}  // namespace orvix
