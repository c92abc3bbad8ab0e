#pragma once

#include <optional>
#include <string_view>

namespace orvix {

// The two applications built from this code: the register (Zelto) and the
// self-service terminal (Orvix).
enum class AppKind { zelto, orvix };

// The application an identifier names, or nothing for any other identifier
// (which is admitted to nothing).
std::optional<AppKind> application_kind(std::string_view identifier);

}  // namespace orvix
