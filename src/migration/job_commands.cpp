#include <mutex>
#include <utility>

#include "handover/closing.hpp"
#include "handover/handover_database.hpp"
#include "migration/migration_commands.hpp"

namespace orvix {
namespace {

using ReceiptKey = std::expected<TrustedReceiptKey, std::string>;

// Moves the stored hand-over by `change` under the hand-over lock and then the
// database lock, both held to the end, and writes it back. A refused change
// or a failed write leaves the stored record as it was.
template <typename Change>
CommandResult change_stored_migration(TaskContext& context, OfflineStore& store, Change change) {
    return context.blocking([&]() -> CommandResult {
        std::lock_guard handover(store.handover_lock);
        auto locked = store.database->lock();
        auto loaded = load_stored_migration(locked.connection);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        if (!*loaded) return std::unexpected(std::string(kNoPreparedMigrationText));
        StoredMigration& migration = **loaded;
        if (auto changed = change(migration, store.trusted_receipt_key); !changed) {
            return std::unexpected(std::move(changed.error()));
        }
        if (auto saved = save_stored_migration(locked.connection, migration); !saved) {
            return std::unexpected(std::move(saved.error()));
        }
        return native_migration_value(migration.public_state);
    });
}

}  // namespace

CommandResult checkpoint_zelto_migration(TaskContext& context, MigrationRemoteJob job,
                                         std::shared_ptr<OfflineStore> authority) {
    return change_stored_migration(context, *authority, [&](StoredMigration& migration, const ReceiptKey& key) {
        return apply_remote_job(migration, job, key);
    });
}

CommandResult finish_zelto_migration(TaskContext& context, std::string completion_receipt,
                                     std::shared_ptr<OfflineStore> authority) {
    const std::optional<std::string> receipt(std::move(completion_receipt));
    return change_stored_migration(context, *authority, [&](StoredMigration& migration, const ReceiptKey& key) {
        return close_migration_record(migration, receipt, ClosingOutcome::completed, key);
    });
}

CommandResult cancel_zelto_migration(TaskContext& context, std::optional<std::string> completion_receipt,
                                     std::shared_ptr<OfflineStore> authority) {
    // An empty receipt is no receipt, as an absent one.
    if (completion_receipt && completion_receipt->empty()) completion_receipt.reset();
    return change_stored_migration(context, *authority, [&](StoredMigration& migration, const ReceiptKey& key) {
        return close_migration_record(migration, completion_receipt, ClosingOutcome::cancelled, key);
    });
}

}  // namespace orvix
