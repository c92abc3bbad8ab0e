/*
 * Loads, saves and restores the single workspace row, using a revision number to detect concurrent
 * changes. A write first parses and validates the payload, then takes the database lock, opens a
 * transaction, compares the stored revision with the expected one, and encodes and stores the text
 * under the next revision. Save and restore share this path and differ only in whether the row may
 * belong to another installation. Commands take the handover lock before the database lock, and
 * code calling the save body directly has to hold it already.
 */
#include "free_store/free_state_commands.hpp"

#include <limits>
#include <utility>

#include "framework/core/fast_json.hpp"
#include "free_store/local_storage.hpp"
#include "free_store/payload_check.hpp"
#include "handover/handover_database.hpp"
#include "lib/refusal.hpp"
#include "lib/sql_statement.hpp"

namespace orvix {
namespace {

constexpr std::string_view kSelectFreePayloadSql = "SELECT payload FROM free_state WHERE id=1";
// The id is fixed at 1, so the first write inserts the row and later ones overwrite it in place.
constexpr std::string_view kUpsertFreeSql =
    "INSERT INTO free_state(id,installation_id,revision,payload) VALUES(1,?1,?2,?3) ON CONFLICT(id) DO UPDATE SET "
    "installation_id=excluded.installation_id,revision=excluded.revision,payload=excluded.payload";
// SQLite integers are signed 64-bit, so a larger unsigned revision could not be stored unchanged.
constexpr std::uint64_t kMaxStoredRevision = std::numeric_limits<std::int64_t>::max();

// The workspace's own `revision` when it is a non-negative integer written
// without fraction or exponent.
std::optional<std::uint64_t> payload_revision(const framework::Json& workspace) {
    if (!workspace.is_object()) return std::nullopt;
    const auto revision = workspace.find("revision");
    if (revision == workspace.end() || !revision->is_number_integer()) return std::nullopt;
    // The unsigned case is read directly because values above the signed maximum would not survive
    // the signed read used for the sign check below.
    if (revision->is_number_unsigned()) return revision->get<std::uint64_t>();
    if (revision->get<std::int64_t>() < 0) return std::nullopt;
    return revision->get<std::uint64_t>();
}

std::expected<void, std::string> write_row(sqlite3* connection, std::string_view key_id, std::int64_t revision,
                                           std::string_view payload) {
    auto upsert = SqlStatement::prepare(connection, kUpsertFreeSql);
    if (!upsert) return std::unexpected(std::move(upsert.error()));
    if (auto bound = upsert->bind_text(1, key_id); !bound) return bound;
    if (auto bound = upsert->bind_int64(2, revision); !bound) return bound;
    if (auto bound = upsert->bind_text(3, payload); !bound) return bound;
    if (auto done = upsert->step(); !done) return std::unexpected(std::move(done.error()));
    return {};
}

// Steps that run inside the transaction, under both locks.
std::expected<void, std::string> write_checked(sqlite3* connection, const InstallationKey& key, std::string_view payload,
                                               const framework::Json& parsed, std::uint64_t expected_revision,
                                               std::optional<std::uint64_t> next, FreeStateWrite write) {
    // Checked inside the transaction, so the migration state it sees belongs to the same view of
    // the database as the row that is about to be replaced.
    if (auto guard = migration_write_guard(connection); !guard) return guard;
    const auto row = read_free_state_row(connection);
    if (!row) return std::unexpected(row.error());
    // A missing row counts as revision 0: the first save expects 0 and stores 1. A writer that
    // still expects 0 afterwards is refused, because the stored value is now 1.
    const std::int64_t stored_revision = *row ? (*row)->revision : 0;
    if (static_cast<std::uint64_t>(stored_revision) != expected_revision) return refuse(kLocalRegisterChangedText);
    if (*row) {
        // Only a save requires the row to belong to this installation. A restore may replace
        // another installation's row, and the write below then records the current key id.
        if (write == FreeStateWrite::save && (*row)->installation_id != key.key_id()) return refuse(kOtherInstallationText);
        // A row that no longer decodes is not overwritten, so the damaged original stays available
        // for recovery.
        if (auto decodes = check_local_storage((*row)->payload); !decodes) return decodes;
    }
    // An expected revision of 9223372036854775807 gives a next value one above the signed maximum
    // and is refused here, before the narrowing cast.
    if (!next || *next > kMaxStoredRevision) return refuse(kRevisionOutOfRangeText);
    const auto encoded = encode_local_storage(payload, parsed);
    if (!encoded) return std::unexpected(encoded.error());
    return write_row(connection, key.key_id(), static_cast<std::int64_t>(*next), *encoded);
}

CommandResult write_command(TaskContext& context, std::string& payload, std::uint64_t expected_revision,
                            OfflineStore& store, FreeStateWrite write) {
    return context.blocking([&]() -> CommandResult {
        // Held across the whole save, including parsing and validation, and released only after
        // the transaction has ended.
        std::lock_guard handover(store.handover_lock);
        auto saved = save_free_state_body(store, payload, expected_revision, write);
        if (!saved) return std::unexpected(std::move(saved.error()));
        return nullptr;
    });
}

}  // namespace

// Allows a write when no migration is stored or the stored one was cancelled; every other phase
// blocks it, as does a failure to load the migration.
std::expected<void, std::string> migration_write_guard(sqlite3* connection) {
    const auto stored = load_stored_migration(connection);
    if (!stored) return std::unexpected(stored.error());
    if (*stored && (*stored)->public_state.phase != "cancelled") return refuse(kMigrationHoldsDataText);
    return {};
}

std::expected<std::optional<std::string>, std::string> read_free_state_payload(OfflineStore& store) {
    std::string payload;
    {
        // The lock covers only fetching the text. Decoding works on the copy after the statement
        // and the lock are released, so other database users do not wait for it.
        auto locked = store.database->lock();
        auto select = SqlStatement::prepare(locked.connection, kSelectFreePayloadSql);
        if (!select) return std::unexpected(std::move(select.error()));
        auto row = select->step();
        if (!row) return std::unexpected(std::move(row.error()));
        // No row is a successful, empty result, which callers tell apart from a read error.
        if (!*row) return std::optional<std::string>{};
        payload = select->column_text(0);
    }
    auto decoded = decode_local_storage(payload);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    return std::optional<std::string>(std::move(*decoded));
}

std::expected<void, std::string> save_free_state_body(OfflineStore& store, std::string_view payload,
                                                      std::uint64_t expected_revision, FreeStateWrite write) {
    // The page's text is untrusted: its nesting is bounded before any walk.
    const auto parsed = framework::parse_json(payload, kMaxWorkspaceDepth);
    if (!parsed) return refuse(kLocalBackupInvalidText);
    // The payload must already carry the revision it will be stored under: with 4 expected, it has
    // to say 5. At the largest 64-bit value adding 1 would wrap to 0, so there is no next
    // revision.
    const std::optional<std::uint64_t> next =
        expected_revision == std::numeric_limits<std::uint64_t>::max() ? std::nullopt
                                                                         : std::optional(expected_revision + 1);
    // A member that is missing or not such an integer counts as none; when
    // both are none, the range check below refuses the save.
    if (payload_revision(*parsed) != next) return refuse(kLocalRevisionInvalidText);
    if (auto valid = validate_free_state(*parsed); !valid) return valid;
    const auto key = installation_key(store);
    if (!key) return std::unexpected(key.error());

    auto locked = store.database->lock();
    // Declared after the lock, so the transaction is destroyed first and has ended before another
    // thread can take the connection.
    auto transaction = SqlTransaction::begin(locked.connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto written = write_checked(locked.connection, *key, payload, *parsed, expected_revision, next, write);
        !written) {
        // Returning here skips the commit, so a refused write does not change the row.
        return written;
    }
    return transaction->commit();
}

CommandResult load_free_state(TaskContext& context, std::shared_ptr<OfflineStore> authority) {
    return context.blocking([&]() -> CommandResult {
        auto payload = read_free_state_payload(*authority);
        if (!payload) return std::unexpected(std::move(payload.error()));
        // The page receives null when nothing has been stored yet, and the decoded text otherwise.
        if (!*payload) return nullptr;
        return std::move(**payload);
    });
}

CommandResult save_free_state(TaskContext& context, std::string payload, std::uint64_t expected_revision,
                              std::shared_ptr<OfflineStore> authority) {
    return write_command(context, payload, expected_revision, *authority, FreeStateWrite::save);
}

CommandResult restore_free_state(TaskContext& context, std::string payload, std::uint64_t expected_revision,
                                 std::shared_ptr<OfflineStore> authority) {
    return write_command(context, payload, expected_revision, *authority, FreeStateWrite::restore);
}

}  // namespace orvix
