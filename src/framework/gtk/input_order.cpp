#include "framework/gtk/input_order.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "framework/core/json.hpp"
#include "framework/gtk/bridge_script.hpp"

namespace framework::gtk {
namespace {

constexpr const char* kOrderData = "quolvane-input-order";

// One view's order and its waits.
struct ViewOrder {
    explicit ViewOrder(WebKitWebView* web_view) : view(web_view) {}

    WebKitWebView* view;
    InputOrder order;
    guint overdue = 0;    // asks the page when it has reported no key for a while
    guint hand_over = 0;  // hands the waiting events to the engine

    ~ViewOrder() {
        if (overdue != 0) g_source_remove(overdue);
        if (hand_over != 0) g_source_remove(hand_over);
    }
};

gboolean on_overdue(gpointer data);

// Events that still wait get a fresh limit; none waits, none is kept.
void rearm(ViewOrder& view) {
    if (view.overdue != 0) g_source_remove(view.overdue);
    view.overdue = view.order.holding() ? g_timeout_add(kKeysOverdueMs, on_overdue, &view) : 0;
}

gboolean on_hand_over(gpointer data) {
    auto& view = *static_cast<ViewOrder*>(data);
    view.hand_over = 0;
    // Handing over may close the window; the order lives as long as its view.
    g_object_ref(view.view);
    for (GdkEvent* event : view.order.take_ready()) {
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    rearm(view);
    g_object_unref(view.view);
    return G_SOURCE_REMOVE;
}

void hand_over_soon(ViewOrder& view) {
    if (view.order.holding() && view.hand_over == 0) {
        view.hand_over = g_idle_add_full(G_PRIORITY_HIGH, on_hand_over, &view, nullptr);
    }
}

void ask_page(ViewOrder& view, InputOrder::Question question);

// The page's answer, or the failure that stands for it (the document or its process gone).
void on_page_answered(GObject* source, GAsyncResult* result, gpointer data) {
    const auto asked = GPOINTER_TO_SIZE(data);
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
        g_object_unref(value);
    }
    auto* view = static_cast<ViewOrder*>(g_object_get_data(source, kOrderData));
    if (view == nullptr) return;
    if (const auto again = view->order.page_answered({.reports = asked >> 1, .again = (asked & 1) != 0})) {
        ask_page(*view, *again);
    }
    hand_over_soon(*view);
}

// The question goes behind the key in flight, so its answer comes after that key's report.
void ask_page(ViewOrder& view, InputOrder::Question question) {
    webkit_web_view_evaluate_javascript(view.view, "0", -1, nullptr, nullptr, nullptr, on_page_answered,
                                        GSIZE_TO_POINTER(question.reports << 1 | (question.again ? 1 : 0)));
}

// The page reported nothing for a while: it is busy with a key, or never reports it.
gboolean on_overdue(gpointer data) {
    auto& view = *static_cast<ViewOrder*>(data);
    view.overdue = 0;
    ask_page(view, view.order.ask());
    return G_SOURCE_REMOVE;
}

ViewOrder* order_of(GdkWindow* window) {
    if (window == nullptr) return nullptr;
    gpointer owner = nullptr;
    gdk_window_get_user_data(gdk_window_get_toplevel(window), &owner);
    if (owner == nullptr || !GTK_IS_BIN(owner)) return nullptr;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(owner));
    return child != nullptr ? static_cast<ViewOrder*>(g_object_get_data(G_OBJECT(child), kOrderData)) : nullptr;
}

// Every event from the display passes here before GTK's own handling. The engine's re-sent keys (those
// the page left unhandled) go to GTK directly and are never counted twice.
void on_display_event(GdkEvent* event, gpointer) {
    ViewOrder* view = order_of(event->any.window);
    if (view == nullptr) {
        gtk_main_do_event(event);
        return;
    }
    const auto kind = input_kind(event, gtk_widget_is_focus(GTK_WIDGET(view->view)) != FALSE);
    if (!view->order.must_wait(kind)) {
        view->order.pass(event, kind);
        gtk_main_do_event(event);
        return;
    }
    const bool was_holding = view->order.holding();
    view->order.hold(gdk_event_copy(event), kind);
    if (!was_holding) rearm(*view);
}

void on_key_seen(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* view = static_cast<ViewOrder*>(g_object_get_data(G_OBJECT(data), kOrderData));
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (view == nullptr || !jsc_value_is_string(value)) return;
    char* message = jsc_value_to_string(value);
    view->order.page_message(message);
    g_free(message);
    hand_over_soon(*view);
}

// Keys handed to a document that is gone never reach the next one.
void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer) {
    auto* view = static_cast<ViewOrder*>(g_object_get_data(G_OBJECT(web_view), kOrderData));
    if (view == nullptr || event != WEBKIT_LOAD_COMMITTED) return;
    view->order.document_gone();
    hand_over_soon(*view);
}

// Where the first key of `keys` that `seen` may name is: one that types the same character, else one of the
// same event where either side has no character.
std::optional<std::size_t> named(const std::deque<KeyName>& keys, std::size_t count, const KeyName& seen) {
    const auto first = [&](auto&& fits) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < count; ++i) {
            if (keys[i].down == seen.down && fits(keys[i])) return i;
        }
        return std::nullopt;
    };
    if (!seen.character.empty()) {
        if (auto same = first([&](const KeyName& key) { return key.character == seen.character; })) return same;
    }
    return first([&](const KeyName& key) { return key.character.empty() || seen.character.empty(); });
}

}  // namespace

Input input_kind(const GdkEvent* event, bool view_has_focus) {
    switch (event->type) {
        case GDK_KEY_PRESS:
        case GDK_KEY_RELEASE:
            // Keys reach the page only through the view's focus.
            return view_has_focus ? Input::key : Input::other;
        case GDK_BUTTON_PRESS:
        case GDK_2BUTTON_PRESS:
        case GDK_3BUTTON_PRESS:
        case GDK_TOUCH_BEGIN:
            return Input::press;
        case GDK_BUTTON_RELEASE:
        case GDK_MOTION_NOTIFY:
        case GDK_SCROLL:
        case GDK_TOUCH_UPDATE:
        case GDK_TOUCH_END:
        case GDK_TOUCH_CANCEL:
            return Input::pointer;
        default:
            return Input::other;
    }
}

KeyName key_name(const GdkEvent* event) {
    KeyName key{.down = event->type == GDK_KEY_PRESS, .character = {}};
    const gunichar typed = gdk_keyval_to_unicode(event->key.keyval);
    if (g_unichar_isprint(typed)) {
        char bytes[6];
        key.character.assign(bytes, static_cast<std::size_t>(g_unichar_to_utf8(typed, bytes)));
    }
    return key;
}

InputOrder::~InputOrder() {
    for (const auto& held : held_) gdk_event_free(held.event);
}

bool InputOrder::must_wait(Input kind) const {
    // Only a press needs the keys before it; the rest waits only behind what already waits.
    return kind != Input::other && (!held_.empty() || (kind == Input::press && keys_pending()));
}

void InputOrder::pass(const GdkEvent* event, Input kind) {
    if (kind == Input::key) handed_over(key_name(event));
}

void InputOrder::hold(GdkEvent* event, Input kind) { held_.push_back({event, kind}); }

void InputOrder::handed_over(const KeyName& key) {
    keys_.push_back(key);
    if (keys_.size() > kKeysKept) {
        keys_.pop_front();
        if (given_up_ > 0) --given_up_;
    }
}

void InputOrder::page_message(std::string_view message) {
    const auto said = Json::parse(message, nullptr, false);
    if (!said.is_object()) return;
    const auto document = said.find("document");
    if (document == said.end() || !document->is_string()) return;
    const auto type = said.find("type");
    if (type == said.end()) {
        document_ = document->get<std::string>();
        return;
    }
    const auto character = said.find("key");
    if (!type->is_string() || character == said.end() || !character->is_string()) return;
    key_seen(document->get<std::string>(), {.down = *type == "keydown", .character = character->get<std::string>()});
}

void InputOrder::key_seen(std::string_view document, const KeyName& key) {
    // A report of a document gone may take only keys no press waits for; reports come in the order the
    // page had the keys, so the keys before the one it takes will never be reported.
    const bool current = !document_.empty() && document == document_;
    auto at = named(keys_, current ? keys_.size() : given_up_, key);
    // A character the page names otherwise (one a dead key composed): a key given up of the same event may
    // be the one it names, and then a newer key never takes it; with none, the oldest of that event does.
    if (!at) at = named(keys_, given_up_, KeyName{.down = key.down, .character = {}});
    if (!at && current) at = named(keys_, keys_.size(), KeyName{.down = key.down, .character = {}});
    // A report that finds no key (one the engine made up, not one the display gave) counts for nothing.
    if (!at) return;
    ++reports_;
    keys_.erase(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(*at + 1));
    given_up_ -= std::min(given_up_, *at + 1);
}

void InputOrder::give_up_keys() { given_up_ = keys_.size(); }

std::optional<InputOrder::Question> InputOrder::page_answered(Question question) {
    if (question.reports != reports_) return std::nullopt;
    if (!question.again) return Question{reports_, true};
    give_up_keys();
    return std::nullopt;
}

void InputOrder::document_gone() {
    give_up_keys();
    document_.clear();
}

std::vector<GdkEvent*> InputOrder::take_ready() {
    std::vector<GdkEvent*> ready;
    while (!held_.empty() && !(held_.front().kind == Input::press && keys_pending())) {
        if (held_.front().kind == Input::key) handed_over(key_name(held_.front().event));
        ready.push_back(held_.front().event);
        held_.pop_front();
    }
    return ready;
}

void keep_input_order(WebKitWebView* view, WebKitUserContentManager* content) {
    static const bool installed = [] {
        gdk_event_handler_set(on_display_event, nullptr, nullptr);
        return true;
    }();
    (void)installed;
    g_object_set_data_full(G_OBJECT(view), kOrderData, new ViewOrder(view), [](gpointer data) {
        delete static_cast<ViewOrder*>(data);
    });
    const std::string handler(kKeySeenHandler);
    webkit_user_content_manager_register_script_message_handler(content, handler.c_str());
    g_signal_connect_object(content, ("script-message-received::" + handler).c_str(), G_CALLBACK(on_key_seen), view,
                            G_CONNECT_DEFAULT);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace framework::gtk
