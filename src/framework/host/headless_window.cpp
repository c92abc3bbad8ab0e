#include "framework/host/headless_window.hpp"

namespace framework {

WindowResult HeadlessWindow::show() {
    std::scoped_lock lock(mutex_);
    state_.visible = true;
    return {};
}

WindowResult HeadlessWindow::unminimize() {
    std::scoped_lock lock(mutex_);
    state_.minimized = false;
    return {};
}

WindowResult HeadlessWindow::set_focus() {
    std::scoped_lock lock(mutex_);
    state_.focused = true;
    return {};
}

WindowResult HeadlessWindow::set_fullscreen(bool on) {
    std::scoped_lock lock(mutex_);
    state_.fullscreen = on;
    return {};
}

std::expected<bool, std::string> HeadlessWindow::is_fullscreen() {
    std::scoped_lock lock(mutex_);
    return state_.fullscreen;
}

WindowResult HeadlessWindow::set_min_size(int, int) { return {}; }

WindowResult HeadlessWindow::close() {
    std::scoped_lock lock(mutex_);
    state_.closed = true;
    return {};
}

WindowResult HeadlessWindow::print() {
    std::scoped_lock lock(mutex_);
    ++state_.print_requests;
    return {};
}

HeadlessWindow::Snapshot HeadlessWindow::snapshot() const {
    std::scoped_lock lock(mutex_);
    return state_;
}

}  // namespace framework
