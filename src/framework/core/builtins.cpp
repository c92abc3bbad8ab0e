/*
 * Runs the operations the framework itself offers to the page, such as window control, application
 * facts and page events. invoke_builtin splits the command name, checks the capability set, finds
 * the operation in a static table and calls it with the calling window. An operation returns JSON
 * or an error text and leaves the responder alone; invoke_builtin turns that result into the one
 * answer.
 */
#include "framework/core/builtins.hpp"

#include <functional>
#include <map>

#include "framework/core/application.hpp"
#include "framework/core/args.hpp"
#include "framework/core/texts.hpp"

namespace framework {
namespace {

constexpr std::string_view kFrameworkVersion = "1.0.0";
constexpr std::string_view kBundleType = "deb";

using Operation = std::function<std::expected<Json, std::string>(Application&, const Invocation&, Window&)>;

// Adapts a window action's result to the table's result type: success becomes JSON null, and a
// failure keeps its text.
std::expected<Json, std::string> done(const WindowResult& result) {
    if (!result) return std::unexpected(result.error());
    return Json(nullptr);
}

constexpr std::string_view kEventNameCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-/:_";

// Shared by emit, listen and unlisten, so all three accept the same names. Emptiness needs its own
// test because find_first_not_of finds nothing wrong in an empty string. "file:open" passes, while
// "file open" is refused for its space.
std::expected<std::string, std::string> read_event_name(const Invocation& call) {
    auto event = read_arg<std::string>(call, "event");
    if (!event) return event;
    if (event->empty() || event->find_first_not_of(kEventNameCharacters) != std::string::npos) {
        return std::unexpected(invalid_args_text(call.command, "event",
                                                 "only letters, digits, '-', '/', ':' and '_' are allowed"));
    }
    return event;
}

// Sends an event from the page to every page listener, through the same
// channel as the program's own events.
std::expected<Json, std::string> emit_event(Application& app, const Invocation& call, Window&) {
    auto event = read_event_name(call);
    if (!event) return std::unexpected(event.error());
    // A missing payload and a null one look the same here, and listeners receive null for both.
    auto payload = read_arg<std::optional<Json>>(call, "payload");
    if (!payload) return std::unexpected(payload.error());
    app.emit(*event, payload->value_or(Json(nullptr)));
    return Json(nullptr);
}

Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }

// Builds an operation from a function that reads one fact out of the window state. The state is
// fetched on every call, so the answer is current, and `read` is captured by value because the
// operation outlives this function.
template <typename Read>
Operation query(Read read) {
    return [read](Application&, const Invocation&, Window& window) -> std::expected<Json, std::string> {
        return read(window.state());
    };
}

// The counterpart of query for facts that come from the configuration or are constant, so the
// window goes unused.
Operation app_value(std::function<Json(const AppConfig&)> read) {
    return [read](Application& app, const Invocation&, Window&) -> std::expected<Json, std::string> {
        return read(app.config());
    };
}

constexpr std::size_t kRgbChannels = 3;

// A cover's colour, "color" as [red, green, blue] when given.
std::expected<std::optional<Rgba>, std::string> read_cover_colour(const Invocation& call) {
    auto color = read_arg<std::optional<std::vector<std::uint8_t>>>(call, "color");
    if (!color) return std::unexpected(color.error());
    // `color` is a result holding an optional: the outer test was for a bad argument, this one is
    // for no colour given.
    if (!*color) return std::optional<Rgba>{};
    const auto& channels = **color;
    // The byte reader has already held each item to 0..255, so only the count is left to check;
    // [255,128] is refused here.
    if (channels.size() != kRgbChannels) {
        return std::unexpected(invalid_args_text(call.command, "color", "expected [red, green, blue]"));
    }
    return Rgba{channels[0], channels[1], channels[2]};
}

// Built once, on first use, and then only read. Keys are the command name without its prefix, and
// std::less<> lets a string_view be looked up without making a string. A new operation needs an
// entry here and a capability that allows it.
const std::map<std::string, Operation, std::less<>>& operations() {
    static const std::map<std::string, Operation, std::less<>> table = {
        {"app|name", app_value([](const AppConfig& c) { return Json(c.product_name); })},
        {"app|version", app_value([](const AppConfig& c) { return Json(c.version); })},
        {"app|identifier", app_value([](const AppConfig& c) { return Json(c.identifier); })},
        {"app|framework_version", app_value([](const AppConfig&) { return Json(kFrameworkVersion); })},
        {"app|bundle_type", app_value([](const AppConfig&) { return Json(kBundleType); })},
        {"app|supports_multiple_windows", app_value([](const AppConfig&) { return Json(false); })},
        {"event|emit", emit_event},
        {"event|listen",
         [](Application& app, const Invocation& call, Window&) -> std::expected<Json, std::string> {
             auto event = read_event_name(call);
             if (!event) return std::unexpected(event.error());
             // The listener is filed under the label of the calling window, not one named in the
             // arguments, so a call registers only for its own window.
             app.add_page_listener(call.label, *event);
             return Json(nullptr);
         }},
        {"event|unlisten",
         [](Application& app, const Invocation& call, Window&) -> std::expected<Json, std::string> {
             auto event = read_event_name(call);
             if (!event) return std::unexpected(event.error());
             // Takes back one earlier listen for the same window and event. If none is left,
             // nothing changes and the call still succeeds.
             app.remove_page_listener(call.label, *event);
             return Json(nullptr);
         }},
        {"window|is_fullscreen", query([](const WindowState& s) { return Json(s.fullscreen); })},
        {"window|is_minimized", query([](const WindowState& s) { return Json(s.minimized); })},
        {"window|is_maximized", query([](const WindowState& s) { return Json(s.maximized); })},
        {"window|is_always_on_top", query([](const WindowState& s) { return Json(s.always_on_top); })},
        {"window|is_focused", query([](const WindowState& s) { return Json(s.focused); })},
        {"window|is_visible", query([](const WindowState& s) { return Json(s.visible); })},
        {"window|is_decorated", query([](const WindowState& s) { return Json(s.decorated); })},
        {"window|is_resizable", query([](const WindowState& s) { return Json(s.resizable); })},
        {"window|title", query([](const WindowState& s) { return Json(s.title); })},
        {"window|inner_size", query([](const WindowState& s) { return size_json(s.width, s.height); })},
        {"window|scale_factor", query([](const WindowState& s) { return Json(s.scale_factor); })},
        {"window|set_fullscreen",
         [](Application&, const Invocation& call, Window& window) -> std::expected<Json, std::string> {
             auto on = read_arg<bool>(call, "value");
             if (!on) return std::unexpected(on.error());
             return done(window.set_fullscreen(*on));
         }},
        {"window|set_always_on_top",
         [](Application&, const Invocation& call, Window& window) -> std::expected<Json, std::string> {
             auto on = read_arg<bool>(call, "value");
             if (!on) return std::unexpected(on.error());
             return done(window.set_always_on_top(*on));
         }},
        {"window|set_visible_on_all_workspaces",
         [](Application&, const Invocation& call, Window& window) -> std::expected<Json, std::string> {
             auto on = read_arg<bool>(call, "value");
             if (!on) return std::unexpected(on.error());
             return done(window.set_visible_on_all_workspaces(*on));
         }},
        {"window|set_content_covered",
         [](Application&, const Invocation& call, Window& window) -> std::expected<Json, std::string> {
             auto on = read_arg<bool>(call, "value");
             if (!on) return std::unexpected(on.error());
             // The colour is read whatever `value` says, so a malformed colour also refuses a call
             // that uncovers the content.
             auto colour = read_cover_colour(call);
             if (!colour) return std::unexpected(colour.error());
             return done(window.set_content_covered(*on, *colour));
         }},
        {"window|set_min_size",
         [](Application&, const Invocation& call, Window& window) -> std::expected<Json, std::string> {
             auto width = read_arg<int>(call, "width");
             if (!width) return std::unexpected(width.error());
             auto height = read_arg<int>(call, "height");
             if (!height) return std::unexpected(height.error());
             // Both numbers are read before either sign is checked, so a width of -5 with no
             // height reports the missing height. Zero is accepted for both.
             if (*width < 0) return std::unexpected(invalid_args_text(call.command, "width", "must not be negative"));
             if (*height < 0) return std::unexpected(invalid_args_text(call.command, "height", "must not be negative"));
             return done(window.set_min_size(*width, *height));
         }},
        {"window|minimize", [](Application&, const Invocation&, Window& w) { return done(w.minimize()); }},
        {"window|toggle_maximize", [](Application&, const Invocation&, Window& w) { return done(w.toggle_maximize()); }},
        {"window|internal_toggle_maximize",
         [](Application&, const Invocation&, Window& w) { return done(w.toggle_maximize()); }},
        {"window|close", [](Application&, const Invocation&, Window& w) { return done(w.close()); }},
        {"window|destroy", [](Application&, const Invocation&, Window& w) { return done(w.destroy()); }},
        {"window|start_dragging", [](Application&, const Invocation&, Window& w) { return done(w.start_dragging()); }},
        {"window|show", [](Application&, const Invocation&, Window& w) { return done(w.show()); }},
        {"window|unminimize", [](Application&, const Invocation&, Window& w) { return done(w.unminimize()); }},
        {"window|set_focus", [](Application&, const Invocation&, Window& w) { return done(w.set_focus()); }},
        {"webview|print", [](Application&, const Invocation&, Window& w) { return done(w.print()); }},
        // Developer tools are never built into this program: nothing to toggle.
        {"webview|internal_toggle_devtools",
         [](Application&, const Invocation&, Window&) -> std::expected<Json, std::string> { return Json(nullptr); }},
    };
    return table;
}

}  // namespace

bool is_builtin_call(std::string_view command) { return command.starts_with(kBuiltinPrefix); }

void invoke_builtin(Application& app, Invocation& call) {
    // The command must start with the prefix, which Application::invoke has checked before coming
    // here. "plugin:window|close" becomes the name "window|close", with group "window" and
    // operation "close".
    const std::string_view name = std::string_view(call.command).substr(kBuiltinPrefix.size());
    const auto bar = name.find('|');
    // The first bar splits the name. Without one, the whole name is the group and the operation is
    // empty; the capability check still runs on that pair.
    const auto group = bar == std::string_view::npos ? name : name.substr(0, bar);
    const auto operation = bar == std::string_view::npos ? std::string_view() : name.substr(bar + 1);
    // Permission is checked before the lookup, so a call that is not allowed gets the same refusal
    // whether or not the operation exists.
    if (!app.config().capabilities.allows(call.label, call.own_page, group, operation)) {
        call.responder.reject(not_allowed_text(call.command, call.label));
        return;
    }
    const auto it = operations().find(name);
    if (it == operations().end()) {
        call.responder.reject(command_not_found_text(call.command));
        return;
    }
    // Operations take the window by reference, so a call without one has to stop here. That holds
    // even for entries such as "app|name" that never use it.
    if (!call.window) {
        call.responder.reject(not_a_window_text(call.command));
        return;
    }
    // Each refusal above returns at once, so a call reaches either one of those rejections or the
    // single answer below, never both.
    auto result = it->second(app, call, *call.window);
    if (result) {
        call.responder.resolve(std::move(*result));
    } else {
        call.responder.reject(std::move(result.error()));
    }
}

}  // namespace framework
