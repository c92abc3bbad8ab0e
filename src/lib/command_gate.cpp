/*
 * Decides whether a page's call may run, from its window label, the application's identifier and
 * the command name.
 */
#include "lib/command_gate.hpp"

#include <algorithm>

#include "lib/app_kind.hpp"

namespace orvix {
namespace {

constexpr std::string_view kTerminalOnlyPrefix = "orvix_device_";

}  // namespace

bool command_admitted(std::string_view identifier, std::string_view command) {
    const auto kind = application_kind(identifier);
    // Here a new command is admitted unless it has the prefix; the other kind admits only listed
    // ones. An unknown identifier matches neither comparison.
    if (kind == AppKind::zelto) return !command.starts_with(kTerminalOnlyPrefix);
    if (kind == AppKind::orvix) return std::ranges::find(kTerminalCommands, command) != kTerminalCommands.end();
    return false;
}

bool call_admitted(const framework::Application& app, const framework::Invocation& call) {
    return call.label == kMainWindowLabel && command_admitted(app.config().identifier, call.command);
}

}  // namespace orvix
