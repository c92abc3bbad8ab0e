/*
 * Hands a command body its calling window, or refuses the call beforehand, so the body never
 * receives a null one.
 */
#include "lib/command.hpp"

#include "framework/core/texts.hpp"

namespace orvix {

std::expected<CallingWindow::type, std::string> CallingWindow::read(framework::Application&,
                                                                    const framework::Invocation& call) const {
    if (!call.window) return std::unexpected(framework::not_a_window_text(call.command));
    return call.window;
}

}  // namespace orvix
