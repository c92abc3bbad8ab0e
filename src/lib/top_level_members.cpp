/*
 * Picks named members out of the top level of a JSON object and reduces each to a count, a text or
 * an object flag. The fast parser builds the whole tree first, and value_of converts the members
 * found in it. When that parser refuses for a reason other than bad JSON, the same text is
 * streamed through MemberReader, which fills the same result without a tree. Both paths must
 * reduce a value alike, so a change to one belongs in the other too.
 */
#include "lib/top_level_members.hpp"

#include <algorithm>
#include <vector>

#include "framework/core/fast_json.hpp"
#include "framework/core/json.hpp"

namespace orvix {
namespace {

using framework::Json;

// Deep enough for any document the page keeps, shallow enough for any stack.
constexpr std::size_t kWholeParseDepth = 512;

// The top-level members of a document streamed through the library's reader.
class MemberReader {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    MemberReader(TopLevelMembers& out, std::initializer_list<std::string_view> names) : out_(out), names_(names) {}

    bool null() { return value({}); }
    bool boolean(bool) { return value({}); }
    bool number_integer(number_integer_t number) {
        TopLevelValue seen;
        // A negative number leaves the count empty, but the member is still recorded as present.
        if (number >= 0) seen.count = static_cast<std::uint64_t>(number);
        return value(std::move(seen));
    }
    bool number_unsigned(number_unsigned_t number) { return value({.count = number}); }
    bool number_float(number_float_t, const string_t&) { return value({}); }
    bool string(string_t& text) { return value({.text = text}); }
    bool binary(binary_t&) { return value({}); }
    bool start_object(std::size_t) {
        if (depth_ == 0) out_.root_is_object = true;
        // Reported before the depth rises, so the object counts as the value of the member holding
        // it: in {"a":{"b":1}}, a is recorded at depth 1, while b's value arrives at depth 2 and
        // is passed over.
        value({.object = true});
        ++depth_;
        return true;
    }
    bool key(string_t& name) {
        if (depth_ == 1) key_ = name;
        return true;
    }
    bool end_object() {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) {
        value({});
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    template <typename Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&) {
        return false;
    }

private:
    bool value(TopLevelValue seen) {
        // Depth 1 is also reached inside a root array, where no key has been read, so the root
        // must be an object too.
        if (out_.root_is_object && depth_ == 1 && std::ranges::find(names_, key_) != names_.end()) {
            out_.members[key_] = std::move(seen);
        }
        return true;
    }

    TopLevelMembers& out_;
    std::vector<std::string_view> names_;
    std::size_t depth_ = 0;
    std::string key_;
};

// The unsigned test comes first because is_number_integer also holds for unsigned numbers, and one
// above the signed 64-bit maximum would read as negative in the second test and lose its count.
TopLevelValue value_of(const Json& member) {
    TopLevelValue seen;
    if (member.is_number_unsigned()) {
        seen.count = member.get<std::uint64_t>();
    } else if (member.is_number_integer() && member.get<std::int64_t>() >= 0) {
        seen.count = static_cast<std::uint64_t>(member.get<std::int64_t>());
    } else if (member.is_string()) {
        seen.text = member.get<std::string>();
    }
    seen.object = member.is_object();
    return seen;
}

}  // namespace

const TopLevelValue* TopLevelMembers::find(std::string_view name) const {
    const auto member = members.find(name);
    return member == members.end() ? nullptr : &member->second;
}

std::optional<TopLevelMembers> read_top_level_members(std::string_view json,
                                                      std::initializer_list<std::string_view> names) {
    TopLevelMembers out;
    const auto parsed = framework::parse_json(json, kWholeParseDepth);
    if (parsed) {
        out.root_is_object = parsed->is_object();
        if (!out.root_is_object) return out;
        for (const auto name : names) {
            if (const auto member = parsed->find(name); member != parsed->end()) {
                out.members[std::string(name)] = value_of(*member);
            }
        }
        return out;
    }
    // Any other refusal falls through to the stream, with out still empty.
    if (parsed.error() == framework::JsonRefusal::not_json) return std::nullopt;
    MemberReader reader(out, names);
    if (!Json::sax_parse(json, &reader)) return std::nullopt;
    return out;
}

}  // namespace orvix
