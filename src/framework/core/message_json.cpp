#include "framework/core/message_json.hpp"

#include "framework/core/fast_json.hpp"

namespace framework {
namespace {

constexpr std::string_view kNotJsonText = "the message is not JSON";

std::string too_deep_text() {
    return "the message nests arrays or objects deeper than " + std::to_string(kMaxMessageDepth) + " levels";
}

}  // namespace

std::expected<Json, std::string> parse_message_json(std::string_view text) {
    auto parsed = parse_json(text, kMaxMessageDepth);
    if (parsed.has_value()) return std::move(*parsed);
    if (parsed.error() == JsonRefusal::too_deep) return std::unexpected(too_deep_text());
    return std::unexpected(std::string(kNotJsonText));
}

}  // namespace framework
