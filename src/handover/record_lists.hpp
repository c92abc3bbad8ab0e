#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "handover/strict_json.hpp"

// Nested records and lists read through one RecordReader, which keeps the
// first failure of any of them.
namespace orvix::record_lists {

using framework::Json;

// The record, or the first failure the reader noted.
template <typename T>
std::expected<T, std::string> finished(RecordReader& reader, T record) {
    if (auto error = reader.finish()) return std::unexpected(std::move(*error));
    return record;
}

// A nested record read by `read`, or a note of its failure on `reader`.
template <typename T, typename Read>
T nested(RecordReader& reader, const Json* value, Read read) {
    if (!value) return T{};
    auto record = read(*value);
    if (!record) {
        reader.fail(record.error());
        return T{};
    }
    return std::move(*record);
}

template <typename T, typename Read>
std::vector<T> nested_list(RecordReader& reader, std::string_view key, const Json* value, Read read) {
    std::vector<T> list;
    if (!value) return list;
    if (!value->is_array()) {
        reader.fail(field_reason(key, "expected an array"));
        return list;
    }
    list.reserve(value->size());
    for (const Json& item : *value) {
        list.push_back(nested<T>(reader, &item, read));
        if (reader.failed()) break;
    }
    return list;
}

inline std::vector<std::uint64_t> unsigned_list(RecordReader& reader, std::string_view key, const Json* value) {
    const auto read = [&](const Json& item) -> std::expected<std::uint64_t, std::string> {
        if (const auto n = read_unsigned(item)) return *n;
        return std::unexpected(field_reason(key, "expected integers from 0 to 18446744073709551615"));
    };
    return nested_list<std::uint64_t>(reader, key, value, read);
}

}  // namespace orvix::record_lists
