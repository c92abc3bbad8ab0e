#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "lib/command.hpp"

namespace orvix {

inline constexpr std::size_t kMaxRelayBodyBytes = 32'000'000;
inline constexpr std::chrono::milliseconds kMinRelayTimeout{1'000};
inline constexpr std::chrono::milliseconds kMaxRelayTimeout{60'000};

inline constexpr std::string_view kMethodRefusedText = "Método HTTP no permitido.";
inline constexpr std::string_view kRequestTooLargeText = "La solicitud supera el límite permitido.";
inline constexpr std::string_view kHeaderRefusedText = "Encabezado no permitido.";
inline constexpr std::string_view kRelaySetupText = "No se pudo iniciar la conexión segura.";
inline constexpr std::string_view kRelayTimedOutText =
    "Quolvane tardó demasiado en responder. La operación no se vuelve a enviar automáticamente.";
inline constexpr std::string_view kRelayNotSentText =
    "No se pudo conectar con Quolvane. Revisa la red y consulta el estado antes de reintentar un pago.";
inline constexpr std::string_view kReplyTooLargeText = "La respuesta supera el límite permitido.";
inline constexpr std::string_view kReplyInterruptedText =
    "La respuesta se interrumpió. Consulta el estado de la operación.";
inline constexpr std::string_view kReplyNotUtf8Text = "La respuesta no contiene texto UTF-8 válido.";

// The page's service call as the relay receives it.
struct RemoteRequest {
    std::string path;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;  // in the page's order
    std::optional<std::string> body;
    std::uint64_t timeout_ms = 0;
};

// The time limit of one relay: timeoutMs clamped to 1 to 60 seconds.
std::chrono::milliseconds relay_time_limit(std::uint64_t timeout_ms);

// Whether every header is named in `allowed` (A-Z folded), at most once,
// with no control character in its name or value.
bool headers_allowed(const std::vector<std::pair<std::string, std::string>>& headers,
                     std::span<const std::string_view> allowed);

// Refuses a header outside the allow-list, or with a control character in
// its name or value.
std::expected<void, std::string> check_relay_headers(
    const std::vector<std::pair<std::string, std::string>>& headers);

// quolvane_request: checks the call, sends it once and answers RemoteResponse.
CommandResult quolvane_request(TaskContext& context, RemoteRequest request);

}  // namespace orvix

// The `request` argument of the relay, read with the framework's argument rules.
template <>
struct framework::ArgValue<orvix::RemoteRequest> {
    static std::expected<orvix::RemoteRequest, std::string> read(const framework::Json& value);
};
