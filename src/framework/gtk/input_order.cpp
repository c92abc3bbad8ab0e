#include "framework/gtk/input_order.hpp"

#include <string>

#include "framework/gtk/bridge_script.hpp"

namespace framework::gtk {
namespace {

constexpr const char* kOrderData = "quolvane-input-order";

// One view's order and its waits.
struct ViewOrder {
    explicit ViewOrder(WebKitWebView* web_view) : view(web_view) {}

    WebKitWebView* view;
    InputOrder order;
    guint overdue = 0;    // the longest a press waits for the page's keys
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

gboolean on_overdue(gpointer data) {
    auto& view = *static_cast<ViewOrder*>(data);
    view.overdue = 0;
    view.order.forget_keys();
    hand_over_soon(view);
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
        view->order.pass(kind);
        gtk_main_do_event(event);
        return;
    }
    const bool was_holding = view->order.holding();
    view->order.hold(gdk_event_copy(event), kind);
    if (!was_holding) rearm(*view);
}

void on_key_seen(WebKitUserContentManager*, gpointer, gpointer data) {
    auto* view = static_cast<ViewOrder*>(g_object_get_data(G_OBJECT(data), kOrderData));
    if (view == nullptr) return;
    view->order.key_seen();
    hand_over_soon(*view);
}

// Keys handed to a document that is gone never reach the next one.
void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer) {
    auto* view = static_cast<ViewOrder*>(g_object_get_data(G_OBJECT(web_view), kOrderData));
    if (view == nullptr || event != WEBKIT_LOAD_COMMITTED) return;
    view->order.forget_keys();
    hand_over_soon(*view);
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

InputOrder::~InputOrder() {
    for (const auto& held : held_) gdk_event_free(held.event);
}

bool InputOrder::must_wait(Input kind) const {
    // Only a press needs the keys before it; the rest waits only behind what already waits.
    return kind != Input::other && (!held_.empty() || (kind == Input::press && keys_pending()));
}

void InputOrder::pass(Input kind) {
    if (kind == Input::key) ++sent_;
}

void InputOrder::hold(GdkEvent* event, Input kind) { held_.push_back({event, kind}); }

void InputOrder::key_seen() {
    // A key the engine made up (not one the display gave) is no answer for ours.
    if (keys_pending()) ++seen_;
}

void InputOrder::forget_keys() { seen_ = sent_; }

std::vector<GdkEvent*> InputOrder::take_ready() {
    std::vector<GdkEvent*> ready;
    while (!held_.empty() && !(held_.front().kind == Input::press && keys_pending())) {
        if (held_.front().kind == Input::key) ++sent_;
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
