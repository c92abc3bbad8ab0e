#pragma once

#include <cstddef>
#include <expected>
#include <limits>
#include <string_view>

#include "framework/core/json.hpp"

namespace framework {

// Why parse_json refused a text.
enum class JsonRefusal {
    not_json,
    too_deep,
    too_many_values,
};

// Parses one JSON text into exactly the value Json::parse builds (number
// kinds, member order and repeated keys included) and refuses exactly the
// texts it refuses, but copies strings in runs instead of byte by byte.
// Arrays and objects nested deeper than max_depth are refused when the parser
// reaches them, so it never recurses past that depth; a text of more than
// max_values values (each member's value, each item, the root) is refused at
// the first one over, so it never builds more than that.
std::expected<Json, JsonRefusal> parse_json(std::string_view text, std::size_t max_depth,
                                            std::size_t max_values = std::numeric_limits<std::size_t>::max());

}  // namespace framework
