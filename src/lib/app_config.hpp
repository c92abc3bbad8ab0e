#pragma once

#include "framework/core/application.hpp"

namespace orvix {

// The application's compiled-in configuration.
framework::AppConfig app_config();

}  // namespace orvix
