#pragma once

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orvix {

inline constexpr int kDatabaseBusyTimeoutMs = 5000;
inline constexpr const char* kDatabaseFileName = "zelto-demo.sqlite";
// How often a connection opened on a full disk checks whether the disk takes writes again.
inline constexpr std::chrono::seconds kFullDiskRecheck{1};
// Pages a connection keeps in its cache while the terminal is idle: the most recently used ones, enough
// for the next command's reads of the schema and the upper pages of the tables a tap reads and writes.
// They lie wherever the cache put them, each holding two memory pages of its own; a page the next
// command still misses comes from the system's file cache.
inline constexpr int kPagesKeptWhenIdle = 16;

// The one SQLite connection of the process. Every use holds `mutex` for the
// whole statement or transaction; SQLite's own connection locking is off.
class LocalDatabase {
public:
    explicit LocalDatabase(sqlite3* connection) : connection_(connection) {}
    // A connection that holds the file's lock for its index in memory (a
    // start on a full disk): every kFullDiskRecheck it tries to give the lock
    // up, and stops trying once the disk has taken the index back. When the
    // space went again before the index on disk had its size, nothing would
    // read: the file is then held again the same way.
    static std::shared_ptr<LocalDatabase> holding_the_file(sqlite3* connection);
    LocalDatabase(const LocalDatabase&) = delete;
    LocalDatabase& operator=(const LocalDatabase&) = delete;
    ~LocalDatabase();

    struct Locked {
        std::unique_lock<std::mutex> lock;
        sqlite3* connection;
    };
    Locked lock() { return Locked{std::unique_lock(mutex_), connection_}; }

private:
    void recheck(const std::stop_token& stop);
    void hold_the_file_again();

    std::mutex mutex_;
    sqlite3* connection_;
    // For a connection that holds the file: its name, and whether connection_ is open on it.
    std::filesystem::path file_;
    bool file_open_ = true;
    std::condition_variable_any recheck_wait_;
    std::jthread recheck_;
};

// Opens the database file with the application's connection settings and
// runs the base schema. On a full disk a database whose schema is complete
// still opens: it reads, and its writes fail with `kDiskFullText` until there
// is space. Fails with `database_failure_text`; the file is left as it was
// when opening or the schema fails. A symbolic link at the file's name is
// refused with a text naming it, and its target is left untouched.
std::expected<std::shared_ptr<LocalDatabase>, std::string> open_local_database(const std::filesystem::path& file);

// Lets go of the connection's cached pages but the kPagesKeptWhenIdle most recently used; the cache may
// grow to its full size again afterwards.
void keep_recent_pages(sqlite3* connection);

// Runs a multi-statement batch; fails with `database_failure_text`.
std::expected<void, std::string> execute_batch(sqlite3* connection, const char* sql);

}  // namespace orvix
