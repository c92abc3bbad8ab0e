/*
 * Carries out the page's commands for a paired terminal: report status, activate, fetch context
 * and forward a service call. Input is checked first, then the stored identity is fetched, and
 * only then does an exchange with the service begin. Activation is the one command that may create
 * the identity and the one that sends no bearer token; context and forwarded calls stop with the
 * not-paired text when there is none. A forwarded call travels as a JSON envelope in a POST to a
 * fixed endpoint, so the page's path and method are data there.
 */
#include "orvix_device/device_commands.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "lib/ascii.hpp"
#include "lib/crash_point.hpp"
#include "lib/service_path.hpp"
#include "lib/unicode_space.hpp"
#include "lib/utf8.hpp"
#include "orvix_device/device_exchange.hpp"
#include "orvix_device/identity.hpp"
#include "remote/remote_response.hpp"

namespace orvix {
namespace {

constexpr std::string_view kDevicePathPrefix = "/api/mobile/";
constexpr std::string_view kCancelPathPrefix = "/api/mobile/pos/orders/";
// Compared exactly, so "get" is refused just as PATCH is.
constexpr std::array<std::string_view, 3> kDeviceMethods = {"POST", "GET", "PUT"};
constexpr std::array<std::string_view, 4> kDeviceRequestMembers = {"deviceDocumentId", "path", "method", "body"};

// Letters, digits, hyphen and underscore only. Since '/', '?' and '.' are excluded, an id cut from
// the end of a path cannot hide a further segment or a query.
bool is_document_id(std::string_view text) {
    return !text.empty() && text.size() <= kMaxDeviceDocumentIdLength &&
           std::ranges::all_of(text, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

bool is_cancellation(const DeviceRequest& request) {
    if (!request.path.starts_with(kCancelPathPrefix)) return false;
    const auto id = std::string_view(request.path).substr(kCancelPathPrefix.size());
    // The body must equal this one-member object: an absent body, a second member or the spelling
    // "cancelled" all fail the comparison.
    return is_document_id(id) && request.body == framework::Json{{"order_status", "canceled"}};
}

bool follows_device_rule(const DeviceRequest& request) {
    const auto& path = request.path;
    if (!is_document_id(request.device_document_id)) return false;
    if (std::ranges::find(kDeviceMethods, request.method) == kDeviceMethods.end()) return false;
    // Sizes are in bytes. The minimum of 12 is the length of the prefix itself, so the bare prefix
    // passes and the same text without its final slash does not.
    if (path.size() < kMinDevicePathBytes || path.size() > kMaxDevicePathBytes) return false;
    if (!follows_service_path_rule(path, kDevicePathPrefix)) return false;
    // The only write by PUT a terminal may ask for: cancelling one of its orders.
    return request.method != "PUT" || is_cancellation(request);
}

std::expected<DeviceRequest, std::string> parse_device_request(const framework::Json& value) {
    if (!value.is_object()) return std::unexpected(std::string("expected an object"));
    // Unknown members are refused before the required ones are looked up, so an object with both
    // faults is reported for the unknown field.
    for (const auto& [member, _] : value.items()) {
        if (std::ranges::find(kDeviceRequestMembers, member) == kDeviceRequestMembers.end()) {
            return std::unexpected("unknown field `" + member + "`");
        }
    }
    DeviceRequest request;
    // Each name is paired with the member of the request it fills; the array's order decides which
    // missing field is reported first.
    const std::array<std::pair<const char*, std::string*>, 3> texts = {{
        {"deviceDocumentId", &request.device_document_id},
        {"path", &request.path},
        {"method", &request.method},
    }};
    for (const auto& [member, slot] : texts) {
        const auto found = value.find(member);
        if (found == value.end()) return std::unexpected("missing field `" + std::string(member) + "`");
        if (!found->is_string()) return std::unexpected("field `" + std::string(member) + "`: expected a string");
        *slot = found->get<std::string>();
    }
    // A JSON null leaves the optional empty, so the envelope later carries no body member, and a
    // PUT with a null body does not count as a cancellation.
    if (const auto body = value.find("body"); body != value.end() && !body->is_null()) request.body = *body;
    return request;
}

// Turns the absence of an identity into an error, which status must not do; that command calls the
// access function directly.
std::expected<OrvixCredential, std::string> paired_identity(TaskContext& context) {
    auto identity = orvix_identity_access(context, false);
    if (!identity) return std::unexpected(identity.error());
    if (!*identity) return std::unexpected(std::string(kNotPairedText));
    return std::move(**identity);
}

// Only a failed exchange becomes an error. A reply goes on to the page whatever its status, so a
// 401 is still a successful command.
CommandResult answered(std::expected<HttpsReply, std::string> reply) {
    if (!reply) return std::unexpected(reply.error());
    return remote_response(*reply);
}

}  // namespace

std::expected<std::string, std::string> check_activation(std::string_view code, std::string_view name) {
    const bool code_ok = code.size() == kPairingCodeLength &&
                         std::ranges::all_of(code, [](char c) { return kPairingAlphabet.find(c) != std::string_view::npos; });
    const auto trimmed = trim_unicode_space(name);
    // The name sent and kept is the trimmed one; its length is counted there.
    const bool name_ok = !trimmed.empty() && code_point_count(trimmed) <= kMaxDeviceNameCodePoints &&
                         !has_control_character(name);
    if (!code_ok || !name_ok) return std::unexpected(std::string(kActivationRefusedText));
    return std::string(trimmed);
}

std::expected<void, std::string> check_device_request(const DeviceRequest& request) {
    if (!follows_device_rule(request)) return std::unexpected(std::string(kDeviceRequestRefusedText));
    return {};
}

CommandResult orvix_device_status(TaskContext& context) {
    const auto identity = orvix_identity_access(context, false);
    if (!identity) return std::unexpected(identity.error());
    framework::Json status = framework::Json::object();
    status["configured"] = identity->has_value();
    // Being unpaired is an ordinary answer here, with a null id. The secret is left out of the
    // status.
    status["installationId"] = *identity ? framework::Json((*identity)->installation_id) : framework::Json(nullptr);
    return status;
}

CommandResult orvix_device_activate(TaskContext& context, std::string code, std::string name) {
    const auto trimmed = check_activation(code, name);
    if (!trimmed) return std::unexpected(trimmed.error());
    // The identity is stored before the service is asked, so a lost reply
    // leaves the same identity for the next attempt.
    auto identity = orvix_identity_access(context, true);
    if (!identity) return std::unexpected(identity.error());
    const OrvixCredential& credential = **identity;
    framework::Json body = framework::Json::object();
    body["code"] = code;
    body["name"] = *trimmed;
    body["installationId"] = credential.installation_id;
    body["credential"] = credential.secret;
    // No token is passed: the service learns the secret from this body, and later calls prove
    // themselves with a token made from it.
    return answered(orvix_service_exchange(context, kActivatePath, "POST", std::nullopt, body));
}

CommandResult orvix_device_context(TaskContext& context) {
    const auto credential = paired_identity(context);
    if (!credential) return std::unexpected(credential.error());
    return answered(orvix_service_exchange(context, kContextPath, "GET", orvix_device_token(*credential), std::nullopt));
}

CommandResult orvix_device_request(TaskContext& context, DeviceRequest request) {
    // Checked before the identity is read, so a forbidden call gets the same refusal whether or
    // not the terminal is paired.
    if (auto checked = check_device_request(request); !checked) return std::unexpected(checked.error());
    const auto credential = paired_identity(context);
    if (!credential) return std::unexpected(credential.error());
    framework::Json body = framework::Json::object();
    body["deviceDocumentId"] = request.device_document_id;
    body["path"] = request.path;
    body["method"] = request.method;
    if (request.body) body["body"] = *request.body;
    auto reply = orvix_service_exchange(context, kPosPath, "POST", orvix_device_token(*credential), body);
    // Reached only when a reply has arrived and before the page sees it, the moment when the
    // service has acted but the page does not know.
    if (reply) crash_point(CrashStep::replied, request.path);
    return answered(std::move(reply));
}

}  // namespace orvix

std::expected<orvix::DeviceRequest, std::string> framework::ArgValue<orvix::DeviceRequest>::read(
    const framework::Json& value) {
    return orvix::parse_device_request(value);
}
