#include "framework/gtk/shell.hpp"

#include <gtest/gtest.h>

#include "framework/gtk/bridge_script.hpp"

namespace framework::gtk {
namespace {

TEST(AppOrigin, OnlyTheAppSchemeOnLocalhostIsOurs) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"app://localhost/index.html", true},
        {"app://localhost/assets/index-abc.js?v=1#x", true},
        {"app://localhost", true},
        {"APP://LOCALHOST/index.html", false},  // the web view sends it lower-cased
        {"app://localhost:8080/index.html", false},
        {"app://user@localhost/index.html", false},
        {"app://evil/index.html", false},
        {"app://localhost.evil/index.html", false},
        {"http://localhost/index.html", false},
        {"https://api.quolvane.example/", false},
        {"about:blank", false},
        {"data:text/html,<p>x</p>", false},
        {"blob:app://localhost/1234", false},
        {"", false},
        {"not a uri", false},
    };
    for (const auto& [uri, ours] : cases) EXPECT_EQ(is_app_origin(uri), ours) << uri;
}

TEST(BridgeScript, CarriesTheKeyAndDefinesTheShellObject) {
    const std::string key(64, 'a');
    const auto script = bridge_script(key);
    EXPECT_NE(script.find("const key = \"" + key + "\";"), std::string::npos);
    EXPECT_NE(script.find("'__QUOLVANE_SHELL__'"), std::string::npos);
    EXPECT_NE(script.find("messageHandlers[\"quolvane\"]"), std::string::npos);
    EXPECT_EQ(script.find("@KEY@"), std::string::npos);
}

TEST(EventScript, NamesAndPayloadsCannotBreakOutOfTheirStrings) {
    const auto script = event_script("a\");alert(1);//", Json{{"text", "</script>\u2028\""}});
    EXPECT_EQ(script,
              "window.__QUOLVANE_EVENTS__ && window.__QUOLVANE_EVENTS__.dispatch(\"a\\\");alert(1);//\", "
              "\"{\\\"text\\\":\\\"</script>\\u2028\\\\\\\"\\\"}\");");
}

}  // namespace
}  // namespace framework::gtk
