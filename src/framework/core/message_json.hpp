#pragma once

#include <cstddef>
#include <expected>
#include <initializer_list>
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

// Why a message was not taken. A message over a size limit is one the page
// can send in earnest (a batch grown too large), so the backend answers it in
// the application's words (Application::message_limit_text); `text` is the
// framework's own.
struct MessageRefusal {
    bool over_limit = false;
    std::string text;
    // Over a limit: the top-level members named when the message was parsed
    // that hold a string, number, boolean or null, as far as the text reads.
    Json named = Json::object();
};

// Parses a message from outside the program: anything that is not JSON, nests
// deeper than kMaxMessageDepth or carries more than kMaxMessageValues values
// is refused with a text that says why; a message over the value limit keeps
// its members `naming` the call (read_leading_members).
// A text is refused for the first fault the parser meets, so one that breaks
// the grammar before it nests too deep is "not JSON".
std::expected<Json, MessageRefusal> parse_message_json(std::string_view text,
                                                       std::initializer_list<std::string_view> naming = {});

// The first value of each top-level member of the object text `text` named in
// `names` that is a string, number, boolean or null, read from the start of
// the text without building the values between them. Reading stops at the
// first fault or once every name was found, so a text cut short or too large
// to read whole still names its call when those members come first.
Json read_leading_members(std::string_view text, std::initializer_list<std::string_view> names);

// The text of member `name` of the members read, or empty when it holds none.
std::string named_text(const Json& named, std::string_view name);

}  // namespace framework
