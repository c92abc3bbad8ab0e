#pragma once

#include <expected>
#include <string>

#include "framework/core/application.hpp"

namespace orvix {

// The updater facility's settings of the build's configuration, as the
// update commands use them.
struct UpdaterSettings {
    std::string public_key;  // base64 of a minisign public-key file
};

// Fails with a text naming the damaged setting. In test builds a key made for
// the test run may stand in for the configured one.
std::expected<UpdaterSettings, std::string> read_updater_settings(const framework::AppConfig& config);

// The facility's registration at start-up: its settings must be readable.
std::expected<void, std::string> register_updater_facility(const framework::Application& app);

}  // namespace orvix
