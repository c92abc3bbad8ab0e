#include "framework/gtk/shell.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "framework/gtk/bridge_message.hpp"
#include "framework/gtk/bridge_script.hpp"
#include "framework/gtk/compositing.hpp"
#include "lib/app_config.hpp"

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

// The window's own engine only reads the page's messages, without its compiler
// from its start. With the compiler's tiers left on, the check of the messages
// with long texts, once warm, crashed the compiler's threads and the window.
TEST(WindowEngine, RunsWithoutItsCompilerFromItsStart) {
    constexpr int kMessages = 2000;  // a busy day's saves of long documents, and more than enough to warm up
    const std::string compositing(kCompositingVariable);
    g_setenv(compositing.c_str(), "off", TRUE);  // no display to ask
    auto events = std::make_shared<PageEvents>();
    Application app(orvix::app_config(), events);
    const AssetTable assets({}, "");
    auto key = InvokeKey::generate();
    ASSERT_TRUE(key.has_value());
    const Shell shell(app, assets, std::move(*key), events, ShellOptions{});
    g_unsetenv(compositing.c_str());

    JSCContext* context = jsc_context_new();
    for (const auto* tier : {"useJIT", "useBaselineJIT", "useDFGJIT", "useFTLJIT", "useRegExpJIT"}) {
        gboolean on = TRUE;
        EXPECT_TRUE(jsc_options_get_boolean(tier, &on)) << tier;
        EXPECT_FALSE(on) << tier;
    }
    ASSERT_FALSE(HasFailure()) << "a tier of the compiler is on: the messages below would crash its threads";
    const auto script = "[JSON.stringify({command: 'save', args: {text: null}, raw: ['text']}), 'x'.repeat(" +
                        std::to_string(kLiftedTextLength) + ")]";
    JSCValue* message = jsc_context_evaluate(context, script.c_str(), -1);
    for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(read_message(message).has_value()) << "message " << i;
    g_object_unref(message);
    g_object_unref(context);
}

// Replies and events are handed over by the threads that answer commands. No
// loop runs here, so the main context is free: work handed over must still
// wait for the main thread, in the order it was handed over.
TEST(MainLoop, WorkFromAnotherThreadRunsOnlyOnTheMainThreadInOrder) {
    constexpr int kHandedOver = 3;
    std::mutex mutex;
    std::vector<std::pair<int, std::thread::id>> ran;
    std::thread worker([&] {
        for (int i = 0; i < kHandedOver; ++i) {
            on_main_loop([&, i] {
                const std::scoped_lock lock(mutex);
                ran.emplace_back(i, std::this_thread::get_id());
            });
        }
    });
    worker.join();
    {
        const std::scoped_lock lock(mutex);
        EXPECT_TRUE(ran.empty()) << "ran in the thread that handed it over";
    }

    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    std::vector<std::pair<int, std::thread::id>> expected;
    for (int i = 0; i < kHandedOver; ++i) expected.emplace_back(i, std::this_thread::get_id());
    EXPECT_EQ(ran, expected);
}

}  // namespace
}  // namespace framework::gtk
