#include "lib/local_database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/no_follow.hpp"
#include "lib/sql_statement.hpp"

namespace orvix {
namespace {

constexpr const char* kSchemaBatch1 =
    "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; CREATE TABLE IF NOT EXISTS demo_state (id INTEGER "
    "PRIMARY KEY CHECK (id = 1), revision INTEGER NOT NULL, payload TEXT NOT NULL);";
// `scoped_state_prefix` keeps, under the empty prefix, the last row id the
// scoped state handed out (earlier builds kept a generation per walked
// prefix there too), and `scoped_state_gone` the stamps of recent deletions;
// a database from before them gets the tables at its next start.
constexpr const char* kSchemaBatch2 =
    "CREATE TABLE IF NOT EXISTS scoped_state (scope_key TEXT PRIMARY KEY, revision INTEGER NOT NULL, payload "
    "TEXT NOT NULL); CREATE TABLE IF NOT EXISTS scoped_state_prefix (prefix TEXT PRIMARY KEY, generation INTEGER "
    "NOT NULL); CREATE TABLE IF NOT EXISTS scoped_state_gone (stamp INTEGER PRIMARY KEY, scope_key TEXT NOT "
    "NULL);";

// A database closed cleanly leaves no shared-memory index beside it, and on a full disk SQLite cannot
// give a new one its size: every read would fail. Holding the file's lock for the connection's life keeps
// that index in the process's memory instead, so what is stored still reads; writes fail until there is
// space again. Only this process uses the file then, until the index goes back to disk
// (move_index_to_disk).
constexpr const char* kIndexInMemory = "PRAGMA locking_mode=EXCLUSIVE;";
// An index kept in memory stays there for as long as the file is in WAL mode: the file leaves that mode
// (its journal folded into it), the lock is given up, and the file goes back into WAL mode with its index
// on disk. Each step needs space; one that fails leaves what is stored readable, and the next check tries again.
constexpr const char* kLeaveIndexInMemory = "PRAGMA journal_mode=DELETE; PRAGMA locking_mode=NORMAL;";
constexpr const char* kIndexOnDisk = "PRAGMA journal_mode=WAL;";
// The file's WAL mode is set before its index exists: the first read gives the index its size on disk.
// Another program may take the space back between the two; a read tells.
constexpr const char* kAnyRead = "SELECT count(*) FROM sqlite_schema;";

// The database and its journal hold the shop's records: only the owner may
// read them. SQLite gives the journal files the mode of the database file.
constexpr mode_t kPrivateFileMode = 0600;
constexpr std::string_view kDatabaseNotOpenedText = "No se pudo abrir la base de datos de la aplicación: ";

// A link planted at the database's name is refused before anything reaches
// its target; the mode is narrowed on the opened file, never by name.
std::expected<void, std::string> make_private_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) {
        const int reason = errno;
        if (is_symbolic_link(file)) {
            return std::unexpected(std::string(kDatabaseNotOpenedText) + link_refusal_reason(file) + ".");
        }
        return std::unexpected(std::string(std::strerror(reason)));
    }
    const int narrowed = ::fchmod(fd, kPrivateFileMode);
    const int reason = errno;
    ::close(fd);
    if (narrowed != 0) return std::unexpected(std::string(std::strerror(reason)));
    return {};
}

struct OpenFailure {
    std::string text;
    bool disk_full;
};

// A connection with the application's settings (after `first`, when given) and the base schema.
std::expected<sqlite3*, OpenFailure> connect(const std::filesystem::path& file, const char* first) {
    sqlite3* connection = nullptr;
    // SQLite too refuses a link at the name, should one appear after the check.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(file.c_str(), &connection, flags, nullptr) != SQLITE_OK) {
        OpenFailure failure{connection != nullptr ? database_failure_text(connection) : "out of memory",
                            connection != nullptr && disk_is_full(connection)};
        sqlite3_close_v2(connection);
        return std::unexpected(std::move(failure));
    }
    sqlite3_busy_timeout(connection, kDatabaseBusyTimeoutMs);
    for (const char* batch : {first, kSchemaBatch1, kSchemaBatch2}) {
        if (batch == nullptr) continue;
        if (auto done = execute_batch(connection, batch); !done) {
            OpenFailure failure{std::move(done.error()), disk_is_full(connection)};
            sqlite3_close_v2(connection);
            return std::unexpected(std::move(failure));
        }
    }
    return connection;
}

bool reads(sqlite3* connection) { return execute_batch(connection, kAnyRead).has_value(); }

// Whether the file is back in WAL mode with its index on disk, so other programs may open it.
bool move_index_to_disk(sqlite3* connection) {
    if (!execute_batch(connection, kLeaveIndexInMemory)) return false;
    {
        auto mode = SqlStatement::prepare(connection, kIndexOnDisk);
        if (!mode) return false;
        const auto row = mode->step();
        if (!row || !*row || mode->column_view(0) != "wal") return false;
    }
    return reads(connection);
}

}  // namespace

LocalDatabase::~LocalDatabase() {
    if (recheck_.joinable()) {
        recheck_.request_stop();
        recheck_.join();
    }
    sqlite3_close_v2(connection_);
}

std::shared_ptr<LocalDatabase> LocalDatabase::holding_the_file(sqlite3* connection) {
    auto database = std::make_shared<LocalDatabase>(connection);
    database->file_ = sqlite3_db_filename(connection, "main");
    database->recheck_ = std::jthread([held = database.get()](const std::stop_token& stop) { held->recheck(stop); });
    return database;
}

void LocalDatabase::recheck(const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        recheck_wait_.wait_for(lock, stop, kFullDiskRecheck, [] { return false; });
        if (stop.stop_requested()) return;
        if (file_open_ && move_index_to_disk(connection_)) return;
        if (!file_open_ || (!reads(connection_) && disk_is_full(connection_))) hold_the_file_again();
    }
}

// The file went back into WAL mode but its index found no space on disk: nothing reads on this
// connection, and a step back out of WAL mode would need to read. Only a connection opened with the
// file's lock held keeps the index in memory again; the old one goes first, as it holds the file too.
void LocalDatabase::hold_the_file_again() {
    sqlite3_close_v2(connection_);
    connection_ = nullptr;
    auto held = connect(file_, kIndexInMemory);
    file_open_ = held.has_value();
    if (held) {
        connection_ = *held;
        return;
    }
    // Never without a connection: until a later check opens the file, every use fails with a reason.
    sqlite3_open_v2(":memory:", &connection_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
}

void keep_recent_pages(sqlite3* connection) {
    // A smaller cache size lets its least recently used pages go at once; the size is then set back.
    std::int64_t full = 0;
    {
        auto size = SqlStatement::prepare(connection, "PRAGMA cache_size");
        if (!size || !size->step().value_or(false)) return;
        full = size->column_int64(0);
    }
    const auto kept = "PRAGMA cache_size=" + std::to_string(kPagesKeptWhenIdle) + ";";
    if (execute_batch(connection, kept.c_str())) {
        static_cast<void>(execute_batch(connection, ("PRAGMA cache_size=" + std::to_string(full) + ";").c_str()));
    }
}

std::expected<void, std::string> execute_batch(sqlite3* connection, const char* sql) {
    if (sqlite3_exec(connection, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return std::unexpected(database_failure_text(connection));
    }
    return {};
}

std::expected<std::shared_ptr<LocalDatabase>, std::string> open_local_database(const std::filesystem::path& file) {
    if (auto made = make_private_file(file); !made) return std::unexpected(made.error());
    auto connection = connect(file, nullptr);
    if (connection) return std::make_shared<LocalDatabase>(*connection);
    if (!connection.error().disk_full) return std::unexpected(std::move(connection.error().text));
    connection = connect(file, kIndexInMemory);
    if (!connection) return std::unexpected(std::move(connection.error().text));
    return LocalDatabase::holding_the_file(*connection);
}

}  // namespace orvix
