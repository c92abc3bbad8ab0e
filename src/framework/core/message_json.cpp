#include "framework/core/message_json.hpp"

#include <algorithm>

namespace framework {

std::size_t json_nesting_depth(std::string_view text, std::size_t stop_after) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > stop_after) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::expected<Json, std::string> parse_message_json(std::string_view text) {
    if (json_nesting_depth(text, kMaxMessageDepth) > kMaxMessageDepth) {
        return std::unexpected("the message nests arrays or objects deeper than " + std::to_string(kMaxMessageDepth) +
                               " levels");
    }
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::unexpected(std::string("the message is not JSON"));
    return value;
}

}  // namespace framework
