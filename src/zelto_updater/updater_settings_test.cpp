/*
 * Runs the updater settings through both entry points, reading them and registering the facility,
 * on the build's own configuration and on damaged copies of it. The tests share one piece of
 * process-wide state, the environment variable that replaces the configured key, so the test that
 * sets it also clears it before and after.
 */
#include "zelto_updater/updater_settings.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/app_config.hpp"

namespace orvix {
namespace {

using framework::Json;

TEST(UpdaterSettings, TheBuildsSettingsRegisterAndGiveTheConfiguredKey) {
    // A value inherited from the calling shell would replace the configured key and make the
    // comparison below fail.
    unsetenv("QUOLVANE_TEST_UPDATE_PUBLIC_KEY");
    const auto config = app_config();
    const auto settings = read_updater_settings(config);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->public_key, config.plugins["updater"]["pubkey"].get<std::string>());
    EXPECT_TRUE(register_updater_facility(framework::Application(config, nullptr)));

    // Test builds let a key made for the run stand in.
    setenv("QUOLVANE_TEST_UPDATE_PUBLIC_KEY", "clave", 1);
    EXPECT_EQ(read_updater_settings(config)->public_key, "clave");
    unsetenv("QUOLVANE_TEST_UPDATE_PUBLIC_KEY");
}

TEST(UpdaterSettings, DamagedSettingsStopTheRegistration) {
    const std::vector<std::pair<std::string, Json>> cases = {
        {"no facility settings", Json::object()},
        {"a key that is not text", Json{{"updater", {{"pubkey", 1}, {"endpoints", Json::array()}}}}},
        {"no endpoints", Json{{"updater", {{"pubkey", ""}}}}},
        {"a plain HTTP endpoint",
         Json{{"updater", {{"pubkey", ""}, {"endpoints", {"http://api.quolvane.example/api/orvix/updates"}}}}}},
    };
    // Each case starts from a fresh configuration and replaces all of its plugins, so only the
    // named damage differs and nothing carries over from the case before.
    for (const auto& [name, plugins] : cases) {
        auto config = app_config();
        config.plugins = plugins;
        const auto registered = register_updater_facility(framework::Application(config, nullptr));
        ASSERT_FALSE(registered) << name;
        EXPECT_TRUE(registered.error().starts_with("the updater settings are damaged: ")) << name;
    }
}

}  // namespace
}  // namespace orvix
