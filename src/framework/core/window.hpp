#pragma once

#include <expected>
#include <optional>
#include <string>

namespace framework {

using WindowResult = std::expected<void, std::string>;

// What the page's built-in window queries read.
struct WindowState {
    bool fullscreen = false;
    bool minimized = false;
    bool maximized = false;
    bool always_on_top = false;
    bool on_all_workspaces = false;
    bool focused = false;
    bool visible = true;
    bool decorated = false;
    bool resizable = true;
    int width = 0;   // inner size, logical pixels
    int height = 0;
    double scale_factor = 1.0;
    std::string title{};
};

// Operations the page's window offers to commands. Each backend (the real
// window or the headless host) implements them; calls come from the main
// thread.
struct Rgba {
    int red = 0, green = 0, blue = 0, alpha = 255;
    bool operator==(const Rgba&) const = default;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual WindowResult show() = 0;
    virtual WindowResult unminimize() = 0;
    virtual WindowResult set_focus() = 0;
    virtual WindowResult set_fullscreen(bool on) = 0;
    // Kept above other windows, and shown on every desktop of the window manager.
    virtual WindowResult set_always_on_top(bool on) = 0;
    virtual WindowResult set_visible_on_all_workspaces(bool on) = 0;
    virtual std::expected<bool, std::string> is_fullscreen() = 0;
    // Covers the page (true) with the given colour, the page's own background,
    // or without one the window's background; or shows it again (false). While
    // covered, a request for full screen goes to the window manager only once
    // the cover is on the screen, so the window never grows around a frame the
    // page drew at the old size.
    virtual WindowResult set_content_covered(bool on, std::optional<Rgba> colour) = 0;
    virtual WindowResult set_min_size(int width, int height) = 0;
    virtual WindowResult close() = 0;
    virtual WindowResult print() = 0;
    virtual WindowResult minimize() = 0;
    virtual WindowResult toggle_maximize() = 0;
    virtual WindowResult destroy() = 0;
    virtual WindowResult start_dragging() = 0;
    virtual WindowState state() = 0;
};

}  // namespace framework
