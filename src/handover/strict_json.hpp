#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/json.hpp"

namespace orvix {

// A JSON text in which no object writes a member twice; nothing otherwise.
// The root member named `map_member`, when given, holds a map instead of a
// record: there a repeated key keeps its later value.
std::optional<framework::Json> parse_strict_json(std::string_view text, std::string_view map_member = {});

// Reads the members of one JSON object into a record. Every read notes the
// first thing wrong (a missing member, a wrong type, a number out of range or
// written with a fraction or exponent); `finish` then also refuses members
// that were never asked for, unless unknown members are skipped.
class RecordReader {
public:
    enum class Unknown { refused, skipped };

    RecordReader(const framework::Json& value, std::string_view record, Unknown unknown);

    std::string text(std::string_view key);
    std::optional<std::string> optional_text(std::string_view key);  // absent or null: none
    bool boolean(std::string_view key);
    std::uint64_t unsigned_number(std::string_view key);
    std::int64_t signed_number(std::string_view key);
    // A member of any type, for a nested reader; null when absent.
    const framework::Json* member(std::string_view key);
    const framework::Json* optional_member(std::string_view key);  // absent or null: none

    // Notes a failure found by the caller, keeping the first.
    void fail(std::string reason);
    bool failed() const { return error_.has_value(); }

    std::optional<std::string> finish();

private:
    const framework::Json* find(std::string_view key, bool required);

    const framework::Json& value_;
    std::string record_;
    Unknown unknown_;
    std::vector<std::string> asked_;
    std::optional<std::string> error_;
};

// An unsigned or signed integer written without fraction or exponent.
std::optional<std::uint64_t> read_unsigned(const framework::Json& value);

// "lead`key`" and "`key`: what", the reasons a record reader gives.
std::string quoted_reason(std::string_view lead, std::string_view key);
std::string field_reason(std::string_view key, std::string_view what);
std::optional<std::int64_t> read_signed(const framework::Json& value);

}  // namespace orvix
