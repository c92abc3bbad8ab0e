/*
 * Wraps a GTK window around one web view and turns window operations into GTK calls. The
 * constructor connects signal handlers that record the window state, clear both pointers once the
 * window is destroyed, and paint an optional plain cover over the page. Operations that return a
 * result first check that the window still exists, and several only ask the window manager, whose
 * answer arrives later through the main loop. Full screen asked for under the cover waits until
 * the cover has been painted. The cover's idle and timeout sources hold a bare pointer to the
 * object, so they must be stopped before it goes.
 */
#include "framework/gtk/web_window.hpp"

#include <memory>

#include "framework/gtk/manager_hold.hpp"

namespace framework::gtk {
namespace {

constexpr std::string_view kWindowClosedText = "the window is closed";
constexpr double kChannelScale = 255.0;
constexpr guint kPrimaryButton = 1;
// A page that never shows itself again (it failed, or went away) is shown after this long.
constexpr guint kCoverLimitMs = 10000;

// Each call replaces the window's geometry hints as a whole. The mask puts only the minimum size
// in force, so the zeroed maximum in the struct is ignored.
void apply_min_size(GtkWindow* window, int width, int height) {
    GdkGeometry geometry{};
    geometry.min_width = width;
    geometry.min_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

// GDK takes channels from 0 to 1. Dividing by a double keeps the fraction: 51 becomes 0.2 and 255
// becomes 1.0.
GdkRGBA gdk_colour(const Rgba& colour) {
    return GdkRGBA{colour.red / kChannelScale, colour.green / kChannelScale, colour.blue / kChannelScale,
                   colour.alpha / kChannelScale};
}

}  // namespace

WebWindow::WebWindow(const WindowConfig& config, WebKitWebView* view) : label_(config.label), view_(view) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_default_size(window_, config.width, config.height);
    apply_min_size(window_, config.min_width, config.min_height);
    gtk_window_set_decorated(window_, config.decorations);
    gtk_window_set_resizable(window_, config.resizable);
    gtk_window_set_accept_focus(window_, config.focus);
    if (config.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

    // Kept in a member because a cover asked for without a colour uses it later.
    background_ = gdk_colour(config.background);
    webkit_web_view_set_background_color(view_, &background_);
    // The view becomes the window's child, so destroying the window destroys the view too;
    // on_destroyed clears both pointers for that reason.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    // Connected before the window is shown, so the first state event already reaches gdk_state_.
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state_event), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroyed), this);
    // After the view's own drawing: the view keeps taking the page's frames while the cover hides them.
    g_signal_connect_after(view_, "draw", G_CALLBACK(on_view_drawn), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    // Asked before the window is shown; GTK remembers both wishes and applies them when it
    // appears, so it need not open at its ordinary size first.
    if (config.fullscreen) gtk_window_fullscreen(window_);
    if (config.maximized) gtk_window_maximize(window_);
    gtk_widget_show(GTK_WIDGET(view_));
    if (config.visible) gtk_widget_show(GTK_WIDGET(window_));
}

// The sources go first, since their callbacks would otherwise run on a freed object. A null
// window_ means on_destroyed has already run and there is nothing left to disconnect or destroy.
WebWindow::~WebWindow() {
    stop_source(cover_idle_);
    stop_source(cover_limit_);
    if (window_ != nullptr) {
        // Disconnected before the destroy below, so that no handler is called back into an object
        // already being torn down.
        g_signal_handlers_disconnect_by_data(view_, this);
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

gboolean WebWindow::on_state_event(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    // This is what was last reported, not what was last asked for; is_fullscreen and state read
    // it.
    static_cast<WebWindow*>(self)->gdk_state_ = event->new_window_state;
    return FALSE;
}

// Runs however the window ends, by destroy() or by the user closing it. From here on require_alive
// fails, and no cover source is left to touch the dead widgets.
void WebWindow::on_destroyed(GtkWidget*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    window->stop_source(window->cover_idle_);
    window->stop_source(window->cover_limit_);
    window->window_ = nullptr;
    window->view_ = nullptr;
}

// Takes the id by reference and zeroes it, so stopping twice is harmless. GLib never gives out 0
// as a source id, which lets it stand for "none".
void WebWindow::stop_source(guint& source) {
    if (source != 0) g_source_remove(source);
    source = 0;
}

gboolean WebWindow::on_view_drawn(GtkWidget*, cairo_t* cairo, gpointer self) {
    auto& window = *static_cast<WebWindow*>(self);
    if (!window.covered_) return FALSE;
    gdk_cairo_set_source_rgba(cairo, &window.cover_colour_);
    // SOURCE replaces the pixels, alpha included. With the default operator a translucent cover
    // colour would let the page show through.
    cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cairo);
    window.cover_drawn_ = true;
    // The frame reaches the window when this paint ends; an idle runs after it.
    if (window.fullscreen_waiting_ && window.cover_idle_ == 0) {
        // The check for an idle id of 0 keeps one idle pending however many frames are drawn
        // before it runs.
        window.cover_idle_ = g_idle_add(on_cover_drawn, self);
    }
    return FALSE;
}

// The cover's frame went out to the display before the request does, so the
// window manager grows a window that shows only the background.
gboolean WebWindow::on_cover_drawn(gpointer self) {
    auto& window = *static_cast<WebWindow*>(self);
    // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; a later
    // stop_source must not remove an id that is no longer ours.
    window.cover_idle_ = 0;
    if (window.window_ != nullptr && window.fullscreen_waiting_) gtk_window_fullscreen(window.window_);
    window.fullscreen_waiting_ = false;
    return G_SOURCE_REMOVE;
}

gboolean WebWindow::on_cover_limit(gpointer self) {
    auto& window = *static_cast<WebWindow*>(self);
    // Zeroed before uncover(), which would otherwise remove the source that is running now.
    window.cover_limit_ = 0;
    window.uncover();
    return G_SOURCE_REMOVE;
}

// A new document shows itself: the one that asked for the cover is gone.
void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // Committed is when the new document replaces the old one, well before it has finished
    // loading. Without a cover, uncover() changes nothing.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebWindow*>(self)->uncover();
}

// The one way a cover comes off: by request, by the time limit or by a new document. Calling it
// with no cover on is harmless.
void WebWindow::uncover() {
    stop_source(cover_limit_);
    if (!covered_) return;
    covered_ = false;
    cover_drawn_ = false;
    // A full-screen request still waiting for the cover is made now rather than lost, since no
    // covered frame will follow to trigger it. The idle is stopped below so it isn't made twice.
    if (fullscreen_waiting_ && window_ != nullptr) gtk_window_fullscreen(window_);
    fullscreen_waiting_ = false;
    stop_source(cover_idle_);
    if (view_ != nullptr) gtk_widget_queue_draw(GTK_WIDGET(view_));
}

WindowResult WebWindow::set_content_covered(bool on, std::optional<Rgba> colour) {
    if (auto alive = require_alive(); !alive) return alive;
    if (!on) {
        uncover();
        return {};
    }
    stop_source(cover_limit_);
    // Every call that covers restarts the limit: covered at 0 s and again at 6 s, the page shows
    // at 16 s, not at 10 s.
    cover_limit_ = g_timeout_add(kCoverLimitMs, on_cover_limit, this);
    cover_colour_ = colour ? gdk_colour(*colour) : background_;
    // Already covered: only the colour may change, so cover_drawn_ stays as it is and a redraw is
    // enough.
    if (covered_) {
        gtk_widget_queue_draw(GTK_WIDGET(view_));
        return {};
    }
    covered_ = true;
    cover_drawn_ = false;
    gtk_widget_queue_draw(GTK_WIDGET(view_));
    return {};
}

WindowResult WebWindow::require_alive() const {
    if (window_ == nullptr) return std::unexpected(std::string(kWindowClosedText));
    return {};
}

WindowResult WebWindow::show() {
    if (auto alive = require_alive(); !alive) return alive;
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
}

WindowResult WebWindow::unminimize() {
    if (auto alive = require_alive(); !alive) return alive;
    gtk_window_deiconify(window_);
    return {};
}

WindowResult WebWindow::set_focus() {
    if (auto alive = require_alive(); !alive) return alive;
    gtk_window_present(window_);
    return {};
}

// Under a cover the request takes several steps: a redraw is queued, on_view_drawn paints the
// cover and adds an idle, and on_cover_drawn asks for full screen. Success here therefore means
// accepted, not that the window is full screen yet.
WindowResult WebWindow::set_fullscreen(bool on) {
    if (auto alive = require_alive(); !alive) return alive;
    // The newest call wins: a request still waiting is dropped first, so turning full screen off
    // cannot be undone by an earlier idle.
    fullscreen_waiting_ = false;
    stop_source(cover_idle_);
    if (!on) {
        gtk_window_unfullscreen(window_);
    } else if (covered_ && gtk_widget_is_drawable(GTK_WIDGET(view_))) {
        // Asked once the cover has been drawn and its frame has gone out.
        fullscreen_waiting_ = true;
        // An already painted cover may get no further frame, so the idle is added here instead of
        // in on_view_drawn.
        if (cover_drawn_) {
            cover_idle_ = g_idle_add(on_cover_drawn, this);
        } else {
            gtk_widget_queue_draw(GTK_WIDGET(view_));
        }
    } else {
        // With no cover, or with a view that isn't on screen and so would not be drawn, waiting
        // has no purpose and the request goes out at once.
        gtk_window_fullscreen(window_);
    }
    return {};
}

WindowResult WebWindow::set_always_on_top(bool on) {
    if (auto alive = require_alive(); !alive) return alive;
    gtk_window_set_keep_above(window_, on ? TRUE : FALSE);
    return {};
}

WindowResult WebWindow::set_visible_on_all_workspaces(bool on) {
    if (auto alive = require_alive(); !alive) return alive;
    if (on) {
        gtk_window_stick(window_);
    } else {
        gtk_window_unstick(window_);
    }
    return {};
}

// Reads the last reported state, so just after set_fullscreen(true) it can still answer false.
std::expected<bool, std::string> WebWindow::is_fullscreen() {
    if (auto alive = require_alive(); !alive) return std::unexpected(alive.error());
    return (gdk_state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

WindowResult WebWindow::set_min_size(int width, int height) {
    if (auto alive = require_alive(); !alive) return alive;
    apply_min_size(window_, width, height);
    return {};
}

// Goes the way of the title bar's close button: the window gets a delete event, which a handler
// may refuse, and can still be alive on return.
WindowResult WebWindow::close() {
    if (auto alive = require_alive(); !alive) return alive;
    gtk_window_close(window_);
    return {};
}

// Opens the web view's print dialog once the call has been answered; nothing
// waits for the dialog.
WindowResult WebWindow::print() {
    if (auto alive = require_alive(); !alive) return alive;
    struct Request {
        WebKitPrintOperation* operation;
        GtkWindow* parent;
    };
    // The idle gets its own reference to the window and nothing of this object, so it may run
    // after the WebWindow is gone.
    auto* request = new Request{webkit_print_operation_new(view_), GTK_WINDOW(g_object_ref(window_))};
    g_idle_add(
        [](gpointer data) -> gboolean {
            std::unique_ptr<Request> request(static_cast<Request*>(data));
            // A window destroyed in the meantime is no longer realized; the dialog is then
            // skipped, but both references are still released.
            if (gtk_widget_get_realized(GTK_WIDGET(request->parent))) {
                webkit_print_operation_run_dialog(request->operation, request->parent);
            }
            g_object_unref(request->operation);
            g_object_unref(request->parent);
            return G_SOURCE_REMOVE;
        },
        request);
    return {};
}

WindowResult WebWindow::minimize() {
    if (auto alive = require_alive(); !alive) return alive;
    gtk_window_iconify(window_);
    return {};
}

WindowResult WebWindow::toggle_maximize() {
    if (auto alive = require_alive(); !alive) return alive;
    if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
    } else {
        gtk_window_maximize(window_);
    }
    return {};
}

// Unlike close(), this asks nobody: on_destroyed runs inside the GTK call, so the next operation
// already fails.
WindowResult WebWindow::destroy() {
    if (auto alive = require_alive(); !alive) return alive;
    gtk_widget_destroy(GTK_WIDGET(window_));
    return {};
}

// Moves the window with the pointer from where it is now.
WindowResult WebWindow::start_dragging() {
    if (auto alive = require_alive(); !alive) return alive;
    auto* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
    auto* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return std::unexpected(std::string("no pointer to drag with"));
    int x = 0;
    int y = 0;
    // These are root window coordinates, as the move drag expects, not positions inside the
    // window.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window_, kPrimaryButton, x, y, GDK_CURRENT_TIME);
    return {};
}

// Gives an answer even for a destroyed window: a default state marked not visible, instead of an
// error.
WindowState WebWindow::state() {
    if (window_ == nullptr) {
        WindowState closed;
        closed.visible = false;
        return closed;
    }
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_, &width, &height);
    // Above and every-desktop come from this reading, not from gdk_state_, which supplies the
    // full-screen, minimized and maximized flags.
    const auto hold = manager_hold(gtk_widget_get_window(GTK_WIDGET(window_)));
    return WindowState{
        .fullscreen = (gdk_state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0,
        .minimized = (gdk_state_ & GDK_WINDOW_STATE_ICONIFIED) != 0,
        .maximized = (gdk_state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0,
        .always_on_top = hold.above,
        .on_all_workspaces = hold.on_all_desktops,
        .focused = gtk_window_is_active(window_) != FALSE,
        .visible = gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE,
        .decorated = gtk_window_get_decorated(window_) != FALSE,
        .resizable = gtk_window_get_resizable(window_) != FALSE,
        .width = width,
        .height = height,
        .scale_factor = static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_))),
        .title = gtk_window_get_title(window_) != nullptr ? gtk_window_get_title(window_) : "",
    };
}

}  // namespace framework::gtk
