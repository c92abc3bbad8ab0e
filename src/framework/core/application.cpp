/*
 * Routes each call from the page either to a built-in operation or to the installed handler, and
 * counts it as pending until its channel answers. The pending count and the page listener table
 * each have their own mutex; the handler, limit text and window map have none, so they rely on the
 * caller for ordering.
 */
#include "framework/core/application.hpp"

#include "framework/core/builtins.hpp"
#include "framework/core/texts.hpp"

namespace framework {

Application::Application(AppConfig config, std::shared_ptr<EventSink> events)
    : config_(std::move(config)), events_(std::move(events)) {}

// Joining in the body means every member still exists while the runtime's threads finish.
Application::~Application() { runtime_.join(); }

void Application::set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

void Application::set_message_limit_text(LimitText text) { limit_text_ = std::move(text); }

std::string Application::message_limit_text(std::string_view command, std::string framework_text) const {
    return limit_text_ ? limit_text_(command) : framework_text;
}

void Application::invoke(Invocation call) {
    {
        std::scoped_lock lock(pending_mutex_);
        ++pending_;
    }
    // Count the call off once its channel has answered, whoever answers it.
    auto original = std::move(call.responder);
    // The reply goes out before the count drops, so wait_until_answered cannot return ahead of it.
    // The lambda keeps `this`, so the application must outlive every unanswered call.
    call.responder = Responder(call.command, [this, original](Reply reply) {
        original.answer(std::move(reply));
        call_settled();
    });
    // Built-in names are taken first, so the installed handler never sees them.
    if (is_builtin_call(call.command)) {
        invoke_builtin(*this, call);
        return;
    }
    const bool handled = handler_ && handler_(*this, call);
    if (!handled) call.responder.reject(command_not_found_text(call.command));
}

void Application::call_settled() {
    std::scoped_lock lock(pending_mutex_);
    --pending_;
    pending_changed_.notify_all();
}

std::size_t Application::pending_calls() const {
    std::scoped_lock lock(pending_mutex_);
    return pending_;
}

void Application::wait_until_answered() {
    std::unique_lock lock(pending_mutex_);
    pending_changed_.wait(lock, [this] { return pending_ == 0; });
}

void Application::emit(std::string_view event, const Json& payload) {
    if (events_) events_->emit(event, payload);
}

void Application::add_page_listener(const std::string& label, const std::string& event) {
    std::scoped_lock lock(listeners_mutex_);
    ++page_listeners_[{label, event}];
}

void Application::remove_page_listener(const std::string& label, const std::string& event) {
    std::scoped_lock lock(listeners_mutex_);
    const auto it = page_listeners_.find({label, event});
    if (it == page_listeners_.end()) return;
    // Dropping the entry at zero keeps has_page_listener right, as it tests only for presence. Two
    // adds need two removes.
    if (--it->second == 0) page_listeners_.erase(it);
}

void Application::clear_page_listeners(const std::string& label) {
    std::scoped_lock lock(listeners_mutex_);
    std::erase_if(page_listeners_, [&](const auto& entry) { return entry.first.first == label; });
}

bool Application::has_page_listener(const std::string& label, const std::string& event) const {
    std::scoped_lock lock(listeners_mutex_);
    return page_listeners_.contains({label, event});
}

void Application::add_window(std::shared_ptr<Window> window) {
    const auto label = window->label();
    // A window whose label is already present replaces the earlier one.
    windows_[label] = std::move(window);
}

std::shared_ptr<Window> Application::window(const std::string& label) const {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

}  // namespace framework
