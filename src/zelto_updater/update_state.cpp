/*
 * Keeps the record of what the updater is doing and lets one step run at a time. begin_update_step
 * sets busy under the mutex and hands out a guard; the end functions take the state out of that
 * guard, and its destructor covers a step that was left early. Progress events are built from a
 * snapshot, so the mutex is not held while they are sent.
 */
#include "zelto_updater/update_state.hpp"

namespace orvix {

std::expected<std::shared_ptr<UpdateState>, std::string> new_update_state(const std::filesystem::path& data_folder,
                                                                          std::string_view identifier) {
    const auto kind = application_kind(identifier);
    if (!kind) return std::unexpected(std::string(kUpdateSecurityText));
    auto state = std::make_shared<UpdateState>();
    state->kind = *kind;
    state->identity_path =
        data_folder / (*kind == AppKind::zelto ? "zelto-updater-device.json" : "orvix-updater-device.json");
    return state;
}

UpdateStatus update_status_snapshot(UpdateState& state) {
    std::scoped_lock lock(state.mutex);
    return state.status;
}

// Unset optional members are left out, not written as null.
framework::Json update_status_json(const UpdateStatus& status) {
    framework::Json out = framework::Json::object();
    out["status"] = status.status;
    out["channel"] = status.channel;
    out["currentVersion"] = status.current_version;
    out["available"] = status.available;
    if (status.update_id) out["updateId"] = *status.update_id;
    if (status.version) out["version"] = *status.version;
    if (status.notes) out["notes"] = *status.notes;
    out["downloadedBytes"] = status.downloaded_bytes;
    if (status.total_bytes) out["totalBytes"] = *status.total_bytes;
    if (status.error) out["error"] = *status.error;
    return out;
}

UpdateStepGuard::~UpdateStepGuard() {
    // A guard that was moved from or already ended holds null and changes nothing.
    if (!state_) return;
    std::scoped_lock lock(state_->mutex);
    state_->busy = false;
    state_->status.status = kStatusError;
    state_->status.error = std::string(kUpdateInterruptedText);
}

std::expected<UpdateStepGuard, std::string> begin_update_step(const std::shared_ptr<UpdateState>& state,
                                                              std::string_view status,
                                                              std::optional<std::string_view> update_id) {
    std::scoped_lock lock(state->mutex);
    if (state->busy) return std::unexpected(std::string(kUpdateBusyText));
    // Without a given id the stored one is not looked at. While none is stored, every given id is
    // refused, since an empty optional equals no text.
    if (update_id && state->status.update_id != *update_id) return std::unexpected(std::string(kUpdateNotPreparedText));
    state->busy = true;
    state->status.status = status;
    state->status.error.reset();
    return UpdateStepGuard(state);
}

// Without a failure the status text stays as the step left it: a check that sets nothing else
// still reads "checking".
UpdateStatus end_update_step(UpdateStepGuard& guard, std::optional<std::string> failure) {
    // Emptying the guard keeps its destructor from reporting an interruption. A guard can be ended
    // only once, as a second call would dereference null.
    auto state = std::move(guard.state_);
    std::scoped_lock lock(state->mutex);
    state->busy = false;
    if (failure) {
        state->status.status = kStatusError;
        state->status.error = std::move(failure);
    }
    return state->status;
}

UpdateStatus end_failed_install_step(UpdateStepGuard& guard, std::string failure) {
    auto state = std::move(guard.state_);
    std::scoped_lock lock(state->mutex);
    state->busy = false;
    // With the bytes and an id still held, "installing" goes back to "ready" and the install can
    // be retried without a download; with the bytes gone it becomes "error".
    const bool still_ready =
        state->status.status == kStatusInstalling && state->installer_bytes && state->status.update_id;
    state->status.status = still_ready ? kStatusReady : kStatusError;
    state->status.error = std::move(failure);
    return state->status;
}

void emit_update_progress(framework::Application& app, UpdateState& state) {
    app.emit(kUpdateProgressEvent, update_status_json(update_status_snapshot(state)));
}

}  // namespace orvix
