#pragma once

// The program's one table of commands: the top floor, the only place that
// knows every module.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "lib/command.hpp"
#include "scoped_state/scoped_state.hpp"

namespace orvix {

// The refusal of a call whose message is over the reader's size limits, for
// a command that has no limit text of its own.
inline constexpr std::string_view kRequestLimitText = "Solicitud fuera del límite permitido";

// The longest request line the headless host reads. The largest request is a
// batch of writes at the store's limits: each byte of its keys and payloads
// may be written as two (a payload is JSON text: quotes and backslashes are
// escaped), and each write adds its members: at most
// {"key":"","payload":null,"expectedRevision":18446744073709551615}, and a comma.
inline constexpr std::size_t kWriteMembersBytes = 66;
// The request's own members around its arguments: id, command and label.
inline constexpr std::size_t kRequestMembersBytes = 4096;
inline constexpr std::size_t kMaxRequestLineBytes =
    2 * kMaxScopedBatchBytes + kMaxScopedWrites * kWriteMembersBytes + kRequestMembersBytes;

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
    // The refusal of a call whose message is over the reader's size limits.
    std::string_view limit_text = kRequestLimitText;
};

// Every command of the family with its admission, run mode and gate entry.
std::span<const CommandRow> command_table();

// The refusal of a call to `command` whose message is over the reader's size
// limits: its row's limit text, or the request's for a name without a row.
std::string message_limit_text(std::string_view command);

// Reads the call's parameters, enters the operation gate where the row says
// so, runs the body and answers exactly once.
void run_command(const CommandRow& row, framework::Application& app, const framework::Invocation& call);

// Maps the call to its handler; false when the name has no handler.
bool dispatch_command(framework::Application& app, framework::Invocation& call);

// The one command handler: admits the call by window label and identifier,
// then dispatches it. A refusal is answered here and counts as handled.
bool command_gate(framework::Application& app, framework::Invocation& call);

}  // namespace orvix
