/*
 * Tests permission resolution directly, then the built-in commands through a whole application
 * with a headless window. The direct tests resolve one realistic capability for the window "main"
 * and probe what it grants and refuses. The Builtins fixture gives the same set to an Application,
 * sends commands in the form "plugin:group|operation", and checks the replies as well as the state
 * left in the window and the recorded events.
 */
#include "framework/core/capabilities.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "framework/core/application.hpp"
#include "framework/host/headless_window.hpp"
#include "testing/test_support.hpp"

namespace framework {
namespace {

// Nine group defaults and eight single window operations. The updater group is left out on purpose
// of the refusal tests, which expect its operations to be denied.
const std::vector<std::string> kMainWindowPermissions = {
    "app:default",       "event:default",          "image:default",           "menu:default",
    "path:default",      "resources:default",      "tray:default",            "webview:default",
    "window:default",    "window:allow-close",     "window:allow-destroy",    "window:allow-minimize",
    "window:allow-set-fullscreen", "window:allow-set-min-size", "window:allow-start-dragging",
    "window:allow-toggle-maximize", "window:allow-set-content-covered"};

// The application's own version, whatever it is: the framework only answers it back.
constexpr const char* kConfiguredVersion = "2.7.1";

// Resolves one capability for the window "main", limited to the program's own page. The fixture
// uses it too, so a change here shifts the expectations of nearly every test below.
CapabilitySet main_window_set() {
    auto set = CapabilitySet::resolve({Capability{"main-window-capability", {"main"}, true, kMainWindowPermissions}});
    EXPECT_TRUE(set.has_value());
    return *set;
}

TEST(CapabilitySet, GrantsTheDefaultsOfEachGroupAndTheEightWindowOperations) {
    const auto set = main_window_set();
    // The defaults add up to 92: app 8, event 4, image 5, menu 22, path 8, resources 1, tray 12,
    // webview 4 and window 28. The eight allowed window operations are outside those defaults and
    // bring the total to 100. Adding a default operation to one of these groups changes this
    // number.
    EXPECT_EQ(set.granted("main").size(), 100u);
    // The first eight come from "allow-" permissions, the last three from "window:default". Names
    // are given with underscores, the form in which operations are stored.
    for (const auto* operation : {"close", "destroy", "minimize", "set_fullscreen", "set_min_size", "start_dragging",
                                  "toggle_maximize", "set_content_covered", "is_fullscreen", "inner_size", "internal_toggle_maximize"}) {
        EXPECT_TRUE(set.allows("main", true, "window", operation)) << operation;
    }
    EXPECT_TRUE(set.allows("main", true, "event", "listen"));
    EXPECT_TRUE(set.allows("main", true, "app", "version"));
}

TEST(CapabilitySet, RefusesEverythingElse) {
    const auto set = main_window_set();
    // Apart from the last pair, these are real operations that lie outside their group's defaults
    // and are not allowed singly. The last names a group absent from the table, which must be
    // refused like the others.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"window", "set_size"},        {"window", "set_position"},   {"window", "hide"},
        {"window", "show"},            {"window", "set_title"},      {"window", "set_decorations"},
        {"window", "set_always_on_top"}, {"window", "set_focus"},    {"window", "maximize"},
        {"window", "unminimize"},      {"window", "center"},         {"window", "create"},
        {"webview", "create_webview"}, {"webview", "create_webview_window"}, {"webview", "print"},
        {"webview", "set_webview_zoom"}, {"webview", "clear_all_browsing_data"}, {"app", "exit"},
        {"app", "restart"},            {"updater", "check"},         {"updater", "download"},
        {"updater", "install"},        {"updater", "download_and_install"}, {"nothing", "at_all"}};
    for (const auto& [group, operation] : refused) {
        EXPECT_FALSE(set.allows("main", true, group, operation)) << group << "|" << operation;
    }
    // "window|close" is granted to "main" on its own page, so each of these fails for a single
    // reason: another window, another page, or a set with no grants.
    EXPECT_FALSE(set.allows("other", true, "window", "close"));
    EXPECT_FALSE(set.allows("main", false, "window", "close"));
    EXPECT_FALSE(CapabilitySet().allows("main", true, "window", "close"));
}

TEST(CapabilitySet, AnUnknownPermissionFailsToResolve) {
    // Four ways to miss the table: an operation the group lacks, an unknown group, no colon at
    // all, and an "allow-" with nothing after it.
    for (const auto* permission : {"window:allow-fly", "nowhere:default", "window", "window:allow-"}) {
        auto set = CapabilitySet::resolve({Capability{"c", {"main"}, true, {permission}}});
        ASSERT_FALSE(set.has_value()) << permission;
        EXPECT_NE(set.error().find(permission), std::string::npos);
    }
}

// Keeps each event with its payload in order of arrival, so tests can check both what was
// delivered and that refused events were not.
class RecordedEvents : public EventSink {
public:
    void emit(std::string_view event, const Json& payload) override {
        seen.push_back(Json{{"event", event}, {"payload", payload}});
    }
    std::vector<Json> seen;
};

// Every test gets a new application with one window, "main". The fixture keeps shared pointers to
// the window and the event sink, so a test can see effects the replies don't show.
class Builtins : public ::testing::Test {
protected:
    Builtins() : app_(AppConfig{.product_name = "Quolvane Orvix",
                                .identifier = "com.quolvane.orvix",
                                .version = kConfiguredVersion,
                                .windows = {},
                                .content_security_policy = {},
                                .capabilities = main_window_set(),
                                .plugins = {}},
                      events_) {
        app_.add_window(window_);
    }

    // Sends one command as the window with the given label and returns its reply. Exactly one
    // reply is expected, so a command that stays silent or answers twice fails the test; with
    // none, an empty Reply is returned rather than reading the front of an empty list.
    Reply call(std::string command, Json args, std::string label = "main") {
        orvix::testing::ReplyLog log;
        app_.invoke(orvix::testing::make_call(command, std::move(args), log.responder(command), label,
                                              app_.window(label)));
        const auto replies = log.replies();
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? Reply{} : replies.front();
    }

    std::shared_ptr<HeadlessWindow> window_ = std::make_shared<HeadlessWindow>("main");
    // Must stay declared before app_: members are initialised in declaration order, and the
    // constructor passes this pointer to app_.
    std::shared_ptr<RecordedEvents> events_ = std::make_shared<RecordedEvents>();
    Application app_;
};

TEST_F(Builtins, GrantedWindowOperationsChangeTheCallingWindow) {
    EXPECT_TRUE(call("plugin:window|set_content_covered", {{"value", true}}).ok);
    EXPECT_TRUE(window_->snapshot().covered);
    EXPECT_EQ(window_->snapshot().cover_colour, std::nullopt);
    // The page's own background as the cover's colour; a colour that is not [red, green, blue] is refused.
    EXPECT_TRUE(call("plugin:window|set_content_covered", {{"value", true}, {"color", Json::parse("[248, 247, 252]")}}).ok);
    EXPECT_EQ(window_->snapshot().cover_colour, (Rgba{248, 247, 252}));
    // Too few numbers, a component of 256, and a string. The string spells the accepted colour in
    // hexadecimal (f8, f7, fc are 248, 247, 252), so it is refused for its form alone.
    for (const auto& colour : {Json::parse("[248, 247]"), Json::parse("[248, 247, 256]"), Json("#f8f7fc")}) {
        EXPECT_FALSE(call("plugin:window|set_content_covered", {{"value", true}, {"color", colour}}).ok) << colour;
    }
    EXPECT_TRUE(call("plugin:window|set_content_covered", {{"value", false}}).ok);
    EXPECT_FALSE(window_->snapshot().covered);
    EXPECT_TRUE(call("plugin:window|set_fullscreen", {{"value", true}}).ok);
    // Reads back through a command what the previous command set, so the getter and the setter are
    // checked against the same window.
    EXPECT_EQ(call("plugin:window|is_fullscreen", Json::object()).value, true);
    EXPECT_TRUE(call("plugin:window|set_min_size", {{"width", 800}, {"height", 600}}).ok);
    EXPECT_TRUE(call("plugin:window|minimize", Json::object()).ok);
    EXPECT_TRUE(call("plugin:window|toggle_maximize", Json::object()).ok);
    // Taken after the whole series, so it also shows that minimizing and maximizing leave the
    // fullscreen flag and the minimum size in place.
    const auto state = window_->snapshot();
    EXPECT_TRUE(state.fullscreen);
    EXPECT_TRUE(state.minimized);
    EXPECT_TRUE(state.maximized);
    EXPECT_EQ(state.min_width, 800);
    EXPECT_EQ(call("plugin:app|version", Json::object()).value, kConfiguredVersion);
    EXPECT_TRUE(call("plugin:window|close", Json::object()).ok);
    EXPECT_TRUE(window_->snapshot().closed);
}

TEST_F(Builtins, RefusedOperationsAnswerTheFrameworkTextAndChangeNothing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plugin:window|hide", "plugin:window|hide not allowed on window main"},
        {"plugin:window|set_focus", "plugin:window|set_focus not allowed on window main"},
        {"plugin:updater|check", "plugin:updater|check not allowed on window main"},
        {"plugin:app|exit", "plugin:app|exit not allowed on window main"},
    };
    for (const auto& [command, text] : cases) {
        // The arguments are empty because the refusal must depend only on the permission. The text
        // repeats the full command and the caller's label.
        const auto reply = call(command, Json::object());
        EXPECT_FALSE(reply.ok) << command;
        EXPECT_EQ(reply.error, text);
    }
    // "main" may close itself, but the grant belongs to its label: the same command from "other"
    // is refused, and the window "main" stays open.
    const auto other = call("plugin:window|close", Json::object(), "other");
    EXPECT_EQ(other.error, "plugin:window|close not allowed on window other");
    EXPECT_FALSE(window_->snapshot().closed);
}

TEST_F(Builtins, ThePageEmitsEventsThroughTheProgramsChannel) {
    EXPECT_TRUE(call("plugin:event|emit", {{"event", "zelto-update-progress"}, {"payload", {{"n", 1}}}}).ok);
    EXPECT_TRUE(call("plugin:event|emit", {{"event", "a/b:c_d"}}).ok);
    // An empty name, a space, angle brackets and a quote are refused, whereas the slash, colon,
    // dash and underscore in the accepted names pass.
    for (const auto* name : {"", "two words", "<script>", "quote\""}) {
        EXPECT_FALSE(call("plugin:event|emit", {{"event", name}}).ok) << name;
    }
    // Two events from six calls: the four refused names never reached the sink. This is an
    // assertion that stops the test because the next lines index into the list.
    ASSERT_EQ(events_->seen.size(), 2u);
    EXPECT_EQ(events_->seen[0], (Json{{"event", "zelto-update-progress"}, {"payload", {{"n", 1}}}}));
    // An emit without a payload is delivered with null.
    EXPECT_EQ(events_->seen[1]["payload"], nullptr);
}

TEST_F(Builtins, ListenersAreCountedPerWindowAndEvent) {
    // Running count for "main": two listens give 2, the first unlisten leaves 1 and the listener
    // remains, the second leaves 0. Clearing later drops a listener without a matching unlisten.
    const auto listen = [&](const char* op) { return call(op, {{"event", "window-close-requested"}}).ok; };
    EXPECT_TRUE(listen("plugin:event|listen"));
    EXPECT_TRUE(listen("plugin:event|listen"));
    EXPECT_TRUE(listen("plugin:event|unlisten"));
    EXPECT_TRUE(app_.has_page_listener("main", "window-close-requested"));
    EXPECT_FALSE(app_.has_page_listener("other", "window-close-requested"));
    EXPECT_TRUE(listen("plugin:event|unlisten"));
    EXPECT_TRUE(listen("plugin:event|unlisten"));  // one too many changes nothing
    EXPECT_FALSE(app_.has_page_listener("main", "window-close-requested"));
    EXPECT_TRUE(listen("plugin:event|listen"));
    app_.clear_page_listeners("main");
    EXPECT_FALSE(app_.has_page_listener("main", "window-close-requested"));
}

TEST_F(Builtins, ArgumentsAreCheckedAndUnprovidedOperationsAreNotFound) {
    // These operations are all granted, so the errors come from after the permission check. The
    // height of 1 is acceptable, which leaves the negative width as the cause. "tray:default"
    // covers "new", yet the application provides no such command, hence "not found" and not "not
    // allowed".
    EXPECT_EQ(call("plugin:window|set_fullscreen", Json::object()).error,
              "invalid args `value` for command `plugin:window|set_fullscreen`: missing required key");
    EXPECT_EQ(call("plugin:window|set_min_size", {{"width", -1}, {"height", 1}}).error,
              "invalid args `width` for command `plugin:window|set_min_size`: must not be negative");
    EXPECT_EQ(call("plugin:tray|new", Json::object()).error, "command plugin:tray|new not found");
}

}  // namespace
}  // namespace framework
