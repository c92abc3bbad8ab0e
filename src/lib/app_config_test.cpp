/*
 * Checks the built-in description as build_app_context reads it, value by value, then feeds the
 * same function broken texts. The expected values are literal, so an intended change to the
 * description has to be made here too.
 */
#include "lib/app_config.hpp"

#include <gtest/gtest.h>

namespace orvix {
namespace {

TEST(AppConfig, TheMainWindowAndIdentityComeFromTheDescription) {
    auto config = build_app_context();
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->product_name, "Quolvane Orvix");
    EXPECT_EQ(config->identifier, QUOLVANE_IDENTIFIER);
    EXPECT_EQ(config->version, kAppVersion);
    // The package block carries the same version, filled in by the build.
    EXPECT_EQ(framework::Json::parse(kAppConfigDescription)["package"]["version"], std::string(kAppVersion));
    // Asserted, not just expected: front() on an empty list would be undefined.
    ASSERT_EQ(config->windows.size(), 1u);
    const auto& main = config->windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "/index.html");
    EXPECT_EQ(main.title, "Quolvane Orvix");
    EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(1080, 900));
    EXPECT_EQ(std::make_pair(main.min_width, main.min_height), std::make_pair(360, 480));
    EXPECT_FALSE(main.decorations);
    EXPECT_TRUE(main.centered);
    EXPECT_FALSE(main.fullscreen);
    EXPECT_EQ(main.background.red, 12);
    EXPECT_EQ(main.background.green, 10);
    EXPECT_EQ(main.background.blue, 19);
    EXPECT_EQ(main.background.alpha, 255);
    // Changes whenever the set granted to the main window gains or loses an entry.
    EXPECT_EQ(config->capabilities.granted("main").size(), 104u);
    // The {{current_version}} placeholder must still be unexpanded in the configuration.
    EXPECT_EQ(config->plugins["updater"]["endpoints"][0],
              std::string(QUOLVANE_SERVICE_ORIGIN) + "/api/orvix/updates/stable/windows/x86_64/{{current_version}}");
    EXPECT_EQ(config->plugins["updater"]["allowDowngrades"], false);
}

TEST(AppConfig, ThePolicyKeepsItsDirectiveOrderAndNamesTheServiceOrigin) {
    auto config = build_app_context();
    ASSERT_TRUE(config.has_value());
    // Compared as one exact string, so moving a directive or changing a space fails.
    const std::string expected = std::string("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; ") +
                                 "img-src 'self' https: data: blob:; connect-src " + QUOLVANE_SERVICE_ORIGIN +
                                 " wss://*.pusher.com; font-src 'self' data:; media-src 'self' blob:; " +
                                 "object-src 'none'; frame-src 'none'; base-uri 'self'";
    EXPECT_EQ(config->content_security_policy, expected);
}

TEST(AppConfig, ADamagedDescriptionFailsWithItsReason) {
    // In turn: not JSON, a missing key, a number where text is needed, and an array where an
    // object is needed.
    for (const auto* description : {"", "{}", R"({"productName": 5})", "[1, 2]"}) {
        auto config = build_app_context(description);
        ASSERT_FALSE(config.has_value()) << description;
        EXPECT_TRUE(config.error().starts_with("the application configuration is damaged")) << config.error();
    }
}

}  // namespace
}  // namespace orvix
