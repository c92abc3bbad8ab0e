#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "lib/command.hpp"
#include "lib/local_database.hpp"

namespace orvix {

// The register's demonstration workspace: one revisioned JSON document in the
// single row of `demo_state`. A save names the revision it replaces; a stale
// save is refused.

inline constexpr std::size_t kMaxDemoPayloadBytes = 5'000'000;
// Revisions are stored as SQLite's signed 64-bit integers.
inline constexpr std::uint64_t kMaxDemoRevision = std::numeric_limits<std::int64_t>::max();

inline constexpr std::string_view kDemoTooLargeText = "La sesión supera el límite de almacenamiento";
inline constexpr std::string_view kDemoInvalidText = "Sesión local no válida";
inline constexpr std::string_view kDemoNotVersionedText = "Solo se admiten sesiones de demostración versionadas";
inline constexpr std::string_view kDemoRevisionRangeText = "Revisión fuera de rango";
inline constexpr std::string_view kDemoChangedText =
    "La sesión cambió en otra ventana. Reinicia la aplicación para recuperar el estado guardado.";

// Answers the stored snapshot text, or null when nothing is stored. The text
// is answered as stored, unchecked.
CommandResult load_demo_state(TaskContext& context, std::shared_ptr<LocalDatabase> database);

// Stores `payload` (the snapshot's JSON text, kept byte for byte) at revision
// `expected_revision` + 1 when the stored revision is still
// `expected_revision`; answers null.
CommandResult save_demo_state(TaskContext& context, std::string payload, std::uint64_t expected_revision,
                              std::shared_ptr<LocalDatabase> database);

}  // namespace orvix
