#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvix {

inline constexpr std::string_view kServiceOrigin = QUOLVANE_SERVICE_ORIGIN;

inline constexpr std::string_view kInvalidServicePathText = "La ruta del servicio no es válida.";
inline constexpr std::string_view kForeignServiceText = "El servicio no pertenece a Quolvane.";

// Checks a service path ("/api/..." with optional query) and answers the
// absolute URL on the service origin in the URL standard's normal form.
std::expected<std::string, std::string> validate_service_url(std::string_view path);

}  // namespace orvix
