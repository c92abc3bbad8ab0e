#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "free_store/offline_store.hpp"
#include "handover/migration_records.hpp"

namespace orvix {

inline constexpr std::string_view kMigrationActionInvalidText = "La acción de migración no es válida.";
inline constexpr std::string_view kPrepareMigrationFirstText = "Prepara la migración antes de continuar.";
inline constexpr std::string_view kOriginalKeyRequiredText =
    "La migración requiere la clave original de esta instalación.";
inline constexpr std::string_view kMigrationAlreadyFinalText = "La migración ya tiene una confirmación final.";
inline constexpr std::string_view kCancelNotAllowedText =
    "Consulta el estado de la migración; el servidor debe confirmar que todavía puede cancelarse.";
inline constexpr std::string_view kRemoteJobUnknownText = "Primero recupera o crea el trabajo remoto de migración.";
inline constexpr std::string_view kChunkIndexMissingText = "Selecciona la parte de migración.";
inline constexpr std::string_view kPayloadUnwritableText = "No se pudo preparar la petición de migración.";
inline constexpr std::string_view kChunkIndexForUploadOnlyText =
    "La parte sólo corresponde a una carga de migración.";
inline constexpr std::string_view kImportNotAllowedText =
    "Revisa y confirma el estado remoto de la migración antes de importar.";
inline constexpr std::string_view kSigningTextInvalidText = "La petición de migración no es válida.";

// A signed request is sent again unchanged while its issue time is less than
// this many seconds away from the clock, either way.
inline constexpr std::uint64_t kRequestReuseSeconds = 240;

// A reading of the clock in whole seconds since 1970, or its message.
using UnixClock = std::function<std::expected<std::uint64_t, std::string>()>;

// The body of `sign_zelto_migration`: takes the hand-over lock, the
// installation key and the database lock, checks that the action fits the
// stored hand-over, and answers a new envelope or the one kept for a retry.
// The clock is read once, after every check of the stored state.
std::expected<MigrationEnvelope, std::string> sign_migration_blocking(OfflineStore& store, std::string_view action,
                                                                      std::optional<std::uint64_t> chunk_index,
                                                                      const UnixClock& clock);

}  // namespace orvix
