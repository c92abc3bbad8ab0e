#pragma once

#include <memory>
#include <string_view>

#include "lib/command.hpp"

namespace orvix {

inline constexpr std::string_view kAuthWindowText = "El acceso debe iniciarse desde la ventana de Zelto.";
inline constexpr std::string_view kReturnToZeltoText = "Regresa a Zelto para continuar con tu cuenta.";

// Commands on the calling window, answered on the main thread.
CommandResult print_receipt(TaskContext& context, std::shared_ptr<framework::Window> window);
CommandResult focus_zelto_after_auth(TaskContext& context, std::shared_ptr<framework::Window> window);

}  // namespace orvix
