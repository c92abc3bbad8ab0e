#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/app_kind.hpp"

namespace orvix {

inline constexpr std::string_view kInstanceCheckFailedText =
    "No se pudo comprobar si hay otra instancia de la aplicación abierta. Cierra las otras ventanas antes de "
    "actualizar.";
inline constexpr std::string_view kOtherInstanceText =
    "Hay otra instancia de esta aplicación abierta. Ciérrala después de guardar su trabajo y vuelve a intentar la "
    "actualización.";

// The file name the installed program has on this platform, by kind.
std::string_view kind_executable_name(AppKind kind);

// Whether a process other than `own_pid` runs an image named `kind_name` or
// `own_name` (ASCII letter case ignored), walking the process folder `proc`.
// Fails with the check-failed text when the walk cannot be made.
std::expected<bool, std::string> other_instance_running(const std::filesystem::path& proc, pid_t own_pid,
                                                        std::string_view kind_name, std::string_view own_name);

// The check for this process: its own executable's file name and id.
std::expected<void, std::string> refuse_other_instance(AppKind kind);

}  // namespace orvix
