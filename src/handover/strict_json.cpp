/*
 * Parses JSON more strictly than the library does by default and reads objects into records with
 * readable error reasons. parse_strict_json watches the parser's events to catch repeated members,
 * which the parsed tree no longer shows. RecordReader then takes members one by one, remembering
 * the first failure and the keys asked for, and finish() uses both to give the verdict. The
 * getters return a neutral value on failure, so a caller reads all its fields first and must
 * consult finish() before using them.
 */
#include "handover/strict_json.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace orvix {

// Reasons are built by appending: GCC 12's optimiser warns falsely on "literal" + std::string.
std::string quoted_reason(std::string_view lead, std::string_view key) {
    std::string reason(lead);
    reason.append("`").append(key).append("`");
    return reason;
}

// For example, key "port" and what "expected a boolean" give "`port`: expected a boolean".
std::string field_reason(std::string_view key, std::string_view what) {
    std::string reason = quoted_reason({}, key);
    reason.append(": ").append(what);
    return reason;
}

using framework::Json;

// `levels` mirrors the containers open at the moment, innermost last, and each object level
// collects the keys seen in it. Keys arrive with their escapes decoded, so two spellings of one
// name count as a repeat.
std::optional<Json> parse_strict_json(std::string_view text, std::string_view map_member) {
    struct Level {
        bool object;
        bool map;
        std::set<std::string> keys{};
        std::string last_key{};
    };
    std::vector<Level> levels;
    bool repeated = false;
    const auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start: {
                // Decided before the new level is pushed: a size of 1 means that only the root is
                // open, and its last key names the member whose value starts here. Objects inside
                // the map are deeper, so they are checked for repeats again.
                const bool map = !map_member.empty() && levels.size() == 1 && levels.front().object &&
                                 levels.front().last_key == map_member;
                levels.push_back(Level{true, map});
                break;
            }
            case Json::parse_event_t::array_start:
                // Arrays need a level too, both to pair with the pop at their end and to keep an
                // object inside a root array member from passing for the map.
                levels.push_back(Level{false, false});
                break;
            case Json::parse_event_t::key: {
                Level& level = levels.back();
                level.last_key = parsed.get<std::string>();
                if (!level.map && !level.keys.insert(level.last_key).second) repeated = true;
                break;
            }
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                levels.pop_back();
                break;
            case Json::parse_event_t::value:
                break;
        }
        // Returning false would make the parser drop the element from the result.
        return true;
    };
    // The last argument turns exceptions off; bad syntax then yields a discarded value, tested
    // below.
    Json root = Json::parse(text.begin(), text.end(), watch, false);
    if (root.is_discarded() || repeated) return std::nullopt;
    return root;
}

std::optional<std::uint64_t> read_unsigned(const Json& value) {
    if (!value.is_number_unsigned()) return std::nullopt;
    return value.get<std::uint64_t>();
}

// The parser stores non-negative integers as unsigned and negative ones as signed, so both forms
// are handled. 9223372036854775808 is one too large and gives nothing.
std::optional<std::int64_t> read_signed(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (!std::in_range<std::int64_t>(n)) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (!value.is_number_integer()) return std::nullopt;
    return value.get<std::int64_t>();
}

// Keeps a reference to `value`, which must outlive the reader.
RecordReader::RecordReader(const Json& value, std::string_view record, Unknown unknown)
    : value_(value), record_(record), unknown_(unknown) {
    if (!value_.is_object()) fail("expected an object");
}

void RecordReader::fail(std::string reason) {
    if (!error_) error_ = record_ + ": " + std::move(reason);
}

const Json* RecordReader::find(std::string_view key, bool required) {
    // Noted before the lookup, so a member of the wrong type is still a known one to finish().
    asked_.emplace_back(key);
    if (!value_.is_object()) return nullptr;
    const auto found = value_.find(key);
    if (found == value_.end()) {
        if (required) fail(quoted_reason("missing field ", key));
        return nullptr;
    }
    return &*found;
}

const Json* RecordReader::member(std::string_view key) { return find(key, true); }

const Json* RecordReader::optional_member(std::string_view key) {
    const Json* found = find(key, false);
    return found && !found->is_null() ? found : nullptr;
}

std::string RecordReader::text(std::string_view key) {
    const Json* found = member(key);
    if (!found) return {};
    if (!found->is_string()) {
        fail(field_reason(key, "expected a string"));
        return {};
    }
    return found->get<std::string>();
}

std::optional<std::string> RecordReader::optional_text(std::string_view key) {
    const Json* found = optional_member(key);
    if (!found) return std::nullopt;
    if (!found->is_string()) {
        fail(field_reason(key, "expected a string or null"));
        return std::nullopt;
    }
    return found->get<std::string>();
}

bool RecordReader::boolean(std::string_view key) {
    const Json* found = member(key);
    if (!found) return false;
    if (!found->is_boolean()) {
        fail(field_reason(key, "expected a boolean"));
        return false;
    }
    return found->get<bool>();
}

std::uint64_t RecordReader::unsigned_number(std::string_view key) {
    const Json* found = member(key);
    if (!found) return 0;
    const auto n = read_unsigned(*found);
    if (!n) fail(field_reason(key, "expected an integer from 0 to 18446744073709551615"));
    return n.value_or(0);
}

std::int64_t RecordReader::signed_number(std::string_view key) {
    const Json* found = member(key);
    if (!found) return 0;
    const auto n = read_signed(*found);
    if (!n) fail(field_reason(key, "expected an integer from -9223372036854775808 to 9223372036854775807"));
    return n.value_or(0);
}

std::optional<std::string> RecordReader::finish() {
    // Unknown members are looked for only when nothing failed earlier. Call this after the last
    // read, since a member not yet asked for would be reported as unknown.
    if (!error_ && unknown_ == Unknown::refused && value_.is_object()) {
        for (const auto& [key, ignored] : value_.items()) {
            if (std::ranges::find(asked_, key) == asked_.end()) {
                fail(quoted_reason("unknown field ", key));
                break;
            }
        }
    }
    return error_;
}

}  // namespace orvix
