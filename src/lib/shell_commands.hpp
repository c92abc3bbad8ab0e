/*
 * Declares two fixed texts and three commands that return a CommandResult, each taking the window
 * or the update state as a shared_ptr, so the object lives at least as long as the call.
 */
#pragma once

#include <memory>
#include <string_view>

#include "lib/command.hpp"
#include "zelto_updater/update_state.hpp"

namespace orvix {

inline constexpr std::string_view kAuthWindowText = "El acceso debe iniciarse desde la ventana de Zelto.";
inline constexpr std::string_view kReturnToZeltoText = "Regresa a Zelto para continuar con tu cuenta.";

// Commands answered on the main thread.
CommandResult print_receipt(TaskContext& context, std::shared_ptr<framework::Window> window);
CommandResult focus_zelto_after_auth(TaskContext& context, std::shared_ptr<framework::Window> window);
CommandResult get_zelto_update_status(TaskContext& context, std::shared_ptr<UpdateState> state);

}  // namespace orvix
