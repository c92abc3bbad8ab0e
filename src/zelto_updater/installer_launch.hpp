#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "lib/app_kind.hpp"

namespace orvix {

inline constexpr std::string_view kInstallerOpenFailedText =
    "No se pudo abrir el instalador. La aplicación conserva sus datos; comprueba la actualización antes de "
    "intentarlo de nuevo.";

// Writes the verified installer into a new folder only this user can enter
// and starts it through the launcher fixed at build time, with an argument
// vector and no shell. Success means the installer has started; the caller
// then ends the program.
std::expected<void, std::string> start_installer(AppKind kind, std::string_view version,
                                                 std::span<const unsigned char> installer);

}  // namespace orvix
