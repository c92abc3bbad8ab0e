/*
 * Wraps a prepared SQLite statement and a transaction in objects that clean up after themselves,
 * and turns SQLite errors into texts carried by std::expected. A statement is prepared, bound and
 * stepped, and its columns are read only while the last step returned true. Failure texts come
 * from the connection's latest error, so they are taken right after the failing call, before
 * another call replaces it. A transaction rolls back when destroyed unless its commit succeeded.
 */
#include "lib/sql_statement.hpp"

#include <cerrno>
#include <utility>

namespace orvix {

bool disk_is_full(sqlite3* connection) {
    // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, and 778 &
    // 0xff gives 10, SQLITE_IOERR.
    const int code = sqlite3_extended_errcode(connection);
    const int reason = sqlite3_system_errno(connection);
    // A full disk shows as SQLITE_FULL on a write, and as an I/O error when the shared-memory index or
    // a journal cannot grow.
    return (code & 0xff) == SQLITE_FULL || ((code & 0xff) == SQLITE_IOERR && (reason == ENOSPC || reason == EDQUOT));
}

std::string database_failure_text(sqlite3* connection) {
    if (disk_is_full(connection)) return std::string(kDiskFullText);
    return sqlite3_errmsg(connection);
}

std::string_view database_failure_kind(sqlite3* connection, std::string_view failure) {
    // The kind is read from the connection's current error. If its text no longer matches the
    // failure, that error belongs to something else and the kind stays empty.
    if (failure != database_failure_text(connection)) return {};
    if (disk_is_full(connection)) return kDiskFullKind;
    const int code = sqlite3_extended_errcode(connection) & 0xff;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED ? kDatabaseBusyKind : kDatabaseFailedKind;
}

std::expected<SqlStatement, std::string> SqlStatement::prepare(sqlite3* connection, std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    // The length is passed, so sql needs no terminating zero. Only its first statement is
    // compiled. On failure SQLite leaves statement null, so there is nothing to finalize.
    if (sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
        return std::unexpected(database_failure_text(connection));
    }
    return SqlStatement(connection, statement);
}

SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : connection_(other.connection_), statement_(std::exchange(other.statement_, nullptr)) {}

// A moved-from object holds null, which sqlite3_finalize accepts and ignores.
SqlStatement::~SqlStatement() { sqlite3_finalize(statement_); }

std::unexpected<std::string> SqlStatement::failure() const {
    return std::unexpected(database_failure_text(connection_));
}

std::expected<void, std::string> SqlStatement::bind_text(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
    // away before step.
    if (sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
        return failure();
    }
    return {};
}

std::expected<void, std::string> SqlStatement::bind_int64(int index, std::int64_t value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) return failure();
    return {};
}

// True means a row is ready to read, false that the statement has finished. Any other result, such
// as SQLITE_BUSY, becomes a failure.
std::expected<bool, std::string> SqlStatement::step() {
    switch (sqlite3_step(statement_)) {
        case SQLITE_ROW:
            return true;
        case SQLITE_DONE:
            return false;
        default:
            return failure();
    }
}

std::int64_t SqlStatement::column_int64(int column) const { return sqlite3_column_int64(statement_, column); }

bool SqlStatement::column_is(int column, int storage_class) const {
    return sqlite3_column_type(statement_, column) == storage_class;
}

std::expected<void, std::string> SqlStatement::bind_blob(int index, std::string_view bytes) {
    if (sqlite3_bind_blob64(statement_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK) {
        return failure();
    }
    return {};
}

std::string SqlStatement::column_blob(int column) const {
    // The pointer is fetched before the size, as in the text readers below: fetching may convert
    // the value, and the size must be that of the converted bytes. SQLite returns null for NULL
    // and for an empty blob, so both give an empty string.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
    return bytes == nullptr ? std::string() : std::string(bytes, size);
}

std::string SqlStatement::column_text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
    return text == nullptr ? std::string() : std::string(text, size);
}

// Points into SQLite's own memory without copying. The view ends with the next step or the
// statement's destruction; column_text gives a copy that outlasts both.
std::string_view SqlStatement::column_view(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_, column));
    return text == nullptr ? std::string_view() : std::string_view(text, size);
}

// Steps once, which completes a statement that returns no rows; a first row also counts as success
// and is dropped.
std::expected<void, std::string> execute_statement(sqlite3* connection, std::string_view sql) {
    auto statement = SqlStatement::prepare(connection, sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    if (auto done = statement->step(); !done) return std::unexpected(std::move(done.error()));
    return {};
}

// Immediate: the write lock is taken first, waiting out another program's write (busy timeout), so the
// check that follows reads what that write left instead of failing when it later tries to write.
std::expected<SqlTransaction, std::string> SqlTransaction::begin(sqlite3* connection) {
    if (auto begun = execute_statement(connection, "BEGIN IMMEDIATE"); !begun) {
        return std::unexpected(std::move(begun.error()));
    }
    return SqlTransaction(connection);
}

// Deferred takes no lock until the first read, so it does not wait for a writer here as begin
// does. The reads that follow see one state of the database.
std::expected<SqlTransaction, std::string> SqlTransaction::begin_read(sqlite3* connection) {
    if (auto begun = execute_statement(connection, "BEGIN DEFERRED"); !begun) {
        return std::unexpected(std::move(begun.error()));
    }
    return SqlTransaction(connection);
}

// The emptied source skips the rollback in its destructor, so the transaction stays open for the
// new owner.
SqlTransaction::SqlTransaction(SqlTransaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

SqlTransaction::~SqlTransaction() {
    // A failed COMMIT may already have ended the transaction; then there is
    // nothing left to roll back.
    if (connection_ != nullptr && sqlite3_get_autocommit(connection_) == 0) {
        sqlite3_exec(connection_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

std::expected<void, std::string> SqlTransaction::commit() {
    auto committed = execute_statement(connection_, "COMMIT");
    // Cleared only on success. After a failed COMMIT, for example on a busy database, the
    // destructor still rolls back what is open.
    if (committed) connection_ = nullptr;
    return committed;
}

}  // namespace orvix
