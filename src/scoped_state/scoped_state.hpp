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

// Revisioned JSON documents of the page, one row of `scoped_state` per key.
// A save names the revision it replaces; a stale save is refused.

inline constexpr std::size_t kMaxScopeKeyBytes = 2000;
inline constexpr std::size_t kMaxScopedPayloadBytes = 20'000'000;
// Revisions are stored as SQLite's signed 64-bit integers.
inline constexpr std::uint64_t kMaxStoredRevision = std::numeric_limits<std::int64_t>::max();

inline constexpr std::string_view kScopedStateLimitText = "Estado local fuera del límite permitido";
inline constexpr std::string_view kScopeKeyInvalidText = "Ámbito local no válido";
inline constexpr std::string_view kScopedStateInvalidText = "Estado local no válido";
inline constexpr std::string_view kScopedRevisionInvalidText = "Revisión local no válida";
inline constexpr std::string_view kScopedRevisionRangeText = "Revisión fuera de rango";
inline constexpr std::string_view kScopedStateChangedText =
    "El estado cambió en otra ventana. Recupera la operación guardada.";

// Answers the stored envelope text of `key`, or null when it has no row.
CommandResult load_scoped_state(TaskContext& context, std::string key, std::shared_ptr<LocalDatabase> database);

// Stores `payload` (the envelope's JSON text, kept byte for byte) at revision
// `expected_revision` + 1 when the stored revision is still
// `expected_revision`; answers null.
CommandResult save_scoped_state(TaskContext& context, std::string key, std::string payload,
                                std::uint64_t expected_revision, std::shared_ptr<LocalDatabase> database);

}  // namespace orvix
