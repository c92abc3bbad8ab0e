#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "framework/core/application.hpp"
#include "framework/core/window.hpp"

namespace framework::gtk {

// The real window: a GTK window holding one web view. Every call comes from
// the main thread; once the window is destroyed the operations fail.
class WebWindow : public Window {
public:
    WebWindow(const WindowConfig& config, WebKitWebView* view);
    ~WebWindow() override;

    const std::string& label() const override { return label_; }
    WindowResult show() override;
    WindowResult unminimize() override;
    WindowResult set_focus() override;
    WindowResult set_fullscreen(bool on) override;
    WindowResult set_always_on_top(bool on) override;
    WindowResult set_visible_on_all_workspaces(bool on) override;
    std::expected<bool, std::string> is_fullscreen() override;
    WindowResult set_content_covered(bool on, std::optional<Rgba> colour) override;
    WindowResult set_min_size(int width, int height) override;
    WindowResult close() override;
    WindowResult print() override;
    WindowResult minimize() override;
    WindowResult toggle_maximize() override;
    WindowResult destroy() override;
    WindowResult start_dragging() override;
    WindowState state() override;

    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* view() const { return view_; }
    bool alive() const { return window_ != nullptr; }

private:
    static gboolean on_state_event(GtkWidget*, GdkEventWindowState* event, gpointer self);
    static void on_destroyed(GtkWidget*, gpointer self);
    static gboolean on_view_drawn(GtkWidget*, cairo_t* cairo, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_cover_drawn(gpointer self);
    static gboolean on_cover_limit(gpointer self);
    WindowResult require_alive() const;
    void uncover();
    void stop_source(guint& source);

    std::string label_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GdkWindowState gdk_state_ = GdkWindowState(0);
    GdkRGBA background_{};
    GdkRGBA cover_colour_{};
    // The cover: on, drawn over the view at least once since it went on, and
    // a full-screen request waiting for it to be on the screen.
    bool covered_ = false;
    bool cover_drawn_ = false;
    bool fullscreen_waiting_ = false;
    guint cover_idle_ = 0;
    guint cover_limit_ = 0;
};

}  // namespace framework::gtk
