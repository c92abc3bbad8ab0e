#pragma once

#include <cstdint>
#include <string_view>

namespace orvix {

enum class EnvelopeCheck { valid, not_json, wrong_revision };

// Checks an envelope's JSON text: it must be exactly one JSON document (no
// byte order mark before it, nothing after it, not even after a NUL), be an
// object whose `revision` is a non-negative integer written without fraction
// or exponent and equal to `expected_revision` + 1, and whose `data` is an
// object. A repeated member counts by its last value.
EnvelopeCheck check_envelope(std::string_view payload, std::uint64_t expected_revision);

}  // namespace orvix
