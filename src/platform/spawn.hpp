#pragma once

#include <string>
#include <vector>

namespace orvix {

// Where a started program's standard streams go.
inline constexpr const char* kNullDevice = "/dev/null";

// Starts the program at the absolute `path` with `arguments` (never through
// a shell), in a session of its own, with default signal handling and no
// standard streams of ours; its exit is collected in the background. False
// when it is not an executable file or could not be started.
bool spawn_detached(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace orvix
