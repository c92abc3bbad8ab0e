/*
 * Parses a JSON text while a callback collects the root's member names, and drops the result when
 * a name comes twice.
 */
#include "lib/unrepeated_object.hpp"

#include <set>
#include <string>

namespace orvix {

std::optional<framework::Json> parse_unrepeated_object(std::string_view text) {
    using framework::Json;
    std::set<std::string> seen;
    bool repeated = false;
    const auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // The root's own keys arrive at depth 1, so repeats inside nested objects pass.
        if (event == Json::parse_event_t::key && depth == 1) {
            repeated = repeated || !seen.insert(parsed.get<std::string>()).second;
        }
        return true;
    };
    Json root = Json::parse(text.begin(), text.end(), watch, false);
    if (root.is_discarded() || repeated || !root.is_object()) return std::nullopt;
    return root;
}

}  // namespace orvix
