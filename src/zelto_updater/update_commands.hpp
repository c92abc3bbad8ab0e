#pragma once

#include <memory>
#include <string>

#include "lib/command.hpp"
#include "zelto_updater/update_channel.hpp"
#include "zelto_updater/update_state.hpp"

namespace orvix {

// Answered on the main thread: what the page shows of the updater.
CommandResult get_zelto_update_status(TaskContext& context, std::shared_ptr<UpdateState> state);

// Asks the update service for a newer version on `channel`.
CommandResult check_zelto_update(TaskContext& context, UpdateChannel channel, std::shared_ptr<UpdateState> state);

// Fetches and verifies the installer of the update the last check found.
CommandResult download_zelto_update(TaskContext& context, std::string update_id, std::shared_ptr<UpdateState> state);

// Hands the verified installer over and ends the program; answers only when
// it could not.
CommandResult install_zelto_update(TaskContext& context, std::string update_id, std::shared_ptr<UpdateState> state);

}  // namespace orvix
