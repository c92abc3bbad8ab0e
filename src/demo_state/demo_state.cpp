/*
 * Loads and saves the single demo document, kept in row 1 of demo_state next to its revision. Both
 * commands work inside context.blocking and lock the database before using its connection. A save
 * first checks the document's size and members, then store_snapshot compares revisions and writes,
 * so the revision inside the payload and the one in the column are both expected_revision + 1.
 */
#include "demo_state/demo_state.hpp"

#include <utility>

#include "demo_state/demo_check.hpp"
#include "lib/refusal.hpp"
#include "lib/sql_statement.hpp"

namespace orvix {
namespace {

constexpr std::string_view kSelectDemoPayloadSql = "SELECT payload FROM demo_state WHERE id = 1";
constexpr std::string_view kSelectDemoRevisionSql = "SELECT revision FROM demo_state WHERE id = 1";
// The first save inserts the row and later ones overwrite it, so the table keeps no earlier
// documents.
constexpr std::string_view kUpsertDemoSql =
    "INSERT INTO demo_state (id, revision, payload) VALUES (1, ?1, ?2) ON CONFLICT(id) DO UPDATE SET revision = "
    "excluded.revision, payload = excluded.payload";

CommandResult read_payload(sqlite3* connection) {
    auto select = SqlStatement::prepare(connection, kSelectDemoPayloadSql);
    if (!select) return std::unexpected(std::move(select.error()));
    auto row = select->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // No saved document is a success with null, which the caller can tell apart from a database
    // error.
    if (!*row) return nullptr;
    return select->column_text(0);
}

// No row is revision 0.
std::expected<std::int64_t, std::string> read_revision(sqlite3* connection) {
    auto select = SqlStatement::prepare(connection, kSelectDemoRevisionSql);
    if (!select) return std::unexpected(std::move(select.error()));
    auto row = select->step();
    if (!row) return std::unexpected(std::move(row.error()));
    return *row ? select->column_int64(0) : 0;
}

std::expected<void, std::string> write_snapshot(sqlite3* connection, std::int64_t revision, std::string_view payload) {
    auto upsert = SqlStatement::prepare(connection, kUpsertDemoSql);
    if (!upsert) return std::unexpected(std::move(upsert.error()));
    if (auto bound = upsert->bind_int64(1, revision); !bound) return bound;
    if (auto bound = upsert->bind_text(2, payload); !bound) return bound;
    if (auto done = upsert->step(); !done) return std::unexpected(std::move(done.error()));
    return {};
}

// The revision check and the write share one transaction under the database
// lock, so of two saves expecting the same revision one wins.
CommandResult store_snapshot(LocalDatabase& database, std::string_view payload, std::uint64_t expected_revision) {
    // Declared before the transaction and therefore destroyed after it, so the transaction ends
    // while the lock is still held.
    auto locked = database.lock();
    auto transaction = SqlTransaction::begin(locked.connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // The limit itself is refused as an expected revision, so the highest revision this can write
    // is kMaxDemoRevision.
    if (expected_revision >= kMaxDemoRevision) return refuse(kDemoRevisionRangeText);
    const auto stored = read_revision(locked.connection);
    if (!stored) return std::unexpected(stored.error());
    // The sign is tested first because the cast would turn -1 into 18446744073709551615. On an
    // empty table a save expecting 0 writes revision 1, and a second save expecting 0 is then
    // refused.
    if (*stored < 0 || static_cast<std::uint64_t>(*stored) != expected_revision) return refuse(kDemoChangedText);
    const auto next = static_cast<std::int64_t>(expected_revision + 1);
    if (auto written = write_snapshot(locked.connection, next, payload); !written) {
        return std::unexpected(std::move(written.error()));
    }
    // The refusals and errors above return without reaching this commit.
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return nullptr;
}

}  // namespace

CommandResult load_demo_state(TaskContext& context, std::shared_ptr<LocalDatabase> database) {
    return context.blocking([&]() -> CommandResult {
        auto locked = database->lock();
        return read_payload(locked.connection);
    });
}

CommandResult save_demo_state(TaskContext& context, std::string payload, std::uint64_t expected_revision,
                              std::shared_ptr<LocalDatabase> database) {
    return context.blocking([&]() -> CommandResult {
        // The document is checked before the database is locked, so an
        // invalid save never waits for it.
        if (payload.size() > kMaxDemoPayloadBytes) return refuse(kDemoTooLargeText);
        // The size was tested first, so an oversized payload is refused without being parsed.
        switch (check_demo_snapshot(payload, expected_revision)) {
            case DemoCheck::not_json:
                return refuse(kDemoInvalidText);
            case DemoCheck::not_versioned_demo:
                return refuse(kDemoNotVersionedText);
            case DemoCheck::valid:
                break;
        }
        return store_snapshot(*database, payload, expected_revision);
    });
}

}  // namespace orvix
