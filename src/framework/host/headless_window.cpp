/*
 * Stands in for a real window by writing each operation's effect into a plain state record,
 * without a display. Show, unminimize, set_focus and print first pass through a shared step that
 * logs them and may return a failure planted beforehand; the other operations cannot fail. One
 * mutex guards the record, the log and the planted failures, so calls and readings may come from
 * different threads. A test plants failures first, runs the commands, then takes a snapshot.
 */
#include "framework/host/headless_window.hpp"

namespace framework {

WindowResult HeadlessWindow::show() {
    std::scoped_lock lock(mutex_);
    // The request is logged before it is judged, so a refused show still appears in the log while
    // visible keeps its old value.
    if (auto granted = request("show"); !granted) return granted;
    state_.visible = true;
    return {};
}

WindowResult HeadlessWindow::unminimize() {
    std::scoped_lock lock(mutex_);
    if (auto granted = request("unminimize"); !granted) return granted;
    // Focus isn't given back: after minimize() and unminimize(), focused stays false until
    // set_focus() succeeds.
    state_.minimized = false;
    return {};
}

WindowResult HeadlessWindow::set_focus() {
    std::scoped_lock lock(mutex_);
    if (auto granted = request("set_focus"); !granted) return granted;
    state_.focused = true;
    return {};
}

WindowResult HeadlessWindow::set_fullscreen(bool on) {
    std::scoped_lock lock(mutex_);
    state_.fullscreen = on;
    return {};
}

WindowResult HeadlessWindow::set_always_on_top(bool on) {
    std::scoped_lock lock(mutex_);
    state_.always_on_top = on;
    return {};
}

WindowResult HeadlessWindow::set_visible_on_all_workspaces(bool on) {
    std::scoped_lock lock(mutex_);
    state_.on_all_workspaces = on;
    return {};
}

WindowResult HeadlessWindow::set_content_covered(bool on, std::optional<Rgba> colour) {
    std::scoped_lock lock(mutex_);
    state_.covered = on;
    // A colour passed while uncovering is dropped. Covering without one leaves it empty, so a test
    // can tell that no colour was given.
    state_.cover_colour = on ? colour : std::nullopt;
    return {};
}

std::expected<bool, std::string> HeadlessWindow::is_fullscreen() {
    std::scoped_lock lock(mutex_);
    return state_.fullscreen;
}

WindowResult HeadlessWindow::set_min_size(int width, int height) {
    std::scoped_lock lock(mutex_);
    state_.min_width = width;
    state_.min_height = height;
    return {};
}

WindowResult HeadlessWindow::close() {
    std::scoped_lock lock(mutex_);
    // Visibility is left alone here, while destroy() clears it too; that difference tells the two
    // apart in a snapshot.
    state_.closed = true;
    return {};
}

WindowResult HeadlessWindow::print() {
    std::scoped_lock lock(mutex_);
    if (auto granted = request("print"); !granted) return granted;
    // Counts only the granted prints; the log in requests holds the refused ones as well.
    ++state_.print_requests;
    return {};
}

WindowResult HeadlessWindow::minimize() {
    std::scoped_lock lock(mutex_);
    state_.minimized = true;
    state_.focused = false;
    return {};
}

WindowResult HeadlessWindow::toggle_maximize() {
    std::scoped_lock lock(mutex_);
    state_.maximized = !state_.maximized;
    return {};
}

WindowResult HeadlessWindow::destroy() {
    std::scoped_lock lock(mutex_);
    state_.closed = true;
    state_.visible = false;
    return {};
}

// No pointer to follow: a drag starts and ends at once.
WindowResult HeadlessWindow::start_dragging() { return {}; }

WindowState HeadlessWindow::state() {
    std::scoped_lock lock(mutex_);
    // With no screen to measure, size, scale, decoration and resizability are constants, and the
    // label serves as the title.
    return WindowState{.fullscreen = state_.fullscreen,
                       .minimized = state_.minimized,
                       .maximized = state_.maximized,
                       .focused = state_.focused,
                       .visible = state_.visible,
                       .decorated = false,
                       .resizable = true,
                       .width = 0,
                       .height = 0,
                       .scale_factor = 1.0,
                       .title = label_};
}

// A second call for the same operation replaces the text. After fail_operation("print", "no
// printer"), print() returns that text, requests gains "print" and print_requests stays at 0.
void HeadlessWindow::fail_operation(const std::string& operation, std::string text) {
    std::scoped_lock lock(mutex_);
    failures_[operation] = std::move(text);
}

// Takes no lock itself: the callers already hold mutex_, and locking a std::mutex twice on one
// thread is undefined.
WindowResult HeadlessWindow::request(const char* operation) {
    state_.requests.emplace_back(operation);
    const auto failure = failures_.find(std::string_view(operation));
    if (failure != failures_.end()) return std::unexpected(failure->second);
    return {};
}

// Returns a copy made under the lock, so later operations don't change what the caller holds.
HeadlessWindow::Snapshot HeadlessWindow::snapshot() const {
    std::scoped_lock lock(mutex_);
    return state_;
}

}  // namespace framework
