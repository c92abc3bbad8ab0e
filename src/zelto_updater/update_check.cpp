/*
 * Runs one update check, from the command down to the shared record the page sees. The command
 * claims the update step, resets the record, asks the service off the main flow through a blocking
 * call, and then records either the update found or a failure text. The record is changed under
 * its mutex, and the request runs without holding it. The manifest passes version, address, bounds
 * and signature-format checks in that order before an update is offered.
 */
#include <chrono>
#include <vector>

#include "lib/app_config.hpp"
#include "remote/service_url.hpp"
#include "zelto_updater/device_identity.hpp"
#include "zelto_updater/installer_url.hpp"
#include "zelto_updater/prepared_update.hpp"
#include "zelto_updater/release_manifest.hpp"
#include "zelto_updater/semantic_version.hpp"
#include "zelto_updater/update_commands.hpp"
#include "zelto_updater/update_fetch.hpp"
#include "zelto_updater/updater_settings.hpp"

namespace orvix {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNoAnswerText = "No se pudo comprobar la actualización. Revisa la conexión e inténtalo después.";
constexpr std::string_view kUnavailableText = "El servicio de actualizaciones no está disponible. Inténtalo después.";
constexpr std::string_view kManifestType = "application/json";
constexpr auto kCheckConnectTimeLimit = 8s;
constexpr auto kCheckTimeLimit = 20s;
constexpr std::uint16_t kStatusNoContent = 204;

// What a check found: a newer update, or nothing newer.
struct NewerUpdate {
    ReleaseManifest manifest;
    PreparedUpdate prepared;
};
using CheckOutcome = std::expected<std::optional<NewerUpdate>, std::string>;

std::string security_failure() { return std::string(kUpdateSecurityText); }

// The manifest body, refused past its limit whether announced or received.
class ManifestReader final : public FetchReader {
public:
    bool head(std::optional<std::uint64_t> announced) override {
        // An announced length past the limit is refused before the body arrives. Without one, the
        // check in `piece` still holds the limit.
        return !announced || *announced <= kMaxManifestBodyBytes;
    }
    bool piece(std::span<const unsigned char> bytes) override {
        // Compares with the room left instead of adding sizes up. The body never passes the limit,
        // so the subtraction cannot wrap: after 65,530 bytes a piece of 6 fits and one of 7 does
        // not.
        if (bytes.size() > kMaxManifestBodyBytes - body_.size()) return false;
        body_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    }
    const std::string& body() const { return body_; }

private:
    std::string body_;
};

// The running version is part of the path, so the service can answer that nothing newer exists.
std::string check_url(AppKind kind, UpdateChannel channel, const std::string& device_id) {
    return std::string(kServiceOrigin) + "/api/" + (kind == AppKind::zelto ? "zelto" : "orvix") + "/updates/" +
           std::string(update_channel_name(channel)) + "/windows/x86_64/" + std::string(kAppVersion) +
           "?deviceId=" + device_id + "&media=1";
}

// Version rules, then (for a newer version) the address and bounds, then the
// update object; every breach is the one security text.
CheckOutcome read_manifest(const std::string& body, UpdateChannel channel, AppKind kind,
                           const std::string& public_key) {
    auto manifest = parse_release_manifest(body);
    if (!manifest) return std::unexpected(security_failure());
    const auto version = parse_release_version(manifest->version);
    // This comes before the comparison with the running version, so a pre-release on the stable
    // channel is a breach even when it is older.
    if (!version || (channel == UpdateChannel::stable && !version->pre_release.empty())) {
        return std::unexpected(security_failure());
    }
    const auto running = parse_release_version(kAppVersion);
    // An equal or older version ends here as "nothing newer", and its address, bounds and
    // signature are not looked at. `running` is read without a test, so kAppVersion has to be a
    // version that parse_release_version accepts.
    if (compare_precedence(*version, *running) != std::strong_ordering::greater) return std::nullopt;
    if (!is_allowed_installer_url(kind, manifest->url, manifest->version) || !check_manifest_bounds(*manifest)) {
        return std::unexpected(security_failure());
    }
    auto prepared = prepare_update(*manifest, public_key);
    if (!prepared) return std::unexpected(security_failure());
    // The manifest can be moved away only now, because prepare_update has read from it.
    return NewerUpdate{std::move(*manifest), std::move(*prepared)};
}

CheckOutcome ask_update_service(UpdateState& state, UpdateChannel channel, const std::string& public_key) {
    const auto device_id = obtain_device_identity(state.identity_path);
    // Without an identity no request is sent, and its own error text reaches the page.
    if (!device_id) return std::unexpected(device_id.error());
    const auto url = check_url(state.kind, channel, *device_id);
    if (!parse_absolute_url(url)) return std::unexpected(security_failure());
    ManifestReader reader;
    // The connect limit is a span of 8 seconds, while the overall limit is a fixed moment 20
    // seconds from this call.
    const auto answer = fetch_once(
        {url, std::string(kManifestType), kCheckConnectTimeLimit, std::chrono::steady_clock::now() + kCheckTimeLimit},
        reader);
    if (!answer) {
        // Only a missing answer points the user to the connection; other fetch failures get the
        // security text.
        return std::unexpected(answer.error() == FetchFailure::no_answer ? std::string(kNoAnswerText)
                                                                         : security_failure());
    }
    if (answer->status == kStatusNoContent) return std::nullopt;
    if (answer->status != kStatusOk) return std::unexpected(std::string(kUnavailableText));
    return read_manifest(reader.body(), channel, state.kind, public_key);
}

// Drops the update and the installer bytes of an earlier check before asking again, so a check
// that then fails leaves nothing old to install.
void reset_for_check(UpdateState& state, UpdateChannel channel) {
    std::scoped_lock lock(state.mutex);
    state.status = UpdateStatus{};
    state.status.status = kStatusChecking;
    state.status.channel = update_channel_name(channel);
    state.prepared_update.reset();
    state.installer_bytes.reset();
}

// Called only with an outcome that holds a value; an empty optional inside it means nothing newer.
// The channel set by the reset stays in the record.
void record_outcome(UpdateState& state, CheckOutcome& outcome) {
    std::scoped_lock lock(state.mutex);
    if (!*outcome) {
        state.status.status = kStatusIdle;
        return;
    }
    auto& found = **outcome;
    state.status.status = kStatusAvailable;
    state.status.available = true;
    // A fresh id for each update found means that an id from an earlier check no longer names the
    // current one.
    state.status.update_id = new_uuid_v4();
    state.status.version = found.manifest.version;
    if (found.manifest.notes) state.status.notes = sanitize_release_notes(*found.manifest.notes);
    state.prepared_update = std::move(found.prepared);
}

}  // namespace

CommandResult check_zelto_update(TaskContext& context, UpdateChannel channel, std::shared_ptr<UpdateState> state) {
    auto guard = begin_update_step(state, kStatusChecking, std::nullopt);
    // A refused start returns before the reset, so the step already running keeps its record.
    if (!guard) return std::unexpected(guard.error());
    reset_for_check(*state, channel);
    emit_update_progress(context.app, *state);

    const auto settings = read_updater_settings(context.app.config());
    // Unreadable settings become a failed outcome instead of an early return, so the step still
    // ends and reports below.
    auto outcome = settings ? context.blocking([&] { return ask_update_service(*state, channel, settings->public_key); })
                            : CheckOutcome(std::unexpected(security_failure()));
    std::optional<std::string> failure;
    if (outcome) {
        record_outcome(*state, outcome);
    } else {
        failure = outcome.error();
    }
    // The failure travels inside the status, so the command itself succeeds. The last event is
    // sent after the step has ended and shows the final state.
    const auto status = end_update_step(*guard, std::move(failure));
    emit_update_progress(context.app, *state);
    return update_status_json(status);
}

}  // namespace orvix
