#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvix {

// A refusal of a value or an action: its one text for the page.
inline std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

}  // namespace orvix
