#pragma once

// The program's one table of commands: the top floor, the only place that
// knows every module.

#include <span>
#include <string_view>

#include "lib/command.hpp"

namespace orvix {

enum class Admission { register_only, terminal_only, both };
enum class RunMode { inline_main, task };
// Where a command enters the operation gate: the dispatcher enters it for
// `start`; the other kinds are the body's own business.
enum class GateEntry { start, device_step, exclusive, before_printing, none };

struct CommandRow {
    std::string_view name;
    Admission admitted;
    RunMode run;
    GateEntry gate;
    PrepareCommand prepare;  // empty while the command has no handler
};

// Every command of the family with its admission, run mode and gate entry.
std::span<const CommandRow> command_table();

// Reads the call's parameters, enters the operation gate where the row says
// so, runs the body and answers exactly once.
void run_command(const CommandRow& row, framework::Application& app, const framework::Invocation& call);

// Maps the call to its handler; false when the name has no handler.
bool dispatch_command(framework::Application& app, framework::Invocation& call);

// The one command handler: admits the call by window label and identifier,
// then dispatches it. A refusal is answered here and counts as handled.
bool command_gate(framework::Application& app, framework::Invocation& call);

}  // namespace orvix
