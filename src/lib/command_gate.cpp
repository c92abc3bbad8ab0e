#include "lib/command_gate.hpp"

#include <algorithm>

#include "lib/dispatcher.hpp"

namespace orvix {
namespace {

constexpr std::string_view kTerminalOnlyPrefix = "orvix_device_";

bool is_register(std::string_view identifier) {
    return identifier == "com.quolvane.zelto" || identifier == "com.quolvane.zelto.dev";
}

bool is_terminal(std::string_view identifier) {
    return identifier == "com.quolvane.orvix" || identifier == "com.quolvane.orvix.dev";
}

}  // namespace

bool command_admitted(std::string_view identifier, std::string_view command) {
    if (is_register(identifier)) return !command.starts_with(kTerminalOnlyPrefix);
    if (is_terminal(identifier)) return std::ranges::find(kTerminalCommands, command) != kTerminalCommands.end();
    return false;
}

bool command_gate(framework::Application& app, framework::Invocation& call) {
    if (call.label != kMainWindowLabel || !command_admitted(app.config().identifier, call.command)) {
        call.responder.reject(std::string(kCommandNotAvailableText));
        return true;
    }
    return dispatch_command(app, call);
}

}  // namespace orvix
