#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/json.hpp"
#include "lib/app_kind.hpp"

namespace orvix {

inline constexpr std::string_view kUpdateSecurityText = "La actualización recibida no cumple las comprobaciones de seguridad.";
inline constexpr std::string_view kCurrentVersion = "0.4.3";

// What the page sees of the updater.
struct UpdateStatus {
    std::string status = "idle";
    std::string channel = "stable";
    std::string current_version{kCurrentVersion};
    bool available = false;
    std::optional<std::string> update_id;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> total_bytes;
    std::optional<std::string> error;
};

struct UpdateState {
    AppKind kind;
    std::filesystem::path identity_path;
    std::mutex mutex;
    UpdateStatus status;  // under mutex
    bool busy = false;    // under mutex
};

std::expected<std::shared_ptr<UpdateState>, std::string> new_update_state(const std::filesystem::path& data_folder,
                                                                          std::string_view identifier);
UpdateStatus update_status_snapshot(UpdateState& state);
framework::Json update_status_json(const UpdateStatus& status);

}  // namespace orvix
