#include "demo_state/demo_check.hpp"

#include <limits>
#include <optional>
#include <string>

#include "framework/core/json.hpp"

namespace orvix {
namespace {

using framework::Json;

// Streams the payload and keeps only the three top-level members the check
// reads, so a large workspace is never held twice in memory.
class DemoReader {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool root_is_object = false;
    bool mode_is_demo = false;
    std::optional<std::uint64_t> version;   // empty unless a non-negative integer
    std::optional<std::uint64_t> revision;  // likewise

    bool null() { return other(); }
    bool boolean(bool) { return other(); }
    bool number_integer(number_integer_t value) {
        if (at_member()) {
            integer(value >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(value)) : std::nullopt);
        }
        return true;
    }
    bool number_unsigned(number_unsigned_t value) {
        if (at_member()) integer(value);
        return true;
    }
    bool number_float(number_float_t, const string_t&) { return other(); }
    bool string(string_t& text) {
        if (at_member()) {
            integer(std::nullopt);
            if (key_ == "mode") mode_is_demo = text == "demo";
        }
        return true;
    }
    bool binary(binary_t&) { return other(); }
    bool start_object(std::size_t) {
        if (depth_ == 0) root_is_object = true;
        other();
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
        other();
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
    // Any value that is neither a text nor an integer.
    bool other() {
        if (at_member()) {
            integer(std::nullopt);
            if (key_ == "mode") mode_is_demo = false;
        }
        return true;
    }
    void integer(std::optional<std::uint64_t> value) {
        if (key_ == "version") version = value;
        if (key_ == "revision") revision = value;
    }

    std::size_t depth_ = 0;
    std::string key_;
};

}  // namespace

DemoCheck check_demo_snapshot(std::string_view payload, std::uint64_t expected_revision) {
    DemoReader reader;
    if (!Json::sax_parse(payload, &reader)) return DemoCheck::not_json;
    // At the top of the unsigned range no integer is expected_revision + 1.
    const bool revision_matches = expected_revision != std::numeric_limits<std::uint64_t>::max() &&
                                  reader.revision == expected_revision + 1;
    if (!reader.root_is_object || !reader.mode_is_demo || reader.version != 1u || !revision_matches) {
        return DemoCheck::not_versioned_demo;
    }
    return DemoCheck::valid;
}

}  // namespace orvix
