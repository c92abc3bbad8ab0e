#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command.hpp"
#include "orvix_device/credential.hpp"
#include "remote/https_exchange.hpp"

namespace orvix {

inline constexpr std::string_view kActivatePath = "/api/orvix/activate";
inline constexpr std::string_view kContextPath = "/api/orvix/context";
inline constexpr std::string_view kPosPath = "/api/orvix/pos";
inline constexpr std::chrono::milliseconds kOrvixExchangeTimeLimit{25'000};

// The version tag at the head of every terminal token, shared with the service.
inline constexpr std::string_view kOrvixTokenTag = "odv1";

inline constexpr std::string_view kNotOrvixOperationText = "La operación no pertenece a Orvix.";
inline constexpr std::string_view kOrvixSetupText = "No se pudo iniciar la conexión segura de Orvix.";
inline constexpr std::string_view kOrvixNotConfirmedText =
    "No se pudo confirmar la operación de Orvix. No se repetirá automáticamente.";
inline constexpr std::string_view kOrvixReplyTooLargeText = "La respuesta de Orvix supera el límite permitido.";
inline constexpr std::string_view kOrvixReplyIncompleteText =
    "La respuesta de Orvix quedó incompleta. Consulta el mismo pedido.";
inline constexpr std::string_view kOrvixReplyUnreadableText = "No se pudo leer la respuesta de Orvix.";

// The bearer token of a paired terminal: tag, installation id and secret, joined by dots.
std::string orvix_device_token(const OrvixCredential& credential);

// One exchange with a terminal endpoint of the service, never repeated.
// The status is returned as it is, whatever it says.
std::expected<HttpsReply, std::string> orvix_service_exchange(TaskContext& context, std::string_view path,
                                                              std::string_view method,
                                                              const std::optional<std::string>& token,
                                                              const std::optional<framework::Json>& body);

}  // namespace orvix
