/*
 * Reads the updater's section of the application config and refuses it when it is malformed. The
 * section, the key and the endpoints are checked in that order, and the first fault decides the
 * error text.
 */
#include "zelto_updater/updater_settings.hpp"

#include <cstdlib>

namespace orvix {
namespace {

constexpr std::string_view kUpdaterFacility = "updater";
constexpr std::string_view kDamagedText = "the updater settings are damaged: ";
constexpr std::string_view kSecureEndpointPrefix = "https://";

std::unexpected<std::string> damaged(std::string_view reason) {
    return std::unexpected(std::string(kDamagedText) + std::string(reason));
}

}  // namespace

std::expected<UpdaterSettings, std::string> read_updater_settings(const framework::AppConfig& config) {
    // find runs only on an object; any other value gives the end iterator and so counts as
    // missing.
    const auto settings = config.plugins.is_object() ? config.plugins.find(kUpdaterFacility) : config.plugins.end();
    if (settings == config.plugins.end() || !settings->is_object()) return damaged("missing");
    const auto key = settings->find("pubkey");
    if (key == settings->end() || !key->is_string()) return damaged("pubkey is not a text");
    const auto endpoints = settings->find("endpoints");
    if (endpoints == settings->end() || !endpoints->is_array()) return damaged("endpoints is not a list");
    // One entry without the prefix refuses the whole settings; an empty list passes.
    for (const auto& endpoint : *endpoints) {
        if (!endpoint.is_string() || !endpoint.get<std::string>().starts_with(kSecureEndpointPrefix)) {
            return damaged("an endpoint does not use HTTPS");
        }
    }
    UpdaterSettings out{key->get<std::string>()};
#ifdef QUOLVANE_TEST_HOOKS
    // Applied after the checks, so the config must be well formed even when a test supplies the
    // key.
    if (const char* test_key = std::getenv("QUOLVANE_TEST_UPDATE_PUBLIC_KEY")) out.public_key = test_key;
#endif
    return out;
}

// Only validates: the settings read here are dropped.
std::expected<void, std::string> register_updater_facility(const framework::Application& app) {
    const auto settings = read_updater_settings(app.config());
    if (!settings) return std::unexpected(settings.error());
    return {};
}

}  // namespace orvix
