#include "zelto_updater/update_commands.hpp"

namespace orvix {

std::string_view update_channel_name(UpdateChannel channel) {
    return channel == UpdateChannel::stable ? "stable" : "preview";
}

CommandResult get_zelto_update_status(TaskContext&, std::shared_ptr<UpdateState> state) {
    return update_status_json(update_status_snapshot(*state));
}

}  // namespace orvix
