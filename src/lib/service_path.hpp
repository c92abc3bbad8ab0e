#pragma once

// The rule every path sent to the service keeps, whoever sends it. The
// service request relay and the terminal's device requests each add their
// own prefix, limits and refusal text.

#include <string_view>

namespace orvix {

// Whether `path` begins with `prefix` and cannot step outside it once the
// service decodes it: no "\" or "#", no control character, no
// percent-encoded "/", "\" or "." in either letter case, and no dot segment
// before the query.
bool follows_service_path_rule(std::string_view path, std::string_view prefix);

// Whether the part of `path` before its first "?" has a segment that is
// exactly "." or "..".
bool has_dot_segment(std::string_view path);

}  // namespace orvix
