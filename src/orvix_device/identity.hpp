#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command.hpp"
#include "orvix_device/credential.hpp"

namespace orvix {

inline constexpr std::string_view kOrvixDeviceUser = "orvix-device";
inline constexpr std::string_view kOrvixDeviceServiceSuffix = ".device.v1";

inline constexpr std::string_view kNotOrvixText = "Esta función pertenece a la aplicación Quolvane Orvix.";
inline constexpr std::string_view kStoreUnreachableText = "No se pudo acceder al almacén seguro de Orvix.";
inline constexpr std::string_view kStoreNotOpenedText = "No se pudo abrir el almacén seguro de Orvix.";
inline constexpr std::string_view kIdentityUnreadableText = "No se pudo leer la identidad de Orvix. Vuelve a intentar.";
inline constexpr std::string_view kIdentityInvalidText =
    "La identidad guardada de Orvix no es válida. Los pedidos se conservaron.";
inline constexpr std::string_view kIdentityNotSavedText = "No se pudo guardar la identidad de Orvix.";

using OrvixIdentity = std::optional<OrvixCredential>;

// Reads the identity stored under `service_name`, or creates and stores one
// when `create` is set and none exists. An existing identity is returned as
// it is; an invalid one is never replaced. Blocking; one identity lock
// serialises every call in the process.
std::expected<OrvixIdentity, std::string> load_or_create_orvix_identity(const std::string& service_name, bool create);

std::expected<void, std::string> write_orvix_credential(const std::string& service_name, std::string_view text);

// The only way to the identity: the terminal application alone, with the
// credential store reached on the blocking pool.
std::expected<OrvixIdentity, std::string> orvix_identity_access(TaskContext& context, bool create);

}  // namespace orvix
