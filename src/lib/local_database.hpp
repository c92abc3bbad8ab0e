#pragma once

#include <sqlite3.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace orvix {

inline constexpr int kDatabaseBusyTimeoutMs = 5000;
inline constexpr const char* kDatabaseFileName = "zelto-demo.sqlite";

// The one SQLite connection of the process. Every use holds `mutex` for the
// whole statement or transaction; SQLite's own connection locking is off.
class LocalDatabase {
public:
    explicit LocalDatabase(sqlite3* connection) : connection_(connection) {}
    LocalDatabase(const LocalDatabase&) = delete;
    LocalDatabase& operator=(const LocalDatabase&) = delete;
    ~LocalDatabase() { sqlite3_close_v2(connection_); }

    struct Locked {
        std::unique_lock<std::mutex> lock;
        sqlite3* connection;
    };
    Locked lock() { return Locked{std::unique_lock(mutex_), connection_}; }

private:
    std::mutex mutex_;
    sqlite3* connection_;
};

// Opens the database file with the application's connection settings and
// runs the base schema. On a full disk a database whose schema is complete
// still opens: it reads, and its writes fail with `kDiskFullText` until there
// is space. Fails with `database_failure_text`; the file is left as it was
// when opening or the schema fails. A symbolic link at the file's name is
// refused with a text naming it, and its target is left untouched.
std::expected<std::shared_ptr<LocalDatabase>, std::string> open_local_database(const std::filesystem::path& file);

// Runs a multi-statement batch; fails with `database_failure_text`.
std::expected<void, std::string> execute_batch(sqlite3* connection, const char* sql);

}  // namespace orvix
