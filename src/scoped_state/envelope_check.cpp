#include "scoped_state/envelope_check.hpp"

#include <limits>
#include <optional>
#include <string>

#include "framework/core/fast_json.hpp"
#include "framework/core/json.hpp"

namespace orvix {
namespace {

using framework::Json;

// Deep enough for any document the page keeps, shallow enough for any stack.
constexpr std::size_t kWholeParseDepth = 512;

// The top-level members the check needs, gathered from a streamed payload.
class EnvelopeReader {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool root_is_object = false;
    std::optional<std::uint64_t> revision;  // empty unless a non-negative integer
    bool data_is_object = false;

    bool null() { return scalar(); }
    bool boolean(bool) { return scalar(); }
    bool number_integer(number_integer_t value) {
        if (at_member()) {
            member_value(value >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(value)) : std::nullopt,
                         false);
        }
        return true;
    }
    bool number_unsigned(number_unsigned_t value) {
        if (at_member()) member_value(value, false);
        return true;
    }
    bool number_float(number_float_t, const string_t&) { return scalar(); }
    bool string(string_t&) { return scalar(); }
    bool binary(binary_t&) { return scalar(); }
    bool start_object(std::size_t) {
        if (depth_ == 0) root_is_object = true;
        if (at_member()) member_value(std::nullopt, true);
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
        if (at_member()) member_value(std::nullopt, false);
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
    bool at_member() const { return root_is_object && depth_ == 1; }
    bool scalar() {
        if (at_member()) member_value(std::nullopt, false);
        return true;
    }
    void member_value(std::optional<std::uint64_t> integer, bool object) {
        if (key_ == "revision") revision = integer;
        if (key_ == "data") data_is_object = object;
    }

    std::size_t depth_ = 0;
    std::string key_;
};

// What the check needs of a document parsed whole: a repeated member counts
// with its last value, as in the streamed reading.
EnvelopeReader read_parsed(const Json& document) {
    EnvelopeReader reader;
    reader.root_is_object = document.is_object();
    if (!reader.root_is_object) return reader;
    if (const auto revision = document.find("revision"); revision != document.end()) {
        if (revision->is_number_unsigned()) {
            reader.revision = revision->get<std::uint64_t>();
        } else if (revision->is_number_integer() && revision->get<std::int64_t>() >= 0) {
            reader.revision = static_cast<std::uint64_t>(revision->get<std::int64_t>());
        }
    }
    const auto data = document.find("data");
    reader.data_is_object = data != document.end() && data->is_object();
    return reader;
}

}  // namespace

EnvelopeCheck check_envelope(std::string_view payload, std::uint64_t expected_revision) {
    // Documents are read whole by the fast parser; one nested deeper than it
    // goes is streamed instead, so no depth is refused here.
    EnvelopeReader reader;
    auto parsed = framework::parse_json(payload, kWholeParseDepth);
    if (parsed) {
        reader = read_parsed(*parsed);
    } else if (parsed.error() == framework::JsonRefusal::not_json || !Json::sax_parse(payload, &reader)) {
        return EnvelopeCheck::not_json;
    }
    // At the top of the unsigned range no integer is expected_revision + 1.
    const bool revision_matches = expected_revision != std::numeric_limits<std::uint64_t>::max() &&
                                  reader.revision == expected_revision + 1;
    if (!reader.root_is_object || !revision_matches || !reader.data_is_object) return EnvelopeCheck::wrong_revision;
    return EnvelopeCheck::valid;
}

}  // namespace orvix
