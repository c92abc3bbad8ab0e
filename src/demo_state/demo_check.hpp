#pragma once

#include <cstdint>
#include <string_view>

namespace orvix {

enum class DemoCheck { valid, not_json, not_versioned_demo };

// Checks a demo workspace's JSON text: it must parse and
// be an object whose `mode` is the text "demo", whose `version` is the integer
// 1 and whose `revision` is a non-negative integer equal to
// `expected_revision` + 1. Integers count only when written without fraction
// or exponent; a repeated member counts by its last value.
DemoCheck check_demo_snapshot(std::string_view payload, std::uint64_t expected_revision);

}  // namespace orvix
