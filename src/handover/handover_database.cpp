/*
 * Reads and writes the single rows, id 1, of the tables free_state and zelto_migration on a
 * connection that the caller owns. Both readers keep three outcomes apart: an error text, an empty
 * optional when there is no row, and the row's value. No transaction is opened here, so grouping
 * several calls is up to the caller.
 */
#include "handover/handover_database.hpp"

#include "lib/sql_statement.hpp"

namespace orvix {
namespace {

constexpr std::string_view kSelectFreeState = "SELECT installation_id,revision,payload FROM free_state WHERE id=1";
constexpr std::string_view kSelectMigration = "SELECT metadata FROM zelto_migration WHERE id=1";
// Sets the metadata column alone, so the row's other columns keep their content, and creates no
// row where there is none.
constexpr std::string_view kUpdateMigration = "UPDATE zelto_migration SET metadata=?1 WHERE id=1";

}  // namespace

std::expected<std::optional<FreeStateRow>, std::string> read_free_state_row(sqlite3* connection) {
    auto statement = SqlStatement::prepare(connection, kSelectFreeState);
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<FreeStateRow>();
    // SQLite can store a value of another type than the column declares and converts it on
    // reading. Checking the types first reports such a row instead of passing on converted values.
    if (!statement->column_is(0, SQLITE_TEXT) || !statement->column_is(1, SQLITE_INTEGER) ||
        !statement->column_is(2, SQLITE_TEXT)) {
        return std::unexpected(std::string(sqlite3_errstr(SQLITE_MISMATCH)));
    }
    return std::optional<FreeStateRow>(
        FreeStateRow{statement->column_text(0), statement->column_int64(1), statement->column_text(2)});
}

std::expected<std::optional<StoredMigration>, std::string> load_stored_migration(sqlite3* connection) {
    auto statement = SqlStatement::prepare(connection, kSelectMigration);
    if (!statement) return std::unexpected(statement.error());
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<StoredMigration>();
    if (!statement->column_is(0, SQLITE_TEXT)) return std::unexpected(std::string(kMigrationDamagedText));
    // The reader's own failure is dropped: a record that cannot be read gives the same text as a
    // column of the wrong type.
    auto migration = read_stored_migration(statement->column_text(0));
    if (!migration) return std::unexpected(std::string(kMigrationDamagedText));
    return std::optional<StoredMigration>(std::move(*migration));
}

std::expected<void, std::string> save_stored_migration(sqlite3* connection, const StoredMigration& migration) {
    std::string metadata;
    try {
        // Serialised before the statement is prepared, so a record that cannot be written as JSON
        // leaves the stored one as it was.
        metadata = stored_migration_json(migration);
    } catch (const framework::Json::exception&) {  // a text that is not UTF-8
        return std::unexpected(std::string(kMigrationNotSavedText));
    }
    auto statement = SqlStatement::prepare(connection, kUpdateMigration);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = statement->bind_text(1, metadata); !bound) return std::unexpected(bound.error());
    if (auto done = statement->step(); !done) return std::unexpected(done.error());
    return {};
}

// SQLite's text describes the latest call on the connection, so ask for it before making another
// one. The result is a copy that later calls do not change.
std::string database_error_text(sqlite3* connection) { return sqlite3_errmsg(connection); }

}  // namespace orvix
