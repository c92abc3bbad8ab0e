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

// Most values a page message may carry. A value costs far more built than
// written (a tiny object is a few bytes of text and hundreds in memory), so a
// message of millions is refused while it is read, before it is built. The
// page's largest request, a batch of 100,000 scoped-state writes, carries
// about 400,000.
inline constexpr std::size_t kMaxMessageValues = 500'000;

// Parses a message from outside the program: anything that is not JSON, nests
// deeper than kMaxMessageDepth or carries more than kMaxMessageValues values
// is refused with a text that says why.
// A text is refused for the first fault the parser meets, so one that breaks
// the grammar before it nests too deep is "not JSON".
std::expected<Json, std::string> parse_message_json(std::string_view text);

}  // namespace framework
