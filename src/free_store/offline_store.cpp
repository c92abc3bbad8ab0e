#include "free_store/offline_store.hpp"

namespace orvix {
namespace {

constexpr const char* kFreeStateTable =
    "CREATE TABLE IF NOT EXISTS free_state(id INTEGER PRIMARY KEY CHECK(id=1),installation_id TEXT NOT "
    "NULL,revision INTEGER NOT NULL,payload TEXT NOT NULL);";
constexpr const char* kMigrationTable =
    "CREATE TABLE IF NOT EXISTS zelto_migration(id INTEGER PRIMARY KEY CHECK(id=1),metadata TEXT NOT "
    "NULL,archive BLOB NOT NULL);";

}  // namespace

std::expected<std::shared_ptr<OfflineStore>, std::string> init_offline_store(std::shared_ptr<LocalDatabase> database) {
    {
        auto db = database->lock();
        for (const char* statement : {kFreeStateTable, kMigrationTable}) {
            if (auto done = execute_batch(db.connection, statement); !done) return std::unexpected(done.error());
        }
    }
    auto store = std::make_shared<OfflineStore>();
    store->database = std::move(database);
    return store;
}

}  // namespace orvix
