#pragma once

#include <string_view>

#include "framework/core/invocation.hpp"

namespace framework {

class Application;

// Built-in operations are called as "plugin:GROUP|OPERATION".
inline constexpr std::string_view kBuiltinPrefix = "plugin:";

bool is_builtin_call(std::string_view command);

// Checks the call against the capability set of the calling window, then runs
// the operation on that window. A refusal answers the framework's text; an
// operation the framework does not provide answers "not found".
void invoke_builtin(Application& app, Invocation& call);

}  // namespace framework
