#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/capabilities.hpp"
#include "framework/core/events.hpp"
#include "framework/core/invocation.hpp"
#include "framework/core/runtime.hpp"
#include "framework/core/state_registry.hpp"
#include "framework/core/window.hpp"

namespace framework {

// One window of the configuration; sizes are logical pixels.
struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;  // path of the start page in the asset table
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool decorations = true;
    bool centered = true;
    bool resizable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool visible = true;
    bool focus = true;
    Rgba background;
};

struct AppConfig {
    std::string product_name;
    std::string identifier;
    std::string version;
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    CapabilitySet capabilities;  // empty: no built-in operation is allowed
    Json plugins;                // facility settings by facility name
};

// The running application as commands see it: its configuration, managed
// states, runtime, windows and event channel. Backends own one and feed it
// invocations on the main thread.
class Application {
public:
    // Returns true when the call was handled (answered now or later).
    using CommandHandler = std::function<bool(Application&, Invocation&)>;
    // The refusal of a call to `command` (empty when the message names none)
    // whose message is over the reader's size limits.
    using LimitText = std::function<std::string(std::string_view command)>;

    Application(AppConfig config, std::shared_ptr<EventSink> events);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    const AppConfig& config() const { return config_; }
    StateRegistry& states() { return states_; }
    Runtime& runtime() { return runtime_; }

    void set_command_handler(CommandHandler handler);
    void set_message_limit_text(LimitText text);

    // The answer to a message over the reader's size limits: the installed
    // text for its command, else the framework's own.
    std::string message_limit_text(std::string_view command, std::string framework_text) const;

    // Entry of every call from the page: the installed handler, or the
    // framework's not-found answer when no handler takes the call.
    void invoke(Invocation call);

    void emit(std::string_view event, const Json& payload);

    // Page listeners by window and event, as the bridge reports them, so the
    // backend knows whether the page wants to decide a close request.
    void add_page_listener(const std::string& label, const std::string& event);
    void remove_page_listener(const std::string& label, const std::string& event);
    void clear_page_listeners(const std::string& label);
    bool has_page_listener(const std::string& label, const std::string& event) const;

    void add_window(std::shared_ptr<Window> window);
    std::shared_ptr<Window> window(const std::string& label) const;

    // Calls not yet answered; the headless host waits for none before it ends.
    std::size_t pending_calls() const;
    void wait_until_answered();

private:
    void call_settled();

    AppConfig config_;
    std::shared_ptr<EventSink> events_;
    StateRegistry states_;
    CommandHandler handler_;
    LimitText limit_text_;
    std::map<std::string, std::shared_ptr<Window>> windows_;
    mutable std::mutex listeners_mutex_;
    std::map<std::pair<std::string, std::string>, std::size_t> page_listeners_;  // under listeners_mutex_
    mutable std::mutex pending_mutex_;
    std::condition_variable pending_changed_;
    std::size_t pending_ = 0;
    Runtime runtime_;  // last: its threads end before the rest goes away
};

}  // namespace framework
