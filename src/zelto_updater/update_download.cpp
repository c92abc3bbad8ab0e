/*
 * Downloads the installer of an already prepared update into memory, checks it, and publishes the
 * bytes in the shared UpdateState. A command first passes admission, then begins a step, clears
 * the results of the previous download and runs the transfer inside context.blocking.
 * InstallerReader collects the body and updates the counters under the state mutex, while
 * fetch_installer follows redirects. The bytes reach the state only after the URL, length, content
 * and signature checks have all passed, and a failure in them ends the step with a text for the
 * user.
 */
#include <chrono>
#include <vector>

#include "zelto_updater/installer_check.hpp"
#include "zelto_updater/installer_url.hpp"
#include "zelto_updater/prepared_update.hpp"
#include "zelto_updater/release_manifest.hpp"
#include "zelto_updater/update_commands.hpp"
#include "zelto_updater/update_fetch.hpp"

namespace orvix {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNotSafelyDownloadedText =
    "No se pudo descargar la actualización de forma segura. Puedes intentarlo después.";
constexpr std::string_view kDownloadUnavailableText =
    "La descarga de la actualización no está disponible. Inténtalo después.";
constexpr std::string_view kDownloadInterruptedText = "La descarga se interrumpió. No se instaló la actualización.";
constexpr std::string_view kSignatureRefusedText =
    "No se pudo verificar la firma de la actualización. No se instalará.";
constexpr std::string_view kInstallerType = "application/octet-stream";
constexpr auto kDownloadConnectTimeLimit = 10s;
// Shared by the whole redirect chain, whereas the connect limit is handed anew to each request: if
// the first hop takes 30 s, 150 s remain for the rest.
constexpr auto kDownloadTimeLimit = 180s;
constexpr auto kProgressInterval = 150ms;
constexpr std::uint16_t kRedirectMin = 300;
constexpr std::uint16_t kRedirectMax = 399;

// The installer as it arrives: its length rules, the counters the page sees
// and a progress event at most every kProgressInterval.
class InstallerReader final : public FetchReader {
public:
    InstallerReader(framework::Application& app, UpdateState& state, std::optional<std::uint64_t> manifest_size)
        : app_(app), state_(state), manifest_size_(manifest_size) {}

    bool head(std::optional<std::uint64_t> announced) override {
        // Both bounds are inclusive. An answer without a length is accepted here, so the cap in
        // piece() still has to hold for it.
        if (announced && (*announced > kMaxInstallerBytes || *announced < kMinInstallerBytes ||
                          (manifest_size_ && *announced != *manifest_size_))) {
            return false;
        }
        announced_ = announced;
        {
            std::scoped_lock lock(state_.mutex);
            state_.status.total_bytes = announced ? announced : manifest_size_;
        }
        // Starts the progress interval, so the first event comes no sooner than 150 ms after the
        // head.
        clock_ = Clock::now();
        return true;
    }

    bool piece(std::span<const unsigned char> bytes) override {
        // Subtracting from the maximum avoids overflow in a sum, and cannot wrap because bytes_
        // never grows past that maximum.
        if (bytes.size() > kMaxInstallerBytes - bytes_.size()) return false;
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        {
            std::scoped_lock lock(state_.mutex);
            state_.status.downloaded_bytes = bytes_.size();
        }
        // With pieces at 100, 160, 250 and 320 ms after the head, events go out at 160 and 320.
        // The lock above is already released, so the mutex is not held here while the event is
        // emitted.
        if (Clock::now() - clock_ >= kProgressInterval) {
            emit_update_progress(app_, state_);
            clock_ = Clock::now();
        }
        return true;
    }

    std::optional<std::uint64_t> announced() const { return announced_; }
    std::vector<unsigned char>& bytes() { return bytes_; }

private:
    framework::Application& app_;
    UpdateState& state_;
    std::optional<std::uint64_t> manifest_size_;
    std::optional<std::uint64_t> announced_;
    std::vector<unsigned char> bytes_;
    Clock::time_point clock_;
};

std::string fetch_failure_text(FetchFailure failure) {
    switch (failure) {
        case FetchFailure::no_answer:
            return std::string(kNotSafelyDownloadedText);
        case FetchFailure::interrupted:
            return std::string(kDownloadInterruptedText);
        // Both share the general security text below the switch.
        case FetchFailure::setup:
        case FetchFailure::stopped:
            break;
    }
    return std::string(kUpdateSecurityText);
}

// The installer's URL, then each redirect the policy admits, under one time
// budget; the reader gets the body of the final 200 answer.
std::expected<void, std::string> fetch_installer(const std::string& url, InstallerReader& reader) {
    const auto deadline = Clock::now() + kDownloadTimeLimit;
    // The last entry is the URL being fetched; the whole chain, starting URL included, goes to the
    // redirect policy.
    std::vector<std::string> visited = {url};
    while (true) {
        const auto answer =
            fetch_once({visited.back(), std::string(kInstallerType), kDownloadConnectTimeLimit, deadline}, reader);
        if (!answer) return std::unexpected(fetch_failure_text(answer.error()));
        // A 3xx answer without a location is not followed; it drops to the status check below and
        // is reported as unavailable.
        if (answer->status >= kRedirectMin && answer->status <= kRedirectMax && answer->location) {
            if (!updater_redirect_allowed(*answer->location, visited)) {
                return std::unexpected(std::string(kNotSafelyDownloadedText));
            }
            visited.push_back(*answer->location);
            continue;
        }
        if (answer->status != kStatusOk) return std::unexpected(std::string(kDownloadUnavailableText));
        return {};
    }
}

// Runs the checks in order and stops at the first refusal, leaving the state without installer
// bytes, since reset_for_download has dropped the old ones.
std::expected<void, std::string> download_and_verify(framework::Application& app, UpdateState& state,
                                                     const PreparedUpdate& update) {
    if (!is_allowed_installer_url(state.kind, update.url, update.version)) {
        return std::unexpected(std::string(kUpdateSecurityText));
    }
    InstallerReader reader(app, state, update.size);
    if (auto fetched = fetch_installer(update.url, reader); !fetched) return fetched;
    auto& bytes = reader.bytes();
    // Catches a body shorter or longer than its announced length; without an announcement this
    // comparison is skipped.
    if (reader.announced() && bytes.size() != *reader.announced()) {
        return std::unexpected(std::string(kUpdateSecurityText));
    }
    if (!check_installer_bytes(bytes, update.size, update.sha256)) {
        return std::unexpected(std::string(kUpdateSecurityText));
    }
    if (!verify_update_signature(update, bytes)) return std::unexpected(std::string(kSignatureRefusedText));
    // Status and bytes change under one lock because admit_download takes the pair as proof of a
    // finished download. The move hands over the very buffer that was verified and leaves the
    // reader's copy unusable.
    std::scoped_lock lock(state.mutex);
    state.status.status = kStatusReady;
    state.installer_bytes = std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
    return {};
}

// Refusals before the step begins; an installer already verified for this
// update is answered as it stands.
std::expected<std::optional<UpdateStatus>, std::string> admit_download(UpdateState& state,
                                                                       const std::string& update_id) {
    std::scoped_lock lock(state.mutex);
    if (state.busy) return std::unexpected(std::string(kUpdateBusyText));
    if (state.status.update_id != update_id) return std::unexpected(std::string(kUpdateNotPreparedText));
    if (state.installer_bytes && state.status.status == kStatusReady) return state.status;
    return std::nullopt;
}

// Returns a copy of the prepared update so the transfer can read it without holding the mutex.
// Resetting installer_bytes drops only the state's reference; any other holder of the shared
// pointer keeps its buffer.
std::optional<PreparedUpdate> reset_for_download(UpdateState& state) {
    std::scoped_lock lock(state.mutex);
    if (!state.prepared_update) return std::nullopt;
    state.installer_bytes.reset();
    state.status.total_bytes.reset();
    state.status.downloaded_bytes = 0;
    return state.prepared_update;
}

}  // namespace

CommandResult download_zelto_update(TaskContext& context, std::string update_id, std::shared_ptr<UpdateState> state) {
    const auto admitted = admit_download(*state, update_id);
    if (!admitted) return std::unexpected(admitted.error());
    if (*admitted) return update_status_json(**admitted);
    // The mutex was released after admission, so the state may have changed since; a refusal here
    // must be handled as well.
    auto guard = begin_update_step(state, kStatusDownloading, update_id);
    if (!guard) return std::unexpected(guard.error());
    const auto update = reset_for_download(*state);
    // Without an update object the step is abandoned as interrupted.
    if (!update) return std::unexpected(std::string(kUpdateNotPreparedText));
    emit_update_progress(context.app, *state);

    const auto done = context.blocking([&] { return download_and_verify(context.app, *state, *update); });
    // A failed download is not a command error: its text goes into end_update_step and the caller
    // receives the resulting status as JSON. Only refusals before the transfer return an error.
    const auto status = end_update_step(*guard, done ? std::nullopt : std::optional<std::string>(done.error()));
    emit_update_progress(context.app, *state);
    return update_status_json(status);
}

}  // namespace orvix
