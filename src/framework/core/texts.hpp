#pragma once

#include <string>
#include <string_view>

namespace framework {

// The framework's own error texts, in English as a framework's would be.
std::string command_not_found_text(std::string_view command);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
std::string state_not_managed_text(std::string_view command, std::string_view field);
std::string unanswered_text(std::string_view command);
std::string not_a_window_text(std::string_view command);
std::string not_allowed_text(std::string_view command, std::string_view window_label);
std::string invalid_invoke_key_text(std::string_view command);

}  // namespace framework
