#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "framework/core/json.hpp"

namespace framework {

// Deepest nesting of arrays and objects a page message may carry. Copying,
// printing and freeing a value recurse once per level, so a crafted value
// nested thousands deep would overflow the native stack.
inline constexpr std::size_t kMaxMessageDepth = 128;

// Parses a message from outside the program: anything that is not JSON, or
// nests deeper than kMaxMessageDepth, is refused with a text that says why.
// A text is refused for the first fault the parser meets, so one that breaks
// the grammar before it nests too deep is "not JSON".
std::expected<Json, std::string> parse_message_json(std::string_view text);

}  // namespace framework
