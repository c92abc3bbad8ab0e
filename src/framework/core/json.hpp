#pragma once

#include <nlohmann/json.hpp>

namespace framework {

// Member order matters on the wire (status records are compared as text),
// so every value the framework carries keeps its insertion order.
using Json = nlohmann::ordered_json;

}  // namespace framework
