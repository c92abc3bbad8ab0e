#pragma once

#include <expected>
#include <string>

namespace framework {

using WindowResult = std::expected<void, std::string>;

// Operations the page's window offers to commands. Each backend (the real
// window or the headless host) implements them; calls come from the main
// thread.
class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual WindowResult show() = 0;
    virtual WindowResult unminimize() = 0;
    virtual WindowResult set_focus() = 0;
    virtual WindowResult set_fullscreen(bool on) = 0;
    virtual std::expected<bool, std::string> is_fullscreen() = 0;
    virtual WindowResult set_min_size(int width, int height) = 0;
    virtual WindowResult close() = 0;
    virtual WindowResult print() = 0;
};

}  // namespace framework
