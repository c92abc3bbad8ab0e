#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace orvix {

// The sentence staff read when a write finds the disk full: no order can be
// kept until there is space again.
inline constexpr std::string_view kDiskFullText =
    "El disco de este equipo está lleno: no se pueden guardar los pedidos. Libera espacio en el disco y vuelve a "
    "intentarlo.";

// Whether the connection's last failure came from a full disk (or quota).
bool disk_is_full(sqlite3* connection);

// The text of the connection's last failure: SQLite's own, or `kDiskFullText`.
std::string database_failure_text(sqlite3* connection);

// The kinds of a failure of the database itself, which keeps the program from saving: the disk is
// full, another program holds the file past the busy timeout, or any other failure (the file cannot
// be read or written).
inline constexpr std::string_view kDiskFullKind = "diskFull";
inline constexpr std::string_view kDatabaseBusyKind = "busy";
inline constexpr std::string_view kDatabaseFailedKind = "storage";

// The kind of `failure` when it is the connection's last failure, read before anything else runs on
// the connection (a rollback would clear it); empty for any other failure, such as a refusal of the
// caller's own.
std::string_view database_failure_kind(sqlite3* connection, std::string_view failure);

// One prepared statement on a connection the caller holds locked. Every
// failure carries `database_failure_text`.
class SqlStatement {
public:
    static std::expected<SqlStatement, std::string> prepare(sqlite3* connection, std::string_view sql);

    SqlStatement(SqlStatement&& other) noexcept;
    SqlStatement& operator=(SqlStatement&&) = delete;
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;
    ~SqlStatement();

    // Parameters are numbered from 1; texts are copied and may hold NUL bytes.
    std::expected<void, std::string> bind_text(int index, std::string_view text);
    std::expected<void, std::string> bind_int64(int index, std::int64_t value);
    std::expected<void, std::string> bind_blob(int index, std::string_view bytes);

    // True while a row is ready, false once the statement is done.
    std::expected<bool, std::string> step();

    // Columns of the current row, numbered from 0.
    std::int64_t column_int64(int column) const;
    std::string column_text(int column) const;
    // The column's text without a copy, valid until the next step.
    std::string_view column_view(int column) const;
    std::string column_blob(int column) const;
    // Whether the column holds a value of the SQLite storage class (SQLITE_TEXT, ...).
    bool column_is(int column, int storage_class) const;

private:
    SqlStatement(sqlite3* connection, sqlite3_stmt* statement) : connection_(connection), statement_(statement) {}
    std::unexpected<std::string> failure() const;

    sqlite3* connection_;
    sqlite3_stmt* statement_;
};

// Runs a statement that answers no rows.
std::expected<void, std::string> execute_statement(sqlite3* connection, std::string_view sql);

// A transaction on a locked connection: rolled back when dropped uncommitted,
// so a given-up write leaves the rows as they were.
class SqlTransaction {
public:
    static std::expected<SqlTransaction, std::string> begin(sqlite3* connection);
    // A transaction that only reads: one committed state of the database from
    // its first statement on, without the write lock (the file is in WAL
    // mode), so it never waits for another program's write.
    static std::expected<SqlTransaction, std::string> begin_read(sqlite3* connection);

    SqlTransaction(SqlTransaction&& other) noexcept;
    SqlTransaction& operator=(SqlTransaction&&) = delete;
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;
    ~SqlTransaction();

    std::expected<void, std::string> commit();

private:
    explicit SqlTransaction(sqlite3* connection) : connection_(connection) {}

    sqlite3* connection_;  // null once committed or moved from
};

}  // namespace orvix
