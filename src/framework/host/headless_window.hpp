#pragma once

#include <mutex>
#include <string>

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
    std::expected<bool, std::string> is_fullscreen() override;
    WindowResult set_min_size(int width, int height) override;
    WindowResult close() override;
    WindowResult print() override;
    WindowResult minimize() override;
    WindowResult toggle_maximize() override;
    WindowResult destroy() override;
    WindowResult start_dragging() override;
    WindowState state() override;

    struct Snapshot {
        bool visible, minimized, focused, fullscreen, closed;
        int print_requests;
        bool maximized = false;
        int min_width = 0, min_height = 0;
    };
    Snapshot snapshot() const;

private:
    std::string label_;
    mutable std::mutex mutex_;
    Snapshot state_{true, false, true, false, false, 0};
};

}  // namespace framework
