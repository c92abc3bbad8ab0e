#pragma once

#include <expected>
#include <string>

#include "framework/core/application.hpp"

namespace orvix {

// The start-up hook: the data folder, the local database with its schema and
// the shared states `authority`, `database` and `state`, registered in that
// order. Any failure ends start-up with its text.
std::expected<void, std::string> setup_application(framework::Application& app);

// Called first by every entry point: a printer or peer that drops its
// connection must give a write error, never end the program.
void ignore_broken_pipe_signal();

}  // namespace orvix
