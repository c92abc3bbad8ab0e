#include "framework/gtk/shell.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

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

// When the last script context of the page's messages goes, JavaScriptCore
// tears its engine down through shared_ptr code that this program's own copy
// stands in for; the sanitised build must live through it.
TEST(ScriptContext, DroppingTheLastContextEndsItsEngineQuietly) {
    for (int round = 0; round < 2; ++round) {
        JSCContext* context = jsc_context_new();
        JSCValue* value = jsc_context_evaluate(context, "[1, 2, 3].map((x) => x * 2).join(',')", -1);
        gchar* text = jsc_value_to_string(value);
        EXPECT_STREQ(text, "2,4,6");
        g_free(text);
        g_object_unref(value);
        g_object_unref(context);
    }
}

}  // namespace
}  // namespace framework::gtk
