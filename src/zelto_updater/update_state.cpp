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

}  // namespace orvix
