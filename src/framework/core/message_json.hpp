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

// The nesting depth of the arrays and objects in a JSON text, counted before
// anything is parsed; strings are skipped. Ill-formed text is the parser's
// business: this only has to be right for text that parses.
std::size_t json_nesting_depth(std::string_view text, std::size_t stop_after);

// Parses a message from outside the program: anything that is not JSON, or
// nests deeper than kMaxMessageDepth, is refused with a text that says why.
std::expected<Json, std::string> parse_message_json(std::string_view text);

}  // namespace framework
