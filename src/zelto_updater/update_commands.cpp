/*
 * Answers a status query with a snapshot of the update state as JSON.
 */
#include "zelto_updater/update_commands.hpp"

namespace orvix {

CommandResult get_zelto_update_status(TaskContext&, std::shared_ptr<UpdateState> state) {
    return update_status_json(update_status_snapshot(*state));
}

}  // namespace orvix
