/*
 * Defines the update channels and how a command argument becomes one. Only the exact texts
 * "stable" and "preview" are read; another value, of whatever JSON type, gives an error that
 * quotes it.
 */
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "framework/core/args.hpp"

namespace orvix {

enum class UpdateChannel { stable, preview };

std::string_view update_channel_name(UpdateChannel channel);

}  // namespace orvix

namespace framework {

// The channel travels as its name.
template <>
struct ArgValue<orvix::UpdateChannel> {
    static std::expected<orvix::UpdateChannel, std::string> read(const Json& value) {
        if (value == "stable") return orvix::UpdateChannel::stable;
        if (value == "preview") return orvix::UpdateChannel::preview;
        return std::unexpected(std::string(R"(expected one of "stable", "preview", found )") + value.dump());
    }
};

}  // namespace framework
