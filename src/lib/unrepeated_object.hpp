#pragma once

#include <optional>
#include <string_view>

#include "framework/core/json.hpp"

namespace orvix {

// A JSON text whose root is an object with no member written twice; nothing
// otherwise. The library's own parser would keep the last of repeated
// members, so they are counted as they go by.
std::optional<framework::Json> parse_unrepeated_object(std::string_view text);

}  // namespace orvix
