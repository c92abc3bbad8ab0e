#include "scoped_state/envelope_check.hpp"

#include <limits>
#include <optional>
#include <string>

#include "framework/core/json.hpp"

namespace orvix {
namespace {

using framework::Json;

// Streams the payload and keeps only what the check needs of the top-level
// object, so a large document is never held twice in memory.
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

}  // namespace

EnvelopeCheck check_envelope(std::string_view payload, std::uint64_t expected_revision) {
    EnvelopeReader reader;
    if (!Json::sax_parse(payload, &reader)) return EnvelopeCheck::not_json;
    // At the top of the unsigned range no integer is expected_revision + 1.
    const bool revision_matches = expected_revision != std::numeric_limits<std::uint64_t>::max() &&
                                  reader.revision == expected_revision + 1;
    if (!reader.root_is_object || !revision_matches || !reader.data_is_object) return EnvelopeCheck::wrong_revision;
    return EnvelopeCheck::valid;
}

}  // namespace orvix
