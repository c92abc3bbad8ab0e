#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/window.hpp"

namespace framework {

// A window without a screen: it keeps the state the operations would change,
// so tests can drive window commands through the headless host.
class HeadlessWindow : public Window {
public:
    explicit HeadlessWindow(std::string label) : label_(std::move(label)) {}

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

    // From now on the operation named `operation` ("show", "unminimize",
    // "set_focus" or "print") fails with `text` and changes nothing, as a
    // real window does when the desktop refuses a request.
    void fail_operation(const std::string& operation, std::string text);

    struct Snapshot {
        bool visible = true;
        bool minimized = false;
        bool focused = true;
        bool fullscreen = false;
        bool always_on_top = false;
        bool on_all_workspaces = false;
        bool covered = false;
        std::optional<Rgba> cover_colour;
        bool closed = false;
        int print_requests = 0;
        bool maximized = false;
        int min_width = 0;
        int min_height = 0;
        std::vector<std::string> requests{};  // show, unminimize, set_focus and print, in call order
    };
    Snapshot snapshot() const;

private:
    // Logs a request of `operation`; its failure when one was asked for.
    WindowResult request(const char* operation);  // under mutex_

    std::string label_;
    mutable std::mutex mutex_;
    Snapshot state_;
    std::map<std::string, std::string, std::less<>> failures_;
};

}  // namespace framework
