/*
 * Turns a channel into the name used in addresses and statuses.
 */
#include "zelto_updater/update_channel.hpp"

namespace orvix {

std::string_view update_channel_name(UpdateChannel channel) {
    return channel == UpdateChannel::stable ? "stable" : "preview";
}

}  // namespace orvix
