#pragma once

#include <jsc/jsc.h>

#include <expected>
#include <string>
#include <string_view>

#include "framework/core/json.hpp"
#include "framework/core/message_json.hpp"

namespace framework::gtk {

// The refusal of a message that is not {key, command, args}.
inline constexpr std::string_view kMalformedMessageText = "the bridge message is not {key, command, args}";
// The member of a message that names its command.
inline constexpr std::string_view kCommandMember = "command";

// A page's message as the bridge script posts it: its JSON text, or an array
// of that text and the long texts lifted out of its arguments, each named in
// the text's "raw" member and held by null in its place (the text's
// "raw" member is gone from the result). Any other value is written out as
// JSON. The JSON text is parsed with the message limits (a message over them
// keeps its command member); a lifted text must be a string of valid UTF-8
// without NUL.
std::expected<Json, MessageRefusal> read_message(JSCValue* value);

// The value a command's answer goes back to the page as: its JSON text, or a
// long text answer as itself, alone in an array, so it is neither escaped
// here nor parsed in the page. The answer may be moved from.
JSCValue* reply_value(JSCContext* context, Json& answer);

}  // namespace framework::gtk
