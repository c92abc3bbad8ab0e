#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/application.hpp"
#include "framework/core/json.hpp"
#include "lib/app_config.hpp"
#include "lib/app_kind.hpp"
#include "zelto_updater/prepared_update.hpp"

namespace orvix {

inline constexpr std::string_view kUpdateSecurityText = "La actualización recibida no cumple las comprobaciones de seguridad.";
inline constexpr std::string_view kUpdateBusyText = "La aplicación ya está comprobando o preparando una actualización.";
inline constexpr std::string_view kUpdateNotPreparedText =
    "Esta actualización ya no está preparada. Comprueba las actualizaciones de nuevo.";
inline constexpr std::string_view kUpdateInterruptedText =
    "Se interrumpió la preparación de la actualización. Puedes comprobarla de nuevo.";
inline constexpr std::string_view kUpdateProgressEvent = "zelto-update-progress";

inline constexpr std::string_view kStatusIdle = "idle";
inline constexpr std::string_view kStatusChecking = "checking";
inline constexpr std::string_view kStatusAvailable = "available";
inline constexpr std::string_view kStatusDownloading = "downloading";
inline constexpr std::string_view kStatusReady = "ready";
inline constexpr std::string_view kStatusInstalling = "installing";
inline constexpr std::string_view kStatusError = "error";

// What the page sees of the updater.
struct UpdateStatus {
    std::string status{kStatusIdle};
    std::string channel = "stable";
    std::string current_version{kAppVersion};
    bool available = false;
    std::optional<std::string> update_id;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> total_bytes;
    std::optional<std::string> error;
};

// The verified installer, shared so a snapshot or an install never copies it.
using InstallerBytes = std::shared_ptr<const std::vector<unsigned char>>;

struct UpdateState {
    AppKind kind;
    std::filesystem::path identity_path;
    std::mutex mutex;
    UpdateStatus status;                            // under mutex
    std::optional<PreparedUpdate> prepared_update;  // under mutex
    InstallerBytes installer_bytes;                 // under mutex
    bool busy = false;                              // under mutex
};

std::expected<std::shared_ptr<UpdateState>, std::string> new_update_state(const std::filesystem::path& data_folder,
                                                                          std::string_view identifier);
UpdateStatus update_status_snapshot(UpdateState& state);
framework::Json update_status_json(const UpdateStatus& status);

// The token of a running step. Dropped before end_update_step consumed it, it
// leaves the record in error with the interruption text and not busy.
class UpdateStepGuard {
public:
    explicit UpdateStepGuard(std::shared_ptr<UpdateState> state) : state_(std::move(state)) {}
    UpdateStepGuard(UpdateStepGuard&& other) noexcept : state_(std::move(other.state_)) {}
    UpdateStepGuard& operator=(UpdateStepGuard&&) = delete;
    UpdateStepGuard(const UpdateStepGuard&) = delete;
    UpdateStepGuard& operator=(const UpdateStepGuard&) = delete;
    ~UpdateStepGuard();

    UpdateState& state() const { return *state_; }

private:
    friend UpdateStatus end_update_step(UpdateStepGuard& guard, std::optional<std::string> failure);
    friend UpdateStatus end_failed_install_step(UpdateStepGuard& guard, std::string failure);
    std::shared_ptr<UpdateState> state_;  // null once finished
};

// Starts a step: refused while another runs, or when `update_id` is given
// and is not the stored one.
std::expected<UpdateStepGuard, std::string> begin_update_step(const std::shared_ptr<UpdateState>& state,
                                                              std::string_view status,
                                                              std::optional<std::string_view> update_id);

// Ends a step, in error when a failure text is given, and answers the status.
UpdateStatus end_update_step(UpdateStepGuard& guard, std::optional<std::string> failure);

// Ends an install step that failed: back to "ready" while the installer and
// the update are still held, else "error"; the failure text either way.
UpdateStatus end_failed_install_step(UpdateStepGuard& guard, std::string failure);

// Sends the current status to the page as the progress event.
void emit_update_progress(framework::Application& app, UpdateState& state);

}  // namespace orvix
