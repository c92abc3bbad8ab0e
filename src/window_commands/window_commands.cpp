/*
 * Asks the calling window to print or to come to the front, and answers a refused step with an
 * error text.
 */
#include "window_commands/window_commands.hpp"

#include "lib/command_gate.hpp"
#include "lib/operation_gate.hpp"

namespace orvix {

CommandResult print_receipt(TaskContext&, std::shared_ptr<framework::Window> window) {
    auto guard = enter_operation_gate();
    if (!guard) return std::unexpected(guard.error());
    // The web view opens its print dialog; nothing waits for the dialog.
    const auto requested = window->print();
    // Released before the result is checked, so a refused print does not stay counted in the gate.
    release_operation_guard(*guard);
    if (!requested) return std::unexpected(requested.error());
    return nullptr;
}

CommandResult focus_zelto_after_auth(TaskContext&, std::shared_ptr<framework::Window> window) {
    if (window->label() != kMainWindowLabel) return std::unexpected(std::string(kAuthWindowText));
    // The first step that fails skips the ones after it.
    if (!window->unminimize() || !window->show() || !window->set_focus()) {
        return std::unexpected(std::string(kReturnToZeltoText));
    }
    return nullptr;
}

}  // namespace orvix
