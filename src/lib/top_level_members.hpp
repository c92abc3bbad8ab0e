#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvix {

// What a document gives one of its top-level members. A member written twice
// counts with its last value.
struct TopLevelValue {
    std::optional<std::uint64_t> count{};  // a non-negative integer written without fraction or exponent
    std::optional<std::string> text{};
    bool object = false;
};

struct TopLevelMembers {
    bool root_is_object = false;
    // Only the names asked for, and only those the document has.
    std::map<std::string, TopLevelValue, std::less<>> members;

    const TopLevelValue* find(std::string_view name) const;
};

// Reads the named top-level members of a JSON text without keeping the rest of
// it: nothing when the text is not JSON. Documents are read whole by the fast
// parser; one nested deeper than it goes is streamed instead, so no depth is
// refused.
std::optional<TopLevelMembers> read_top_level_members(std::string_view json,
                                                      std::initializer_list<std::string_view> names);

}  // namespace orvix
