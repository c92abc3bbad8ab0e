#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/application.hpp"
#include "framework/core/asset_table.hpp"
#include "framework/core/events.hpp"
#include "framework/core/invoke_key.hpp"
#include "framework/core/single_instance.hpp"
#include "framework/gtk/web_window.hpp"

namespace framework::gtk {

// The custom scheme the page is served from; the app origin is
// "app://localhost".
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppHost = "localhost";

// Whether `uri` belongs to the app origin.
bool is_app_origin(std::string_view uri);

// Runs `work` on the main loop, called from any thread, and never in the
// calling thread: the engine's values and the web views belong to the main
// thread. GLib's invoke would run it at once in a thread that finds the main
// context free (no loop running: before it starts, after it ends).
void on_main_loop(std::function<void()> work);

// Events to the page, from any thread: each is handed to the web views on the
// main thread.
class PageEvents : public EventSink, public std::enable_shared_from_this<PageEvents> {
public:
    void emit(std::string_view event, const Json& payload) override;
    void attach(std::weak_ptr<WebWindow> window);

private:
    std::vector<std::weak_ptr<WebWindow>> windows_;  // main thread only
};

struct ShellOptions {
    bool automation = false;  // WebDriver may drive the window (test builds only)
};

// The GTK backend: one web context serving the asset table on the app
// scheme, the configured windows, the invoke channel and the single-instance
// hand-over. Runs the event loop on the calling (main) thread.
class Shell {
public:
    using StartupHook = std::function<std::expected<void, std::string>(Application&)>;
    using HandoverHook = std::function<void(Application&)>;

    Shell(Application& app, const AssetTable& assets, InvokeKey key, std::shared_ptr<PageEvents> events,
          ShellOptions options);
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    ~Shell();

    // Creates the windows, runs `setup` once the loop runs (no call from the
    // page is processed before it returns) and returns when the last window
    // is gone, or with the text of a failing setup.
    std::expected<void, std::string> run(StartupHook setup, const SingleInstance& instance, HandoverHook handover);

private:
    struct Channel;

    static void serve(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer channel);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
    static void on_view_close(WebKitWebView* view, gpointer self);
    static gboolean on_close_requested(GtkWidget*, GdkEvent*, gpointer channel);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer channel);
    static gboolean on_window_unmapped(GtkWidget* widget, GdkEvent*, gpointer channel);
    static gboolean on_window_property(GtkWidget* widget, GdkEventProperty* event, gpointer channel);
    static void report_window_state(Channel& channel, GdkWindowState state, bool hidden);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer channel);
    static void on_window_destroyed(GtkWidget*, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
    static gboolean on_handover(gint fd, GIOCondition, gpointer self);
    static gboolean on_loop_started(gpointer self);

    void open_window(const WindowConfig& config);
    void receive(Channel& channel, JSCValue* value, WebKitScriptMessageReply* reply);

    Application& app_;
    const AssetTable& assets_;
    InvokeKey key_;
    std::shared_ptr<PageEvents> events_;
    ShellOptions options_;
    WebKitWebContext* context_ = nullptr;
    WebKitHardwareAccelerationPolicy compositing_ = WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    std::vector<std::unique_ptr<Channel>> channels_;
    std::vector<std::shared_ptr<WebWindow>> windows_;
    StartupHook setup_;
    HandoverHook on_handover_;
    const SingleInstance* instance_ = nullptr;
    bool ready_ = false;
    std::deque<Invocation> waiting_;  // calls that arrived before setup returned
    std::string setup_error_;
    int open_windows_ = 0;
};

}  // namespace framework::gtk
