/*
 * Holds the row for each command and carries a call from admission to its answer. command_gate
 * refuses calls that are not admitted and passes the others to dispatch_command, which finds the
 * row by name and has run_command execute it, either at once or in a spawned task. run_command
 * prepares the arguments, enters the operation gate for start rows, runs the body and answers.
 * Spawned tasks keep references into the table, so it is built once and must stay unchanged
 * afterwards. A true result from the gate or the dispatcher means the call has been taken over,
 * and false leaves it for the caller to answer.
 */
#include "command_table.hpp"

#include <algorithm>
#include <vector>

#include "account_session/account_session.hpp"
#include "browser_auth/browser_auth.hpp"
#include "demo_state/demo_state.hpp"
#include "documents/document_saving.hpp"
#include "free_store/backup_export.hpp"
#include "free_store/free_state_commands.hpp"
#include "lib/command_gate.hpp"
#include "lib/operation_gate.hpp"
#include "migration/imported_record.hpp"
#include "migration/migration_commands.hpp"
#include "orvix_device/device_commands.hpp"
#include "remote/relay.hpp"
#include "remote/uploads.hpp"
#include "scoped_state/scoped_state.hpp"
#include "serial_printers/bluetooth_settings.hpp"
#include "serial_printers/serial_printer.hpp"
#include "thermal/network_printer.hpp"
#include "usb_printers/usb_printers.hpp"
#include "window_commands/window_commands.hpp"
#include "windows_printers/installed_printers.hpp"
#include "windows_printers/queue_printing.hpp"
#include "zelto_updater/update_commands.hpp"

namespace orvix {
namespace {

// The other commands' largest texts, escaped the same way, fit a request line.
static_assert(2 * kMaxRelayBodyBytes + kRequestMembersBytes <= kMaxRequestLineBytes);
// These checks stop the build when a limit is raised beyond the request line. That line is itself
// computed from the scoped batch limits, so lowering kMaxScopedBatchBytes or kMaxScopedWrites can
// trip them too.
static_assert(2 * kMaxDocumentBytes + kRequestMembersBytes <= kMaxRequestLineBytes);
static_assert(2 * kMaxImportedRecordBytes + kRequestMembersBytes <= kMaxRequestLineBytes);

using enum Admission;
using enum RunMode;
using enum GateEntry;

// The binders follow the order of the handler's parameters after TaskContext: save_demo_state
// takes payload, expected revision and database, and its row binds them in that order. An Arg name
// is the member read from the call's JSON, and a State name is the one the object was registered
// under in the application, so renaming either also means changing the callers or the
// registration. A row that gives no limit text falls back to kRequestLimitText; the four scoped
// state rows give their own. Names must be unique, since lookups stop at the first match.
std::vector<CommandRow> make_command_table() {
    return {
        {"print_receipt", register_only, inline_main, before_printing, bind_command(print_receipt, CallingWindow{})},
        {"focus_zelto_after_auth", register_only, inline_main, none, bind_command(focus_zelto_after_auth, CallingWindow{})},
        {"get_zelto_update_status", both, inline_main, none,
         bind_command(get_zelto_update_status, State<UpdateState>{"state"})},
        {"load_scoped_state", both, task, start,
         bind_command(load_scoped_state, Arg<std::string>{"key"}, State<LocalDatabase>{"database"}),
         kScopedStateLimitText},
        {"save_scoped_state", both, task, start,
         bind_command(save_scoped_state, Arg<std::string>{"key"}, Arg<std::string>{"payload"},
                      Arg<std::uint64_t>{"expectedRevision"}, Arg<std::optional<bool>>{"timed"},
                      State<LocalDatabase>{"database"}),
         kScopedStateLimitText},
        {"load_scoped_states", both, task, start,
         bind_command(load_scoped_states, Arg<std::string>{"prefix"}, Arg<std::optional<std::string>>{"after"},
                      State<LocalDatabase>{"database"}, State<WalkedPrefixes>{"walkedPrefixes"}),
         kScopedStateLimitText},
        {"save_scoped_states", both, task, start,
         bind_command(save_scoped_states, Arg<std::vector<ScopedWrite>>{"writes"}, Arg<std::optional<bool>>{"timed"},
                      State<LocalDatabase>{"database"}),
         kScopedStateLimitText},
        {"load_demo_state", register_only, task, start,
         bind_command(load_demo_state, State<LocalDatabase>{"database"})},
        {"save_demo_state", register_only, task, start,
         bind_command(save_demo_state, Arg<std::string>{"payload"}, Arg<std::uint64_t>{"expectedRevision"},
                      State<LocalDatabase>{"database"})},
        {"load_free_state", register_only, task, start,
         bind_command(load_free_state, State<OfflineStore>{"authority"})},
        {"save_free_state", register_only, task, start,
         bind_command(save_free_state, Arg<std::string>{"payload"}, Arg<std::uint64_t>{"expectedRevision"},
                      State<OfflineStore>{"authority"})},
        {"restore_free_state", register_only, task, start,
         bind_command(restore_free_state, Arg<std::string>{"payload"}, Arg<std::uint64_t>{"expectedRevision"},
                      State<OfflineStore>{"authority"})},
        {"export_free_backup", register_only, task, start,
         bind_command(export_free_backup, State<OfflineStore>{"authority"})},
        {"quolvane_request", register_only, task, start, bind_command(quolvane_request, Arg<RemoteRequest>{"request"})},
        {"quolvane_upload_product_image", register_only, task, start,
         bind_command(quolvane_upload_product_image, Arg<ProductImageUploadRequest>{"request"})},
        {"quolvane_upload_payment_attachment", register_only, task, start,
         bind_command(quolvane_upload_payment_attachment, Arg<ProductImageUploadRequest>{"request"})},
        {"quolvane_upload_support_attachment", register_only, task, start,
         bind_command(quolvane_upload_support_attachment, Arg<ProductImageUploadRequest>{"request"})},
        {"load_account_session", register_only, task, start, bind_command(load_account_session)},
        {"save_account_session", register_only, task, start,
         bind_command(save_account_session, Arg<SavedAccountSession>{"session"})},
        {"clear_account_session", register_only, task, start, bind_command(clear_account_session)},
        {"open_zelto_auth", register_only, task, none, bind_command(open_zelto_auth, Arg<std::string>{"requestId"})},
        {"open_zelto_account_page", register_only, task, none,
         bind_command(open_zelto_account_page, Arg<AccountPage>{"page"})},
        {"open_zelto_support_link", register_only, task, none,
         bind_command(open_zelto_support_link, Arg<std::string>{"url"})},
        {"orvix_device_status", terminal_only, task, start, bind_command(orvix_device_status)},
        {"orvix_device_context", terminal_only, task, start, bind_command(orvix_device_context)},
        {"orvix_device_request", terminal_only, task, start, bind_command(orvix_device_request, Arg<DeviceRequest>{"request"})},
        {"orvix_device_activate", terminal_only, task, start,
         bind_command(orvix_device_activate, Arg<std::string>{"code"}, Arg<std::string>{"name"})},
        {"print_thermal_tcp", both, task, device_step,
         bind_command(print_thermal_tcp, Arg<std::string>{"host"}, Arg<std::uint16_t>{"port"}, Arg<TicketBytes>{"data"})},
        {"print_thermal_usb", both, task, device_step,
         bind_command(print_thermal_usb, Arg<std::string>{"deviceId"}, Arg<TicketBytes>{"data"})},
        {"print_thermal_serial", both, task, device_step,
         bind_command(print_thermal_serial, Arg<std::string>{"serialPort"}, Arg<std::uint32_t>{"baudRate"},
                      Arg<TicketBytes>{"data"}, Arg<std::optional<std::uint8_t>>{"serialDataBits"},
                      Arg<std::optional<std::uint8_t>>{"serialStopBits"},
                      Arg<std::optional<SerialParity>>{"serialParity"},
                      Arg<std::optional<SerialFlowControl>>{"serialFlowControl"})},
        {"print_thermal_windows", both, task, device_step,
         bind_command(print_thermal_windows, Arg<std::string>{"printerName"}, Arg<TicketBytes>{"data"})},
        {"list_serial_ports", both, task, device_step, bind_command(list_serial_ports)},
        {"list_usb_printers", both, task, device_step, bind_command(list_usb_printers)},
        {"list_installed_printers", both, task, device_step, bind_command(list_installed_printers)},
        {"open_bluetooth_settings", both, task, device_step, bind_command(open_bluetooth_settings)},
        {"save_pdf_document", register_only, task, start,
         bind_command(save_pdf_document, Arg<std::string>{"base64"}, Arg<std::string>{"fileName"})},
        {"save_text_document", register_only, task, start,
         bind_command(save_text_document, Arg<std::string>{"content"}, Arg<std::string>{"fileName"},
                      Arg<TextDocumentFormat>{"format"})},
        {"check_zelto_update", both, task, start,
         bind_command(check_zelto_update, Arg<UpdateChannel>{"channel"}, State<UpdateState>{"state"})},
        {"download_zelto_update", both, task, start,
         bind_command(download_zelto_update, Arg<std::string>{"updateId"}, State<UpdateState>{"state"})},
        {"install_zelto_update", both, task, exclusive,
         bind_command(install_zelto_update, Arg<std::string>{"updateId"}, State<UpdateState>{"state"})},
        {"get_zelto_migration", register_only, task, start,
         bind_command(get_zelto_migration, State<OfflineStore>{"authority"})},
        {"prepare_zelto_migration", register_only, task, start,
         bind_command(prepare_zelto_migration, Arg<MigrationTarget>{"target"},
                      Arg<std::uint64_t>{"expectedRevision"}, State<OfflineStore>{"authority"})},
        {"read_zelto_migration_chunk", register_only, task, start,
         bind_command(read_zelto_migration_chunk, Arg<std::uint64_t>{"index"}, State<OfflineStore>{"authority"})},
        {"sign_zelto_migration", register_only, task, start,
         bind_command(sign_zelto_migration, Arg<std::string>{"action"}, Arg<std::optional<std::uint64_t>>{"chunkIndex"},
                      State<OfflineStore>{"authority"})},
        {"checkpoint_zelto_migration", register_only, task, start,
         bind_command(checkpoint_zelto_migration, Arg<MigrationRemoteJob>{"job"}, State<OfflineStore>{"authority"})},
        {"finish_zelto_migration", register_only, task, start,
         bind_command(finish_zelto_migration, Arg<std::string>{"completionReceipt"}, State<OfflineStore>{"authority"})},
        {"cancel_zelto_migration", register_only, task, start,
         bind_command(cancel_zelto_migration, Arg<std::optional<std::string>>{"completionReceipt"},
                      State<OfflineStore>{"authority"})},
        {"save_zelto_imported_record", register_only, task, start,
         bind_command(save_zelto_imported_record, Arg<std::string>{"payload"}, Arg<std::string>{"sourceId"})},
    };
}

// Moves the value or the error out of result, which must not be read afterwards. The kind goes out
// only with a refusal and is dropped when the call succeeds.
void answer(const framework::Responder& responder, CommandResult& result, std::string kind) {
    if (result) {
        responder.resolve(std::move(*result));
    } else {
        responder.reject(std::move(result.error()), std::move(kind));
    }
}

}  // namespace

// The guard is released before the answer leaves, so a caller that reacts to
// the answer finds the operation counted off.
void run_command(const CommandRow& row, framework::Application& app, const framework::Invocation& call) {
    // Arguments are read before the gate is entered, so a call with a bad argument gets the
    // argument error even while an installation holds the gate, and it is never counted as an
    // operation. row.prepare must not be empty here; dispatch_command checks that before it calls.
    auto body = row.prepare(app, call);
    if (!body) {
        call.responder.reject(std::move(body.error()));
        return;
    }
    // Declared outside the branch so that it lives until the body has finished. For a row whose
    // gate is not start it keeps its default state, and the body runs without being counted here.
    OperationGuard guard;
    if (row.gate == start) {
        // Entering fails while the installer holds the gate. The call is then refused with the
        // gate's own text and the body does not run.
        auto entered = enter_operation_gate();
        if (!entered) {
            call.responder.reject(std::move(entered.error()));
            return;
        }
        guard = std::move(*entered);
    }
    // The body may leave a refusal kind in the context. It is read after the body returns and
    // accompanies the error text, so the context has to outlive the call to the body.
    TaskContext context{app, call};
    auto result = (*body)(context);
    release_operation_guard(guard);
    answer(call.responder, result, std::move(context.refusal_kind));
}

// The static is built on the first call, and the language makes that initialization happen once
// even if several threads arrive together. The returned span and references to its rows stay valid
// after this function returns, which the spawned tasks in dispatch_command depend on.
std::span<const CommandRow> command_table() {
    static const std::vector<CommandRow> table = make_command_table();
    return table;
}

// The end test has to come before the row is read. print_receipt has a row without a text of its
// own and no_such_command has no row, and both yield kRequestLimitText; load_scoped_state yields
// kScopedStateLimitText.
std::string message_limit_text(std::string_view command) {
    const auto table = command_table();
    const auto row = std::ranges::find(table, command, &CommandRow::name);
    return std::string(row == table.end() ? kRequestLimitText : row->limit_text);
}

// When this returns false the call has been neither moved nor answered, so the caller can still
// reply. After true the call may have been moved into a task and must not be used again.
bool dispatch_command(framework::Application& app, framework::Invocation& call) {
    const auto table = command_table();
    const auto row = std::ranges::find(table, call.command, &CommandRow::name);
    if (row == table.end() || !row->prepare) return false;
    // Such a row runs on the calling thread and is answered before this function returns, so a
    // slow body would hold up the caller. Three rows use this mode: print_receipt,
    // focus_zelto_after_auth and get_zelto_update_status.
    if (row->run == inline_main) {
        run_command(*row, app, call);
        return true;
    }
    // The call is moved into the task because the caller's object may be gone when the task runs.
    // The row is captured as a reference to the table element, not to the local iterator, and
    // remains valid because the table is static. The application is also held by reference, so it
    // must outlive its tasks.
    app.runtime().spawn([&row = *row, &app, call = std::move(call)] { run_command(row, app, call); });
    return true;
}

// Admission comes before the lookup, so a refused name gets the same text whether or not a row
// exists: on the terminal, nope and print_receipt are answered alike. On the register nope is
// admitted, finds no row, and false goes back to the framework.
bool command_gate(framework::Application& app, framework::Invocation& call) {
    if (!call_admitted(app, call)) {
        call.responder.reject(std::string(kCommandNotAvailableText));
        return true;
    }
    return dispatch_command(app, call);
}

}  // namespace orvix
