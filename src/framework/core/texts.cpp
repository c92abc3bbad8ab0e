/*
 * Builds the error texts by joining the given names into fixed sentences, without escaping or
 * shortening them.
 */
#include "framework/core/texts.hpp"


namespace framework {

std::string command_not_found_text(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

// The command comes first in the parameters but second in the text. All three are string views, so
// swapped arguments would compile and only the text would be wrong.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// StateRegistry::get() passes the state's name as the field.
std::string state_not_managed_text(std::string_view command, std::string_view field) {
    return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) + "`";
}

std::string unanswered_text(std::string_view command) {
    return "command " + std::string(command) + " ended without an answer";
}

std::string not_a_window_text(std::string_view command) {
    return "the caller of command " + std::string(command) + " is not a window";
}

std::string not_allowed_text(std::string_view command, std::string_view window_label) {
    return std::string(command) + " not allowed on window " + std::string(window_label);
}

std::string invalid_invoke_key_text(std::string_view command) {
    return "call of command " + std::string(command) + " refused: invalid invoke key";
}

}  // namespace framework
