/*
 * Relays a caller's request to the service after checking each part of it. JSON arguments are
 * first read into a request whose fields have the right types; the command then checks the URL,
 * method, body size and headers, in that order, and the first refusal ends it with its own text.
 * Only a request that passes them all is moved into an HTTPS exchange, run through the task
 * context. Exchange failures become user-facing texts, while a completed reply goes on to the
 * response builder whatever its status.
 */
#include "remote/relay.hpp"

#include <algorithm>
#include <array>

#include "lib/ascii.hpp"
#include "lib/utf8.hpp"
#include "remote/https_exchange.hpp"
#include "remote/remote_response.hpp"
#include "remote/service_url.hpp"

namespace orvix {
namespace {

// Compared exactly, so "get" is refused.
constexpr std::array<std::string_view, 5> kRelayMethods = {"GET", "PUT", "POST", "PATCH", "DELETE"};

// Entries must be lower case, because incoming names are folded before the comparison.
constexpr std::array<std::string_view, 11> kRelayHeaders = {
    "accept",         "x-device-id",         "x-request-id", "x-device-name",   "x-device-platform",
    "x-device-user-agent", "x-tenant-id",  "content-type", "authorization", "idempotency-key",
    "x-branch-documentid",
};

// Names the field in front of the reason, so the caller can tell which input was refused.
std::string field_error(std::string_view field, std::string_view reason) {
    return "field `" + std::string(field) + "`: " + std::string(reason);
}

// Checks shape and types only; what the values may be is left to the command. Required fields are
// looked for first, so a missing one is reported ahead of a wrong type elsewhere.
std::expected<RemoteRequest, std::string> parse_remote_request(const framework::Json& value) {
    using framework::ArgValue;
    if (!value.is_object()) return std::unexpected(std::string("expected an object"));
    RemoteRequest request;
    for (const char* field : {"path", "method", "headers", "timeoutMs"}) {
        if (!value.contains(field)) return std::unexpected("missing field `" + std::string(field) + "`");
    }
    auto path = ArgValue<std::string>::read(value["path"]);
    if (!path) return std::unexpected(field_error("path", path.error()));
    auto method = ArgValue<std::string>::read(value["method"]);
    if (!method) return std::unexpected(field_error("method", method.error()));
    const auto& headers = value["headers"];
    if (!headers.is_object()) return std::unexpected(field_error("headers", "expected an object of strings"));
    for (const auto& [name, header_value] : headers.items()) {
        if (!header_value.is_string()) return std::unexpected(field_error("headers", "expected an object of strings"));
        request.headers.emplace_back(name, header_value.get<std::string>());
    }
    // The body may be left out, which is why it is not among the required fields above.
    if (value.contains("body")) {
        auto body = ArgValue<std::optional<std::string>>::read(value["body"]);
        if (!body) return std::unexpected(field_error("body", body.error()));
        request.body = std::move(*body);
    }
    auto timeout = ArgValue<std::uint64_t>::read(value["timeoutMs"]);
    if (!timeout) return std::unexpected(field_error("timeoutMs", timeout.error()));
    request.path = std::move(*path);
    request.method = std::move(*method);
    request.timeout_ms = *timeout;
    return request;
}

// The switch has no default, so compilers can warn when a new failure lacks a text; the last
// return serves a value outside the enumerators.
std::string relay_failure_text(ExchangeFailure failure) {
    switch (failure) {
        case ExchangeFailure::setup: return std::string(kRelaySetupText);
        case ExchangeFailure::timed_out: return std::string(kRelayTimedOutText);
        case ExchangeFailure::not_sent: return std::string(kRelayNotSentText);
        case ExchangeFailure::too_large: return std::string(kReplyTooLargeText);
        case ExchangeFailure::interrupted: return std::string(kReplyInterruptedText);
        case ExchangeFailure::not_utf8: return std::string(kReplyNotUtf8Text);
    }
    return std::string(kRelayNotSentText);
}

}  // namespace

std::chrono::milliseconds relay_time_limit(std::uint64_t timeout_ms) {
    // Clamped while still unsigned, so a huge value becomes the maximum and cannot turn negative
    // in the signed duration. A timeout of 0 becomes the minimum.
    const auto clamped = std::clamp<std::uint64_t>(timeout_ms, kMinRelayTimeout.count(), kMaxRelayTimeout.count());
    return std::chrono::milliseconds(clamped);
}

// One bad header refuses the whole list, and an empty list passes. The names in the allowed list
// must be lower case.
bool headers_allowed(const std::vector<std::pair<std::string, std::string>>& headers,
                     std::span<const std::string_view> allowed) {
    std::vector<std::string> seen;
    for (const auto& [name, value] : headers) {
        // Names are folded as ASCII only, so no other script maps onto an allowed name.
        auto folded = ascii_lower(name);
        const bool listed = std::ranges::find(allowed, folded) != allowed.end();
        // One name written twice would go out as two headers (two credentials, say).
        const bool repeated = std::ranges::find(seen, folded) != seen.end();
        // "Accept" and "ACCEPT" both fold to "accept", so the second is a repeat. Control
        // characters are refused because a line break inside a name or value would begin another
        // header line.
        if (!listed || repeated || has_control_character(name) || has_control_character(value)) return false;
        seen.push_back(std::move(folded));
    }
    return true;
}

std::expected<void, std::string> check_relay_headers(
    const std::vector<std::pair<std::string, std::string>>& headers) {
    if (!headers_allowed(headers, kRelayHeaders)) return std::unexpected(std::string(kHeaderRefusedText));
    return {};
}

CommandResult quolvane_request(TaskContext& context, RemoteRequest request) {
    // The exchange uses the URL returned here, not the caller's path.
    auto url = validate_service_url(request.path);
    if (!url) return std::unexpected(url.error());
    if (std::ranges::find(kRelayMethods, request.method) == kRelayMethods.end()) {
        return std::unexpected(std::string(kMethodRefusedText));
    }
    // A body of exactly the limit is still accepted.
    if (request.body && request.body->size() > kMaxRelayBodyBytes) {
        return std::unexpected(std::string(kRequestTooLargeText));
    }
    if (auto headers = check_relay_headers(request.headers); !headers) return std::unexpected(headers.error());

    // The fields are moved only now, after the checks have read them. No form is set, so a relayed
    // body goes out as plain bytes.
    const HttpsRequest exchange{.url = std::move(*url),
                                .method = std::move(request.method),
                                .headers = std::move(request.headers),
                                .body = std::move(request.body),
                                .time_limit = relay_time_limit(request.timeout_ms)};
    // The lambda refers to the local exchange, so the work has to finish before this function
    // returns.
    auto reply = context.blocking([&exchange] { return https_exchange(exchange); });
    if (!reply) return std::unexpected(relay_failure_text(reply.error()));
    return remote_response(*reply);
}

}  // namespace orvix

// Defined here because the parser it forwards to is local to this source file, and outside orvix
// because the template belongs to framework.
std::expected<orvix::RemoteRequest, std::string> framework::ArgValue<orvix::RemoteRequest>::read(
    const framework::Json& value) {
    return orvix::parse_remote_request(value);
}
