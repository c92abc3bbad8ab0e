#include "framework/core/message_json.hpp"

#include "framework/core/fast_json.hpp"

namespace framework {
namespace {

constexpr std::string_view kNotJsonText = "the message is not JSON";

std::string too_deep_text() {
    return "the message nests arrays or objects deeper than " + std::to_string(kMaxMessageDepth) + " levels";
}

std::string too_many_values_text() {
    return "the message carries more than " + std::to_string(kMaxMessageValues) + " values";
}

}  // namespace

std::expected<Json, std::string> parse_message_json(std::string_view text) {
    auto parsed = parse_json(text, kMaxMessageDepth, kMaxMessageValues);
    if (parsed.has_value()) return std::move(*parsed);
    switch (parsed.error()) {
        case JsonRefusal::too_deep:
            return std::unexpected(too_deep_text());
        case JsonRefusal::too_many_values:
            return std::unexpected(too_many_values_text());
        case JsonRefusal::not_json:
            break;
    }
    return std::unexpected(std::string(kNotJsonText));
}

}  // namespace framework
