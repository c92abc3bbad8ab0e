/*
 * Sends a terminal's request to one of three fixed service paths and turns a transport failure
 * into a Spanish text for the user. The path is checked first, then the request is built with its
 * optional token and JSON body, and the HTTPS call runs through the task context's blocking
 * helper.
 */
#include "orvix_device/device_exchange.hpp"

#include <array>

#include "remote/service_url.hpp"

namespace orvix {
namespace {

// Paths are compared whole, so "/api/orvix/pos/" or a path with a query string is refused like an
// unknown one.
constexpr std::array<std::string_view, 3> kTerminalPaths = {kPosPath, kContextPath, kActivatePath};

// A timeout and an unsent request share one text, so callers cannot tell them apart from the
// result.
std::string exchange_failure_text(ExchangeFailure failure) {
    switch (failure) {
        case ExchangeFailure::setup: return std::string(kOrvixSetupText);
        case ExchangeFailure::timed_out:
        case ExchangeFailure::not_sent: return std::string(kOrvixNotConfirmedText);
        case ExchangeFailure::too_large: return std::string(kOrvixReplyTooLargeText);
        case ExchangeFailure::interrupted: return std::string(kOrvixReplyIncompleteText);
        case ExchangeFailure::not_utf8: return std::string(kOrvixReplyUnreadableText);
    }
    return std::string(kOrvixNotConfirmedText);
}

}  // namespace

// Installation id "abc" with secret "xyz" gives "odv1.abc.xyz".
std::string orvix_device_token(const OrvixCredential& credential) {
    return std::string(kOrvixTokenTag) + "." + credential.installation_id + "." + credential.secret;
}

std::expected<HttpsReply, std::string> orvix_service_exchange(TaskContext& context, std::string_view path,
                                                              std::string_view method,
                                                              const std::optional<std::string>& token,
                                                              const std::optional<framework::Json>& body) {
    if (std::ranges::find(kTerminalPaths, path) == kTerminalPaths.end()) {
        return std::unexpected(std::string(kNotOrvixOperationText));
    }
    // Origin and path are joined without a separator, so the path constants must keep their
    // leading slash.
    HttpsRequest request{.url = std::string(kServiceOrigin) + std::string(path),
                         .method = std::string(method),
                         .headers = {{"Accept", "application/json"}, {"Cache-Control", "no-store"}},
                         .body = std::nullopt,
                         .time_limit = kOrvixExchangeTimeLimit};
    if (token) request.headers.emplace_back("Authorization", "Bearer " + *token);
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body->dump();
    }
    // The lambda borrows the request, which stays alive here until the reply is back.
    auto reply = context.blocking([&request] { return https_exchange(request); });
    if (!reply) return std::unexpected(exchange_failure_text(reply.error()));
    return std::move(*reply);
}

}  // namespace orvix
