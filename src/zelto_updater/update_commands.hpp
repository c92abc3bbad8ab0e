#pragma once

#include <memory>

#include "lib/command.hpp"
#include "zelto_updater/update_state.hpp"

namespace orvix {

// Answered on the main thread: what the page shows of the updater.
CommandResult get_zelto_update_status(TaskContext& context, std::shared_ptr<UpdateState> state);

}  // namespace orvix
