#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "handover/migration_records.hpp"

namespace orvix {

inline constexpr std::string_view kMigrationDamagedText =
    "El estado de la migración está dañado. Los datos locales se conservan.";

inline constexpr std::string_view kMigrationNotSavedText = "No se pudo guardar el estado de migración.";

// The offline register's one stored row.
struct FreeStateRow {
    std::string installation_id;
    std::int64_t revision = 0;
    std::string payload;
    bool operator==(const FreeStateRow&) const = default;
};

// Reads the register's row on a connection the caller holds locked; nothing
// when there is no row. A column of another type or any database failure is
// returned as the database's own text, for the caller to word.
std::expected<std::optional<FreeStateRow>, std::string> read_free_state_row(sqlite3* connection);

// The stored hand-over, or nothing when there is no row. A database failure
// gives SQLite's own text; a record that cannot be read the damage message.
// Nothing is written.
std::expected<std::optional<StoredMigration>, std::string> load_stored_migration(sqlite3* connection);

// Writes the record back to the hand-over's row; the archive is never
// touched. A database failure gives SQLite's own text.
std::expected<void, std::string> save_stored_migration(sqlite3* connection, const StoredMigration& migration);

// The connection's own description of its last failure.
std::string database_error_text(sqlite3* connection);

}  // namespace orvix
