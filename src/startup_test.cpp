#include "startup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lib/app_config.hpp"
#include "lib/command_gate.hpp"
#include "lib/local_database.hpp"
#include "lib/page_memory.hpp"
#include "lib/sql_statement.hpp"
#include "testing/planted_files.hpp"
#include "testing/test_support.hpp"

namespace orvix {
namespace {

using framework::Json;

std::string query_text(const std::filesystem::path& file, const char* sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::string out;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        if (!out.empty()) out += ",";
        out += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
}

TEST(Startup, CleanProfileCreatesTheFolderAndTheDatabase) {
    testing::ScopedDataHome home;
    const auto folder = home.path() / "deeper" / "com.quolvane.orvix";
    setenv("XDG_DATA_HOME", (home.path() / "deeper").c_str(), 1);
    framework::Application app(app_config(), nullptr);
    ASSERT_TRUE(setup_application(app));
    EXPECT_EQ(app.states().names(), (std::vector<std::string>{"authority", "database", "walkedPrefixes", "state"}));
    const auto file = folder / "zelto-demo.sqlite";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(query_text(file, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query_text(file, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
              "demo_state,free_state,scoped_state,scoped_state_gone,scoped_state_prefix,zelto_migration");
    EXPECT_EQ(query_text(file, "SELECT count(*) FROM scoped_state"), "0");
}

std::filesystem::perms mode_of(const std::filesystem::path& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
}

// Whatever the umask, the shop's records are the owner's alone; a folder and
// database left readable by an earlier start are narrowed.
TEST(Startup, DataFolderAndDatabaseFilesAreTheOwnersAlone) {
    using std::filesystem::perms;
    const auto old_mask = umask(0);
    for (const bool earlier_start : {false, true}) {
        SCOPED_TRACE(earlier_start ? "earlier start left them open" : "clean profile");
        testing::ScopedDataHome home;
        const auto folder = home.path() / "com.quolvane.orvix";
        const auto file = folder / "zelto-demo.sqlite";
        if (earlier_start) {
            std::filesystem::create_directories(folder);
            std::filesystem::permissions(folder, perms::all);
            { std::ofstream touch(file); }
            std::filesystem::permissions(file, perms::all);
        }
        {
            framework::Application app(app_config(), nullptr);
            ASSERT_TRUE(setup_application(app));
            query_text(file, "INSERT INTO scoped_state VALUES ('k', 1, 'x')");
            EXPECT_EQ(mode_of(folder), perms::owner_all);
            for (const char* name : {"zelto-demo.sqlite", "zelto-demo.sqlite-wal", "zelto-demo.sqlite-shm"}) {
                ASSERT_TRUE(std::filesystem::exists(folder / name)) << name;
                EXPECT_EQ(mode_of(folder / name), perms::owner_read | perms::owner_write) << name;
            }
        }
    }
    umask(old_mask);
}

TEST(Startup, RowsSurviveARestartAndForeignTablesStayAsTheyAre) {
    testing::ScopedDataHome home;
    const auto file = home.path() / "com.quolvane.orvix" / "zelto-demo.sqlite";
    {
        framework::Application app(app_config(), nullptr);
        ASSERT_TRUE(setup_application(app));
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO scoped_state VALUES('a',3,'{}');"
                           "INSERT INTO free_state VALUES(1,'k',1,'{}');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    {
        framework::Application app(app_config(), nullptr);
        ASSERT_TRUE(setup_application(app));
    }
    EXPECT_EQ(query_text(file, "SELECT scope_key||':'||revision FROM scoped_state"), "a:3");
    EXPECT_EQ(query_text(file, "SELECT revision FROM free_state"), "1");
}

TEST(Startup, UnknownIdentifierEndsStartUpWithItsText) {
    testing::ScopedDataHome home;
    const auto run = testing::run_host({"--identifier", "com.quolvane.orvix.dev.x"}, "", home.path());
    EXPECT_NE(run.exit_code, 0);
    EXPECT_EQ(run.error_output, "La actualización recibida no cumple las comprobaciones de seguridad.\n");
}

TEST(Startup, DatabaseLockedPastTheBusyTimeOutEndsStartUp) {
    testing::ScopedDataHome home;
    const auto folder = home.path() / "com.quolvane.orvix";
    std::filesystem::create_directories(folder);
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open((folder / "zelto-demo.sqlite").c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "CREATE TABLE t(x); BEGIN EXCLUSIVE; INSERT INTO t VALUES(1);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    const auto started = std::chrono::steady_clock::now();
    const auto run = testing::run_host({}, "", home.path());
    const auto waited = std::chrono::steady_clock::now() - started;
    sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_NE(run.exit_code, 0);
    EXPECT_EQ(run.error_output, "database is locked\n");
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
}

// A link planted at the data folder's or the database's name ends start-up
// with a text naming it; nothing reaches the link's target, its mode included.
TEST(Startup, ALinkedDataFolderOrDatabaseIsRefusedAndItsTargetKeptAsItWas) {
    const struct {
        const char* place;
        std::string text;
    } places[] = {
        {"com.quolvane.orvix", "No se pudo crear la carpeta de datos de la aplicación: {} es un enlace simbólico y no se sigue.\n"},
        {"com.quolvane.orvix/zelto-demo.sqlite",
         "No se pudo abrir la base de datos de la aplicación: {} es un enlace simbólico y no se sigue.\n"},
    };
    for (const auto& [place, text] : places) {
        for (const auto& link : testing::kPlantedLinks) {
            SCOPED_TRACE(std::string(place) + ", " + link.what);
            testing::ScopedDataHome home;
            const testing::LinkTargets targets;
            const auto linked = home.path() / place;
            std::filesystem::create_directories(linked.parent_path());
            std::filesystem::create_symlink((targets.*link.target)(), linked);
            const auto run = testing::run_host({}, "", home.path());
            EXPECT_NE(run.exit_code, 0);
            auto expected = text;
            expected.replace(expected.find("{}"), 2, linked.string());
            EXPECT_EQ(run.error_output, expected);
            EXPECT_TRUE(targets.unchanged());
        }
    }
    // SQLite's own files beside the database are not followed either, whether
    // start-up then goes on or ends.
    for (const char* journal : {"zelto-demo.sqlite-wal", "zelto-demo.sqlite-shm"}) {
        for (const auto& link : testing::kPlantedLinks) {
            SCOPED_TRACE(std::string(journal) + ", " + link.what);
            testing::ScopedDataHome home;
            const testing::LinkTargets targets;
            std::filesystem::create_directories(home.path() / "com.quolvane.orvix");
            std::filesystem::create_symlink((targets.*link.target)(), home.path() / "com.quolvane.orvix" / journal);
            testing::run_host({}, R"({"id":1,"cmd":"load_scoped_state","args":{"key":"k"}})" "\n", home.path());
            EXPECT_TRUE(targets.unchanged());
        }
    }
}

TEST(Startup, HostAnswersTheUpdateStatusOfAFreshStart) {
    testing::ScopedDataHome home;
    const auto run = testing::run_host(
        {}, R"({"id":1,"cmd":"get_zelto_update_status"})" "\n" R"({"id":"b","cmd":"load_demo_state","args":{}})" "\n",
        home.path());
    ASSERT_EQ(run.exit_code, 0) << run.error_output;
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[0].dump(),
              R"({"id":1,"ok":true,"value":{"status":"idle","channel":"stable","currentVersion":")" +
                  std::string(kAppVersion) + R"(","available":false,"downloadedBytes":0}})");
    EXPECT_EQ(run.lines[1].dump(),
              R"({"id":"b","ok":false,"error":"Esta operación no está disponible en esta aplicación."})");
}

// Run in a file system of its own: the host's database closed cleanly (no
// journal files beside it), then the disk filled to its last byte. The next
// start reads what is stored and refuses a write with the full disk's
// sentence; once there is space the same file takes writes again. Answers
// the number of failures.
int start_on_a_full_file_system(const std::filesystem::path& home) {
    const auto fail = [](const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    };
    const auto request = [](int id, const char* command, Json args) {
        return Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump() + "\n";
    };
    const std::string stored = R"({"revision":1,"data":{"n":1}})";
    const auto save = [&](int id, const char* key) {
        return request(id, "save_scoped_state", {{"key", key}, {"payload", stored}, {"expectedRevision", 0}});
    };
    const auto saved = testing::run_host({}, save(1, "k:a") + save(2, "k:b"), home);
    if (saved.lines.size() != 2) return fail("not saved: " + saved.error_output);
    const auto file = home / "com.quolvane.orvix" / kDatabaseFileName;
    for (const char* journal : {"-wal", "-shm"}) {
        if (std::filesystem::exists(file.string() + journal)) return fail("not closed cleanly");
    }

    testing::fill_file_system(home / "fill");
    const auto full = testing::run_host(
        {}, request(1, "load_scoped_state", {{"key", "k:a"}}) +
                request(2, "load_scoped_states", {{"prefix", "k:"}, {"after", nullptr}}) + save(3, "k:c"),
        home);
    if (full.exit_code != 0 || full.lines.size() != 3) return fail("full disk: " + full.error_output);
    int failures = 0;
    for (const auto& line : full.lines) {
        const auto id = line.at("id").get<int>();
        const bool ok = line.at("ok").get<bool>();
        if (id == 1 && !(ok && line.at("value") == stored)) failures += fail("load: " + line.dump());
        if (id == 2 && !(ok && line.at("value").at("rows").size() == 2)) failures += fail("walk: " + line.dump());
        if (id == 3 && !(!ok && line.at("error") == kDiskFullText)) failures += fail("save: " + line.dump());
    }

    std::filesystem::remove(home / "fill");
    const auto freed = testing::run_host({}, save(1, "k:c") + request(2, "load_scoped_state", {{"key", "k:b"}}), home);
    for (const auto& line : freed.lines) {
        if (!line.at("ok").get<bool>()) failures += fail("with space again: " + line.dump());
    }
    if (freed.lines.size() != 2) failures += fail("with space again: " + freed.error_output);
    return failures;
}

TEST(Startup, AStartOnAFullDiskReadsWhatIsStoredAndRefusesWrites) {
    testing::ScopedDataHome home;
    const auto failures = testing::in_small_file_system(home.path(), "3m", [&] {
        return start_on_a_full_file_system(home.path());
    });
    if (!failures) GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(*failures, 0);
}

// Longest another program waits here for the database's lock: it waits on the lock itself, so a slow
// machine makes it wait longer, never fail.
constexpr int kOtherProgramWaitMs = 60'000;

int test_failure(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
}

// The database file of a data home with the key "k:a" stored, closed cleanly.
std::expected<std::filesystem::path, std::string> database_with_one_key(const std::filesystem::path& home) {
    const auto folder = home / "com.quolvane.orvix";
    const auto file = folder / kDatabaseFileName;
    std::filesystem::create_directories(folder);
    auto stored = open_local_database(file);
    if (!stored || !execute_batch((*stored)->lock().connection, "INSERT INTO scoped_state VALUES('k:a', 1, '{}')")) {
        return std::unexpected(std::string("not stored"));
    }
    return file;
}

// The stored keys in order, joined; "unread" when the read fails.
std::string stored_keys(LocalDatabase& database) {
    auto locked = database.lock();
    auto keys = SqlStatement::prepare(locked.connection, "SELECT group_concat(scope_key) FROM (SELECT scope_key FROM scoped_state ORDER BY scope_key)");
    return keys && keys->step().value_or(false) ? keys->column_text(0) : std::string("unread");
}

// Another program opens the file once this one gives it up, and stores the key "k:b". Answers the failures.
int another_program_stores_k_b(const std::filesystem::path& file) {
    sqlite3* other = nullptr;
    sqlite3_open_v2(file.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(other, kOtherProgramWaitMs);
    int failures = 0;
    if (sqlite3_exec(other, "INSERT INTO scoped_state VALUES('k:b', 1, '{}')", nullptr, nullptr, nullptr) != SQLITE_OK) {
        failures += test_failure(std::string("another connection: ") + sqlite3_errmsg(other));
    }
    sqlite3_close(other);
    return failures;
}

// Run in a file system of its own: this process starts on the full disk, holding the file for its index in
// memory. Once there is space it gives the file up: another program opens it, reads what is stored and
// writes, and this process reads that and writes too. Answers the number of failures.
int free_the_disk_under_a_running_process(const std::filesystem::path& home) {
    const auto fail = test_failure;
    const auto file = database_with_one_key(home);
    if (!file) return fail(file.error());
    testing::fill_file_system(home / "fill");
    auto held = open_local_database(*file);
    if (!held) return fail("full disk: " + held.error());
    const auto rows = [&held] { return stored_keys(**held); };
    int failures = 0;
    if (rows() != "k:a") failures += fail("read on the full disk: " + rows());
    // Checks that find the disk still full leave what is stored readable.
    std::this_thread::sleep_for(3 * kFullDiskRecheck);
    if (rows() != "k:a") failures += fail("read after checks on the full disk: " + rows());

    std::filesystem::remove(home / "fill");
    failures += another_program_stores_k_b(*file);

    const auto request = [](int id, const char* command, Json args) {
        return Json{{"id", id}, {"cmd", command}, {"args", std::move(args)}}.dump() + "\n";
    };
    const auto host = testing::run_host(
        {}, request(1, "load_scoped_state", {{"key", "k:b"}}) +
                request(2, "save_scoped_state",
                        {{"key", "k:c"}, {"payload", R"({"revision":1,"data":{}})"}, {"expectedRevision", 0}}),
        home);
    if (host.lines.size() != 2) failures += fail("another host: " + host.error_output);
    for (const auto& line : host.lines) {
        if (!line.at("ok").get<bool>()) failures += fail("another host: " + line.dump());
    }
    if (!execute_batch((*held)->lock().connection, "INSERT INTO scoped_state VALUES('k:d', 1, '{}')")) {
        failures += fail("no write once there is space");
    }
    if (rows() != "k:a,k:b,k:c,k:d") failures += fail("read once there is space: " + rows());
    return failures;
}

TEST(Startup, AStartOnAFullDiskGivesTheDatabaseUpOnceThereIsSpace) {
    testing::ScopedDataHome home;
    const auto failures = testing::in_small_file_system(home.path(), "3m", [&] {
        return free_the_disk_under_a_running_process(home.path());
    });
    if (!failures) GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(*failures, 0);
}

// Longest wait for a check that holds the file again.
constexpr std::chrono::seconds kHeldAgainWait{60};

// Run in a file system of its own: this process starts on the full disk, holding the file for its index in
// memory. Another program frees some space for a moment: the file goes back into WAL mode, and the space is
// taken again before its index on disk had its size (the check's own steps, run here with the file's lock
// held so that the moment is certain). Nothing would read until there is space again; the next check holds
// the file once more and what is stored reads. Once there is space for good the file is given up as before.
// Answers the number of failures.
int space_free_for_a_moment(const std::filesystem::path& home) {
    const auto fail = test_failure;
    const auto file = database_with_one_key(home);
    if (!file) return fail(file.error());
    testing::fill_file_system(home / "fill");
    auto held = open_local_database(*file);
    if (!held) return fail("full disk: " + held.error());
    int failures = 0;
    if (stored_keys(**held) != "k:a") failures += fail("read on the full disk: " + stored_keys(**held));
    {
        auto locked = (*held)->lock();
        std::filesystem::remove(home / "fill");
        if (auto back = execute_batch(locked.connection, "PRAGMA journal_mode=DELETE; PRAGMA locking_mode=NORMAL; "
                                                         "PRAGMA journal_mode=WAL;");
            !back) {
            failures += fail("back into WAL mode: " + back.error());
        }
        testing::fill_file_system(home / "fill");
    }
    // The next check holds the file again; a busy machine may run it late.
    const auto deadline = std::chrono::steady_clock::now() + kHeldAgainWait;
    while (stored_keys(**held) != "k:a" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kFullDiskRecheck / 10);
    }
    if (stored_keys(**held) != "k:a") failures += fail("read once the space went again: " + stored_keys(**held));

    std::filesystem::remove(home / "fill");
    failures += another_program_stores_k_b(*file);
    if (!execute_batch((*held)->lock().connection, "INSERT INTO scoped_state VALUES('k:c', 1, '{}')")) {
        failures += fail("no write once there is space");
    }
    if (stored_keys(**held) != "k:a,k:b,k:c") failures += fail("read once there is space: " + stored_keys(**held));
    return failures;
}

TEST(Startup, AFullDiskWhoseSpaceCameAndWentStillReads) {
    testing::ScopedDataHome home;
    const auto failures = testing::in_small_file_system(home.path(), "3m", [&] {
        return space_free_for_a_moment(home.path());
    });
    if (!failures) GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(*failures, 0);
}

// Every column of every row a read on the connection answered, joined.
std::string query_rows(sqlite3* connection, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(connection);
    std::string out;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            out += reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            out += '|';
        }
    }
    sqlite3_finalize(statement);
    return out;
}

// What a connection's cache holds, in bytes, and how many pages its reads have fetched from the file
// since the last call.
struct CacheFigures {
    int used_bytes;
    int misses;
};

CacheFigures cache_figures(sqlite3* connection) {
    int used = 0;
    int misses = 0;
    int highest = 0;
    sqlite3_db_status(connection, SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
    sqlite3_db_status(connection, SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 1);
    return {used, misses};
}

// Idle, the connection keeps what its last command read, so the next one reads nothing from the file, and
// lets the rest of its cache go; the cache still grows to its full size afterwards.
TEST(LocalDatabase, IdleKeepsThePagesReadLastAndLetsTheRestGo) {
    constexpr int kPageBytesAtMost = 5000;  // a 4 KiB page with SQLite's bookkeeping
    constexpr int kKeptBytesAtMost = kPagesKeptWhenIdle * kPageBytesAtMost;
    testing::ScopedDataHome home;
    auto database = open_local_database(home.path() / "cache.sqlite");
    ASSERT_TRUE(database);
    const auto locked = (*database)->lock();
    sqlite3* const connection = locked.connection;
    // Some 4 MB of rows: more than the cache holds at its full size.
    ASSERT_TRUE(execute_batch(connection,
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
                              "INSERT INTO scoped_state SELECT 'k:' || i, 1, hex(zeroblob(500)) FROM n;"));
    const auto read = [&](const char* sql) { return query_rows(connection, sql); };
    const char* const whole = "SELECT count(*), sum(length(payload)) FROM scoped_state";
    const char* const one = "SELECT payload FROM scoped_state WHERE scope_key = 'k:2500'";
    read(whole);
    const std::string expected = read(one);
    const auto full = cache_figures(connection);
    ASSERT_GT(full.used_bytes, 4 * kKeptBytesAtMost);

    keep_recent_pages(connection);
    const auto kept = cache_figures(connection);
    EXPECT_LE(kept.used_bytes, kKeptBytesAtMost);
    EXPECT_EQ(read(one), expected);
    EXPECT_EQ(cache_figures(connection).misses, 0) << "the last command's pages were let go";

    read(whole);
    EXPECT_GT(cache_figures(connection).used_bytes, 4 * kKeptBytesAtMost) << "the cache stays small";
}

// While the ordering screen waits it reads a record nothing stores, every few seconds, and each read is a
// busy spell followed by the idle release. The release keeps the pages used lately, not only the last
// spell's: the next customer's save then reads nothing from the file, with those reads or without them.
TEST(LocalDatabase, ReadsOfAnAbsentRecordBetweenCustomersLeaveTheNextSaveItsPages) {
    constexpr int kStoredRows = 3000;  // the tables several pages deep
    constexpr int kReadsWhileWaiting = 7;
    testing::ScopedDataHome home;
    framework::Application app(app_config(), nullptr);
    ASSERT_TRUE(setup_application(app));
    app.set_command_handler(command_gate);
    const auto call = [&](const std::string& command, Json args) {
        testing::ReplyLog log;
        app.invoke(testing::make_call(command, std::move(args), log.responder(command)));
        app.wait_until_answered();
        const auto replies = log.replies();
        return replies.size() == 1 && replies.front().ok;
    };
    const auto envelope = [](std::uint64_t revision, const std::string& data) {
        return Json{{"revision", revision}, {"data", {{"text", data}}}}.dump();
    };
    Json rows = Json::array();
    for (int row = 0; row < kStoredRows; ++row) {
        rows.push_back({{"key", "k:" + std::to_string(row)}, {"payload", envelope(1, std::string(700, 'r'))},
                        {"expectedRevision", 0}});
    }
    ASSERT_TRUE(call("save_scoped_states", {{"writes", std::move(rows)}}));

    // A tap saves the order and the workspace's head in one batch.
    std::uint64_t revision = 0;
    const auto tap = [&] {
        ++revision;
        Json writes = Json::array();
        for (const auto& [key, bytes] : {std::pair{"w:order", 2500}, std::pair{"w:head", 40}}) {
            writes.push_back({{"key", key}, {"payload", envelope(revision, std::string(bytes, 'o'))},
                              {"expectedRevision", revision - 1}});
        }
        return call("save_scoped_states", {{"writes", std::move(writes)}});
    };
    const auto database = *app.states().get<LocalDatabase>("database", "test");
    const auto idle = [&] {
        keep_recent_pages(database->lock().connection);
        give_back_database_pages();
    };
    const auto misses = [&] { return cache_figures(database->lock().connection).misses; };

    ASSERT_TRUE(tap());  // the rows' first revision: later taps replace them
    for (const int reads : {0, kReadsWhileWaiting}) {
        SCOPED_TRACE(std::to_string(reads) + " reads while waiting");
        ASSERT_TRUE(tap());
        idle();
        for (int read = 0; read < reads; ++read) {
            ASSERT_TRUE(call("load_scoped_state", {{"key", "orvix-keep-warm"}}));
            idle();
        }
        misses();
        ASSERT_TRUE(tap());
        EXPECT_EQ(misses(), 0) << "the save read pages the idle release let go";
    }
}

}  // namespace
}  // namespace orvix
