#pragma once

#include <string_view>

#include "framework/core/json.hpp"

namespace orvix {

// A member of a JSON object; null when the value is no object or lacks it.
inline const framework::Json* json_member(const framework::Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

// Whether the value is present and exactly the text.
inline bool is_json_text(const framework::Json* value, std::string_view text) {
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

}  // namespace orvix
