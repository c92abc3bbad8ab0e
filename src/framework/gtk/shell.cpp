#include "framework/gtk/shell.hpp"


#include <glib-unix.h>
#include <libsoup/soup.h>

#include "framework/core/message_json.hpp"
#include "framework/core/texts.hpp"
#include "framework/gtk/bridge_message.hpp"
#include "framework/gtk/bridge_script.hpp"
#include "framework/gtk/compositing.hpp"
#include "framework/gtk/context_menu.hpp"
#include "framework/gtk/engine_memory.hpp"
#include "framework/gtk/input_order.hpp"
#include "framework/gtk/manager_hold.hpp"

namespace framework::gtk {
namespace {

constexpr std::string_view kWebDataFolder = "webview";
constexpr std::string_view kWindowIconPath = "/brand/app-icon.png";
constexpr std::string_view kPolicyHeader = "Content-Security-Policy";
constexpr std::string_view kPageLanguage = "es-MX";
constexpr std::string_view kPageLanguageFallback = "es";

// The script context a message came in, not held: WebKit ends it once no message has come for a while, and
// a reference kept over a slow command made the last one, which ended that engine while WebKit's next one
// ran (a corrupt heap, a crash).
using MessageContext = std::shared_ptr<GWeakRef>;

MessageContext message_context(JSCValue* value) {
    MessageContext context(new GWeakRef, [](GWeakRef* weak) {
        g_weak_ref_clear(weak);
        delete weak;
    });
    g_weak_ref_init(context.get(), jsc_value_get_context(value));
    return context;
}

// A refusal goes back as an error text, which never starts with a mark of its own; one of a kind goes
// with the mark that carries its kind.
void return_refusal(WebKitScriptMessageReply* reply, std::string_view text, const std::string& kind = {}) {
    std::string refusal(text.starts_with(kAnswerMark) || text.starts_with(kKindMark) ? text.substr(1) : text);
    if (!kind.empty()) {
        refusal = std::string(kKindMark) +
                  Json{{"error", refusal}, {"kind", kind}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    webkit_script_message_reply_return_error_message(reply, refusal.c_str());
}

// A reply on its way back to the page; on the main thread only, like every use of the engine's values.
// WebKit takes an answer as a value of its own script context, so it is built there while WebKit still
// holds that context (nothing runs between here and the reply that could end it); once WebKit has ended
// it, the answer goes back as an error text with the mark the bridge script reads as an answer.
void deliver_reply(const MessageContext& message, WebKitScriptMessageReply* reply, Reply& answer) {
    auto* context = static_cast<JSCContext*>(g_weak_ref_get(message.get()));
    if (!answer.ok) {
        return_refusal(reply, answer.error, answer.kind);
    } else if (context == nullptr) {
        const auto text = std::string(kAnswerMark) + answer.value.dump(-1, ' ', false, Json::error_handler_t::replace);
        webkit_script_message_reply_return_error_message(reply, text.c_str());
    } else {
        JSCValue* value = reply_value(context, answer.value);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
    if (context != nullptr) g_object_unref(context);
    webkit_script_message_reply_unref(reply);
}

std::string reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 404: return "Not Found";
        default: return "Internal Server Error";
    }
}

GdkPixbuf* load_window_icon(const AssetTable& assets) {
    const auto* asset = assets.find(kWindowIconPath);
    if (asset == nullptr) return nullptr;
    auto bytes = decompress_asset(*asset);
    if (!bytes) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* icon = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        icon = gdk_pixbuf_loader_get_pixbuf(loader);
        if (icon != nullptr) g_object_ref(icon);
    }
    g_object_unref(loader);
    return icon;
}

}  // namespace

struct Shell::Channel {
    Shell* shell;
    std::weak_ptr<WebWindow> window;
    std::string label;
    ManagerHold held{};  // as the window manager last had it
};

bool is_app_origin(std::string_view uri) {
    GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return false;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    const bool ours = scheme != nullptr && scheme == kAppScheme && host != nullptr && host == kAppHost &&
                      g_uri_get_port(parsed) == -1 && g_uri_get_userinfo(parsed) == nullptr;
    g_uri_unref(parsed);
    return ours;
}

void on_main_loop(std::function<void()> work) {
    using Work = std::function<void()>;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Work*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
}

void PageEvents::attach(std::weak_ptr<WebWindow> window) { windows_.push_back(std::move(window)); }

void PageEvents::emit(std::string_view event, const Json& payload) {
    on_main_loop([events = shared_from_this(), script = event_script(event, payload)] {
        for (const auto& weak : events->windows_) {
            if (auto window = weak.lock(); window && window->alive()) {
                webkit_web_view_evaluate_javascript(window->view(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr);
            }
        }
    });
}

Shell::Shell(Application& app, const AssetTable& assets, InvokeKey key, std::shared_ptr<PageEvents> events,
             ShellOptions options)
    : app_(app),
      assets_(assets),
      key_(std::move(key)),
      events_(std::move(events)),
      options_(options),
      compositing_(compositing_policy()) {
    // First: the engine reads its options when WebKit starts it, which the data manager already does.
    limit_engine_memory();
    const auto identifier = app_.config().identifier;
    const auto data = std::string(g_get_user_data_dir()) + "/" + identifier + "/" + std::string(kWebDataFolder);
    const auto cache = std::string(g_get_user_cache_dir()) + "/" + identifier + "/" + std::string(kWebDataFolder);
    // Persistent, so the page's local storage survives a restart.
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    apply_compositing(compositing_);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    // The page speaks Mexican Spanish: the engine's language (navigator.language, Accept-Language,
    // its own formats) follows it, not the machine's.
    const gchar* const languages[] = {kPageLanguage.data(), kPageLanguageFallback.data(), nullptr};
    webkit_web_context_set_preferred_languages(context_, languages);

    webkit_web_context_register_uri_scheme(context_, std::string(kAppScheme).c_str(), serve, this, nullptr);
    // Secure and CORS-enabled: a secure context (Web Crypto) whose module
    // scripts load with crossorigin.
    auto* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
}

Shell::~Shell() {
    windows_.clear();
    if (context_ != nullptr) g_object_unref(context_);
}

std::expected<void, std::string> Shell::run(StartupHook setup, const SingleInstance& instance,
                                            HandoverHook handover) {
    setup_ = std::move(setup);
    on_handover_ = std::move(handover);
    instance_ = &instance;
    for (const auto& config : app_.config().windows) open_window(config);
    if (instance.primary()) g_unix_fd_add(instance.listen_fd(), G_IO_IN, on_handover, this);
    g_idle_add_full(G_PRIORITY_HIGH, on_loop_started, this, nullptr);
    gtk_main();
    if (!setup_error_.empty()) return std::unexpected(setup_error_);
    return {};
}

void Shell::open_window(const WindowConfig& config) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string handler(kMessageHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
    auto channel = std::make_unique<Channel>(Channel{this, {}, config.label});
    g_signal_connect(content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message),
                     channel.get());

    // The bridge, with its key, and the key report go only into top-frame documents of the app origin.
    const std::string app_pages = std::string(kAppScheme) + "://" + std::string(kAppHost) + "/*";
    const char* allow_list[] = {app_pages.c_str(), nullptr};
    for (const auto& script_text : {bridge_script(key_.text()), key_seen_script()}) {
        WebKitUserScript* script =
            webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, compositing_);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              options_.automation ? TRUE : FALSE, nullptr));
    keep_input_order(view, content);
    g_object_unref(settings);
    g_object_unref(content);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);

    // The load starts before the window is shown: a view drawn while its web process is still starting
    // waits for that process, which may itself be waiting for this one (half a second lost).
    const auto start = std::string(kAppScheme) + "://" + std::string(kAppHost) + config.url;
    webkit_web_view_load_uri(view, start.c_str());

    auto window = std::make_shared<WebWindow>(config, view);
    if (GdkPixbuf* icon = load_window_icon(assets_); icon != nullptr) {
        gtk_window_set_icon(window->gtk_window(), icon);
        g_object_unref(icon);
    }
    g_signal_connect(window->gtk_window(), "destroy", G_CALLBACK(on_window_destroyed), this);
    g_signal_connect(window->gtk_window(), "delete-event", G_CALLBACK(on_close_requested), channel.get());
    g_signal_connect(window->gtk_window(), "window-state-event", G_CALLBACK(on_window_state), channel.get());
    g_signal_connect(window->gtk_window(), "unmap-event", G_CALLBACK(on_window_unmapped), channel.get());
    // The manager's hold shows only in its properties of the window.
    gtk_widget_add_events(GTK_WIDGET(window->gtk_window()), GDK_PROPERTY_CHANGE_MASK);
    g_signal_connect(window->gtk_window(), "property-notify-event", G_CALLBACK(on_window_property), channel.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), channel.get());
    ++open_windows_;
    channel->window = window;
    channels_.push_back(std::move(channel));
    events_->attach(window);
    app_.add_window(window);
    windows_.push_back(window);
}

void Shell::serve(WebKitURISchemeRequest* request, gpointer self) {
    const auto& shell = *static_cast<Shell*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    AssetResponse answer;
    if (uri != nullptr && is_app_origin(uri)) {
        char* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
        answer = shell.assets_.serve(path != nullptr ? path : "");
        g_free(path);
    } else {
        answer = shell.assets_.serve("");
    }
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status),
                                          reason_phrase(answer.status).c_str());
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!answer.content_security_policy.empty()) {
        soup_message_headers_append(headers, std::string(kPolicyHeader).c_str(),
                                    answer.content_security_policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer channel) {
    auto* self = static_cast<Channel*>(channel);
    self->shell->receive(*self, value, reply);
    return TRUE;
}

void Shell::receive(Channel& channel, JSCValue* value, WebKitScriptMessageReply* reply) {
    const auto refuse = [reply](const std::string& error) { return_refusal(reply, error); };
    auto parsed = read_message(value);
    if (!parsed) {
        auto& refusal = parsed.error();
        refuse(refusal.over_limit
                   ? app_.message_limit_text(named_text(refusal.named, kCommandMember), std::move(refusal.text))
                   : refusal.text);
        return;
    }
    Json& message = *parsed;
    if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
        refuse(std::string(kMalformedMessageText));
        return;
    }
    const auto command = message["command"].get<std::string>();
    // The label alone admits nothing: only a document that holds this
    // start's key, shown on the app origin in this window, may call.
    const auto window = channel.window.lock();
    const bool keyed = message.contains("key") && message["key"].is_string() &&
                       key_.matches(message["key"].get<std::string>());
    const char* shown = window && window->alive() ? webkit_web_view_get_uri(window->view()) : nullptr;
    if (!keyed || shown == nullptr || !is_app_origin(shown)) {
        refuse(invalid_invoke_key_text(command));
        return;
    }

    auto context = message_context(value);
    webkit_script_message_reply_ref(reply);
    Invocation call{
        .command = command,
        .args = message.contains("args") ? std::move(message["args"]) : Json::object(),
        .label = channel.label,
        .window = window,
        .responder = Responder(command,
                               [context, reply](Reply answer) {
                                   on_main_loop([context, reply, answer = std::move(answer)]() mutable {
                                       deliver_reply(context, reply, answer);
                                   });
                               }),
        .own_page = true,
    };
    if (!ready_) {
        waiting_.push_back(std::move(call));
        return;
    }
    app_.invoke(std::move(call));
}

gboolean Shell::on_loop_started(gpointer self) {
    auto& shell = *static_cast<Shell*>(self);
    if (auto ready = shell.setup_(shell.app_); !ready) {
        shell.setup_error_ = ready.error();
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    shell.ready_ = true;
    while (!shell.waiting_.empty()) {
        auto call = std::move(shell.waiting_.front());
        shell.waiting_.pop_front();
        shell.app_.invoke(std::move(call));
    }
    return G_SOURCE_REMOVE;
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Nothing the page shows is ever saved as a download.
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && is_app_origin(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// In terminal mode the page cancels the menu before it is asked for; elsewhere
// the editing commands are offered, and nothing when none applies.
gboolean Shell::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return keep_edit_items(menu) ? FALSE : TRUE;
}

void Shell::on_view_close(WebKitWebView* view, gpointer) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(toplevel)) gtk_widget_destroy(toplevel);
}

// A page that listens decides the close itself; otherwise the window closes.
gboolean Shell::on_close_requested(GtkWidget*, GdkEvent*, gpointer channel) {
    auto& self = *static_cast<Channel*>(channel);
    const std::string event(kCloseRequestedEvent);
    if (!self.shell->app_.has_page_listener(self.label, event)) return FALSE;
    self.shell->app_.emit(event, nullptr);
    return TRUE;
}

// Tells a listening page that its window was minimised or hidden (an unmap,
// "show desktop") or left full screen; a lost place above the others or on
// every desktop comes through the manager's properties. The window manager's
// own state is left as it is.
gboolean Shell::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer channel) {
    const auto state = event->new_window_state;
    const auto changed = event->changed_mask;
    const bool hidden_now = (state & changed & GDK_WINDOW_STATE_ICONIFIED) != 0;
    const bool left_fullscreen =
        (state & GDK_WINDOW_STATE_FULLSCREEN) == 0 && (changed & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (hidden_now || left_fullscreen) report_window_state(*static_cast<Channel*>(channel), state, false);
    return FALSE;
}

// The manager let go of the window's place above the others or on every
// desktop (its window menu, a pager): reported as a lost hold.
gboolean Shell::on_window_property(GtkWidget* widget, GdkEventProperty* event, gpointer data) {
    auto& channel = *static_cast<Channel*>(data);
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window == nullptr || !is_hold_property(event->atom)) return FALSE;
    const auto now = manager_hold(window);
    const bool lost = (channel.held.above && !now.above) || (channel.held.on_all_desktops && !now.on_all_desktops);
    channel.held = now;
    if (lost) report_window_state(channel, gdk_window_get_state(window), false);
    return FALSE;
}

// A window manager that knows hidden windows ("show desktop", another
// desktop) unmaps the window without iconifying it: reported as hidden.
gboolean Shell::on_window_unmapped(GtkWidget* widget, GdkEvent*, gpointer channel) {
    GdkWindow* window = gtk_widget_get_window(widget);
    if (gtk_widget_in_destruction(widget) || window == nullptr) return FALSE;
    report_window_state(*static_cast<Channel*>(channel), gdk_window_get_state(window), true);
    return FALSE;
}

void Shell::report_window_state(Channel& channel, GdkWindowState state, bool hidden) {
    const std::string name(kWindowStateChangedEvent);
    if (!channel.shell->app_.has_page_listener(channel.label, name)) return;
    const auto window = channel.window.lock();
    const auto hold = window && window->alive() ? manager_hold(gtk_widget_get_window(GTK_WIDGET(window->gtk_window())))
                                                : ManagerHold{};
    channel.shell->app_.emit(name, Json{{"minimized", hidden || (state & GDK_WINDOW_STATE_ICONIFIED) != 0},
                                        {"fullscreen", (state & GDK_WINDOW_STATE_FULLSCREEN) != 0},
                                        {"alwaysOnTop", hold.above},
                                        {"onAllWorkspaces", hold.on_all_desktops}});
}

// A new document starts with no listeners of its own.
void Shell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer channel) {
    auto& self = *static_cast<Channel*>(channel);
    if (event == WEBKIT_LOAD_COMMITTED) self.shell->app_.clear_page_listeners(self.label);
}

void Shell::on_window_destroyed(GtkWidget*, gpointer self) {
    auto& shell = *static_cast<Shell*>(self);
    if (--shell.open_windows_ == 0) gtk_main_quit();
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto& shell = *static_cast<Shell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell.app_.config().product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

WebKitWebView* Shell::on_create_web_view(WebKitAutomationSession*, gpointer self) {
    auto& shell = *static_cast<Shell*>(self);
    for (const auto& window : shell.windows_) {
        if (window->alive()) return window->view();
    }
    return nullptr;
}

gboolean Shell::on_handover(gint, GIOCondition, gpointer self) {
    auto& shell = *static_cast<Shell*>(self);
    if (shell.instance_->accept_handover() && shell.ready_) shell.on_handover_(shell.app_);
    return G_SOURCE_CONTINUE;
}

}  // namespace framework::gtk
