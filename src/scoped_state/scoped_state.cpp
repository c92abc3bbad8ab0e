#include "scoped_state/scoped_state.hpp"

#include <utility>

#include "lib/crash_point.hpp"
#include "lib/sql_statement.hpp"
#include "scoped_state/envelope_check.hpp"

namespace orvix {
namespace {

constexpr std::string_view kSelectPayloadSql = "SELECT payload FROM scoped_state WHERE scope_key=?1";
constexpr std::string_view kSelectRevisionSql = "SELECT revision FROM scoped_state WHERE scope_key=?1";
constexpr std::string_view kUpsertSql =
    "INSERT INTO scoped_state(scope_key,revision,payload) VALUES(?1,?2,?3) ON CONFLICT(scope_key) DO UPDATE SET "
    "revision=excluded.revision,payload=excluded.payload";

bool key_within_limits(std::string_view key) { return !key.empty() && key.size() <= kMaxScopeKeyBytes; }

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

CommandResult read_payload(sqlite3* connection, std::string_view key) {
    auto select = SqlStatement::prepare(connection, kSelectPayloadSql);
    if (!select) return std::unexpected(std::move(select.error()));
    if (auto bound = select->bind_text(1, key); !bound) return std::unexpected(std::move(bound.error()));
    auto row = select->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return nullptr;
    return select->column_text(0);
}

// A key without a row is at revision 0.
std::expected<std::int64_t, std::string> read_revision(sqlite3* connection, std::string_view key) {
    auto select = SqlStatement::prepare(connection, kSelectRevisionSql);
    if (!select) return std::unexpected(std::move(select.error()));
    if (auto bound = select->bind_text(1, key); !bound) return std::unexpected(std::move(bound.error()));
    auto row = select->step();
    if (!row) return std::unexpected(std::move(row.error()));
    return *row ? select->column_int64(0) : 0;
}

std::expected<void, std::string> write_envelope(sqlite3* connection, std::string_view key, std::int64_t revision,
                                                std::string_view payload) {
    auto upsert = SqlStatement::prepare(connection, kUpsertSql);
    if (!upsert) return std::unexpected(std::move(upsert.error()));
    if (auto bound = upsert->bind_text(1, key); !bound) return bound;
    if (auto bound = upsert->bind_int64(2, revision); !bound) return bound;
    if (auto bound = upsert->bind_text(3, payload); !bound) return bound;
    if (auto done = upsert->step(); !done) return std::unexpected(std::move(done.error()));
    return {};
}

// The revision check and the write share one transaction under the
// database lock, so of two saves expecting the same revision one wins.
CommandResult store_envelope(LocalDatabase& database, std::string_view key, std::string_view payload,
                             std::uint64_t expected_revision) {
    auto locked = database.lock();
    auto transaction = SqlTransaction::begin(locked.connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    const auto stored = read_revision(locked.connection, key);
    if (!stored) return std::unexpected(stored.error());
    if (expected_revision > kMaxStoredRevision) return refuse(kScopedRevisionRangeText);
    if (*stored < 0 || static_cast<std::uint64_t>(*stored) != expected_revision) {
        return refuse(kScopedStateChangedText);
    }
    if (expected_revision == kMaxStoredRevision) return refuse(kScopedRevisionRangeText);
    const auto next = static_cast<std::int64_t>(expected_revision + 1);
    if (auto written = write_envelope(locked.connection, key, next, payload); !written) {
        return std::unexpected(std::move(written.error()));
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return nullptr;
}

}  // namespace

CommandResult load_scoped_state(TaskContext& context, std::string key, std::shared_ptr<LocalDatabase> database) {
    return context.blocking([&]() -> CommandResult {
        if (!key_within_limits(key)) return refuse(kScopeKeyInvalidText);
        auto locked = database->lock();
        return read_payload(locked.connection, key);
    });
}

CommandResult save_scoped_state(TaskContext& context, std::string key, std::string payload,
                                std::uint64_t expected_revision, std::shared_ptr<LocalDatabase> database) {
    return context.blocking([&]() -> CommandResult {
        // The envelope is checked before the database is locked, so an
        // invalid save never waits for it.
        if (!key_within_limits(key) || payload.size() > kMaxScopedPayloadBytes) return refuse(kScopedStateLimitText);
        switch (check_envelope(payload, expected_revision)) {
            case EnvelopeCheck::not_json:
                return refuse(kScopedStateInvalidText);
            case EnvelopeCheck::wrong_revision:
                return refuse(kScopedRevisionInvalidText);
            case EnvelopeCheck::valid:
                break;
        }
        auto stored = store_envelope(*database, key, payload, expected_revision);
        if (stored) crash_point(CrashStep::saved, key, payload);
        return stored;
    });
}

}  // namespace orvix
