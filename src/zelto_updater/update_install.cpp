/*
 * Hands a prepared update to its installer and ends the program once that has started.
 * install_zelto_update takes the install hold, copies its inputs under the state's mutex, marks
 * the step as installing and starts the installer inside context.blocking. Success does not
 * return; a failure resets the status and gives its text to the caller.
 */
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "lib/operation_gate.hpp"
#include "zelto_updater/installer_launch.hpp"
#include "zelto_updater/other_instance.hpp"
#include "zelto_updater/prepared_update.hpp"
#include "zelto_updater/update_commands.hpp"

namespace orvix {
namespace {

constexpr int kInstalledExitStatus = 0;

struct InstallInputs {
    PreparedUpdate update;
    InstallerBytes installer;
};

std::expected<InstallInputs, std::string> admit_install(UpdateState& state, const std::string& update_id) {
    std::scoped_lock lock(state.mutex);
    if (state.busy) return std::unexpected(std::string(kUpdateBusyText));
    if (state.status.status != kStatusReady || state.status.update_id != update_id || !state.prepared_update ||
        !state.installer_bytes) {
        return std::unexpected(std::string(kUpdateNotPreparedText));
    }
    // Copies the update and shares the installer's bytes, so the install can go on without the
    // mutex.
    return InstallInputs{*state.prepared_update, state.installer_bytes};
}

std::expected<void, std::string> run_update_installer(AppKind kind, const InstallInputs& inputs) {
    if (auto alone = refuse_other_instance(kind); !alone) return alone;
    // Checks the same bytes in memory that start_installer is given; a mismatch reads to the user
    // like an installer that did not open.
    if (!verify_update_signature(inputs.update, *inputs.installer)) {
        return std::unexpected(std::string(kInstallerOpenFailedText));
    }
    return start_installer(kind, inputs.update.version, *inputs.installer);
}

// The installer has started: what the page wrote is flushed, and the
// program ends so the installer can replace it.
[[noreturn]] void end_program_for_installer() {
    std::cout.flush();
    std::fflush(nullptr);
    // _Exit runs no destructors or exit handlers, so output not flushed above would be lost.
    std::_Exit(kInstalledExitStatus);
}

}  // namespace

CommandResult install_zelto_update(TaskContext& context, std::string update_id, std::shared_ptr<UpdateState> state) {
    auto hold = take_install_hold();
    if (!hold) return std::unexpected(hold.error());
    const auto inputs = admit_install(*state, update_id);
    if (!inputs) return std::unexpected(inputs.error());
    // admit_install has released the mutex, so another step may have begun since; busy is tested
    // again here under the lock.
    auto guard = begin_update_step(state, kStatusInstalling, std::nullopt);
    if (!guard) return std::unexpected(guard.error());
    emit_update_progress(context.app, *state);

    const auto started = context.blocking([&] { return run_update_installer(state->kind, *inputs); });
    if (started) {
        hold->keep();
        end_program_for_installer();
    }
    end_failed_install_step(*guard, started.error());
    emit_update_progress(context.app, *state);
    return std::unexpected(started.error());
}

}  // namespace orvix
