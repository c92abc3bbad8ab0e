#include "scoped_state/scoped_state.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "framework/core/message_json.hpp"
#include "lib/crash_point.hpp"
#include "lib/sql_statement.hpp"
#include "scoped_state/envelope_check.hpp"

namespace orvix {
namespace {

// A batch of the most writes (four values each: the write, its key, payload
// and revision) must still fit in one message the reader takes.
constexpr std::size_t kRequestValuesBesideWrites = 16;
static_assert(kMaxScopedWrites * 4 + kRequestValuesBesideWrites <= framework::kMaxMessageValues);

constexpr std::string_view kSelectPayloadSql = "SELECT payload FROM scoped_state WHERE scope_key=?1";
constexpr std::string_view kSelectRevisionSql = "SELECT revision FROM scoped_state WHERE scope_key=?1";
// A range with an end and one without are two statements: SQLite bounds the
// index search only by a plain comparison, and reads `?2 IS NULL OR
// scope_key<?2` row by row up to the table's last key.
constexpr std::string_view kSelectRangeSql =
    "SELECT scope_key,payload FROM scoped_state WHERE scope_key>=?1 AND scope_key<?2 ORDER BY scope_key";
constexpr std::string_view kSelectTailSql =
    "SELECT scope_key,payload FROM scoped_state WHERE scope_key>=?1 ORDER BY scope_key";
constexpr std::string_view kDeleteSql = "DELETE FROM scoped_state WHERE scope_key=?1";
// Generations: the empty prefix's row is the whole store's, moved by every
// committed change; a walked prefix's row takes the whole store's value at
// each change under it, and that value when it is first walked (or when it
// has no row, should it have been let go).
constexpr std::string_view kSelectGenerationSql =
    "SELECT coalesce((SELECT generation FROM scoped_state_prefix WHERE prefix=?1),"
    "(SELECT generation FROM scoped_state_prefix WHERE prefix=''),0)";
constexpr std::string_view kSelectWalkedPrefixesSql = "SELECT prefix FROM scoped_state_prefix WHERE prefix<>''";
constexpr std::string_view kSetGenerationSql =
    "INSERT INTO scoped_state_prefix(prefix,generation) VALUES(?1,?2) ON CONFLICT(prefix) DO UPDATE SET "
    "generation=excluded.generation";
constexpr std::string_view kAddWalkedPrefixSql =
    "INSERT OR IGNORE INTO scoped_state_prefix(prefix,generation) "
    "VALUES(?1,coalesce((SELECT generation FROM scoped_state_prefix WHERE prefix=''),0))";
// The walked prefixes changed longest ago go first; the one just added is
// the newest of its generation.
constexpr std::string_view kLetGoWalkedPrefixesSql =
    "DELETE FROM scoped_state_prefix WHERE prefix<>'' AND prefix NOT IN (SELECT prefix FROM scoped_state_prefix "
    "WHERE prefix<>'' ORDER BY generation DESC,rowid DESC LIMIT ?1)";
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

// Steps of a save taken before the database is locked: the limits and the
// envelope. A deletion has no envelope to check.
std::expected<void, std::string> check_write(std::string_view key, const std::string* payload,
                                             std::uint64_t expected_revision) {
    if (!key_within_limits(key) || (payload != nullptr && payload->size() > kMaxScopedPayloadBytes)) {
        return refuse(kScopedStateLimitText);
    }
    if (payload == nullptr) return {};
    switch (check_envelope(*payload, expected_revision)) {
        case EnvelopeCheck::not_json:
            return refuse(kScopedStateInvalidText);
        case EnvelopeCheck::wrong_revision:
            return refuse(kScopedRevisionInvalidText);
        case EnvelopeCheck::valid:
            break;
    }
    return {};
}

// The generation of `prefix` (the whole store's for the empty one).
std::expected<std::int64_t, std::string> read_generation(sqlite3* connection, std::string_view prefix) {
    auto select = SqlStatement::prepare(connection, kSelectGenerationSql);
    if (!select) return std::unexpected(std::move(select.error()));
    if (auto bound = select->bind_text(1, prefix); !bound) return std::unexpected(std::move(bound.error()));
    auto row = select->step();
    if (!row) return std::unexpected(std::move(row.error()));
    return select->column_int64(0);
}

std::expected<void, std::string> set_generation(sqlite3* connection, std::string_view prefix,
                                                std::int64_t generation) {
    auto upsert = SqlStatement::prepare(connection, kSetGenerationSql);
    if (!upsert) return std::unexpected(std::move(upsert.error()));
    if (auto bound = upsert->bind_text(1, prefix); !bound) return bound;
    if (auto bound = upsert->bind_int64(2, generation); !bound) return bound;
    if (auto done = upsert->step(); !done) return std::unexpected(std::move(done.error()));
    return {};
}

// Inside the writing transaction, after rows of `changed` keys changed: the
// whole store's generation moves on and every walked prefix of one of those
// keys takes it, so a walk of that prefix, in this program or another one
// on the same database, sees its next page at another generation.
std::expected<void, std::string> advance_generations(sqlite3* connection, std::vector<std::string_view> changed) {
    const auto current = read_generation(connection, "");
    if (!current) return std::unexpected(current.error());
    const std::int64_t next = *current + 1;
    if (auto set = set_generation(connection, "", next); !set) return set;
    std::vector<std::string> walked;
    {
        auto select = SqlStatement::prepare(connection, kSelectWalkedPrefixesSql);
        if (!select) return std::unexpected(std::move(select.error()));
        while (true) {
            auto row = select->step();
            if (!row) return std::unexpected(std::move(row.error()));
            if (!*row) break;
            walked.push_back(select->column_text(0));
        }
    }
    // The keys that start with a prefix are one range from the prefix on.
    std::ranges::sort(changed);
    for (const auto& prefix : walked) {
        const auto first = std::ranges::lower_bound(changed, std::string_view(prefix));
        if (first == changed.end() || !first->starts_with(prefix)) continue;
        if (auto set = set_generation(connection, prefix, next); !set) return set;
    }
    return {};
}

std::expected<void, std::string> delete_row(sqlite3* connection, std::string_view key) {
    auto remove = SqlStatement::prepare(connection, kDeleteSql);
    if (!remove) return std::unexpected(std::move(remove.error()));
    if (auto bound = remove->bind_text(1, key); !bound) return bound;
    if (auto done = remove->step(); !done) return std::unexpected(std::move(done.error()));
    return {};
}

// One write inside the caller's transaction: the stored revision must still
// be `expected_revision`; a payload is stored at the next revision, no payload
// deletes the row. Answers whether a row changed.
std::expected<bool, std::string> apply_write(sqlite3* connection, std::string_view key, const std::string* payload,
                                             std::uint64_t expected_revision) {
    const auto stored = read_revision(connection, key);
    if (!stored) return std::unexpected(stored.error());
    if (expected_revision > kMaxStoredRevision) return refuse(kScopedRevisionRangeText);
    if (*stored < 0 || static_cast<std::uint64_t>(*stored) != expected_revision) {
        return refuse(kScopedStateChangedText);
    }
    if (payload == nullptr && *stored == 0) return false;
    if (payload != nullptr && expected_revision == kMaxStoredRevision) return refuse(kScopedRevisionRangeText);
    auto written = payload == nullptr
                       ? delete_row(connection, key)
                       : write_envelope(connection, key, static_cast<std::int64_t>(expected_revision + 1), *payload);
    if (!written) return std::unexpected(std::move(written.error()));
    return true;
}

// The revision checks, the writes and the generations they move share one
// transaction under the database lock, so of two saves expecting the same
// revision one wins, a batch is stored whole or not at all, and a page read
// sees its prefix's rows and generation from one commit.
std::expected<void, std::string> store_writes(LocalDatabase& database, const std::vector<ScopedWrite>& writes) {
    auto locked = database.lock();
    auto transaction = SqlTransaction::begin(locked.connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    std::vector<std::string_view> changed;
    for (const auto& write : writes) {
        const std::string* payload = write.payload ? &*write.payload : nullptr;
        auto applied = apply_write(locked.connection, write.key, payload, write.expected_revision);
        if (!applied) return std::unexpected(std::move(applied.error()));
        if (*applied) changed.push_back(write.key);
    }
    if (!changed.empty()) {
        if (auto advanced = advance_generations(locked.connection, std::move(changed)); !advanced) return advanced;
    }
    return transaction->commit();
}

// A save's answer: null, or for a caller that asks for it how long its own
// work took on this side (checks, the wait for the database and the
// transaction), so the caller can tell it apart from the way there and back.
Json saved_reply(std::chrono::steady_clock::time_point started, std::optional<bool> timed) {
    if (!timed.value_or(false)) return nullptr;
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - started;
    return Json{{std::string(kNativeTimeMember), spent.count()}};
}

// The batch as a whole: within its limits and naming every key once.
std::expected<void, std::string> check_batch(const std::vector<ScopedWrite>& writes) {
    if (writes.size() > kMaxScopedWrites) return refuse(kScopedStateLimitText);
    std::size_t bytes = 0;
    std::set<std::string_view> keys;
    for (const auto& write : writes) {
        bytes += write.key.size() + (write.payload ? write.payload->size() : 0);
        if (bytes > kMaxScopedBatchBytes) return refuse(kScopedStateLimitText);
        if (!keys.insert(write.key).second) return refuse(kScopedKeyRepeatedText);
    }
    for (const auto& write : writes) {
        const std::string* payload = write.payload ? &*write.payload : nullptr;
        if (auto checked = check_write(write.key, payload, write.expected_revision); !checked) return checked;
    }
    return {};
}

// The first key after every key that starts with `prefix`, or nothing when
// no text follows them all (a prefix of 0xFF bytes only).
std::optional<std::string> prefix_end(std::string prefix) {
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
    if (prefix.empty()) return std::nullopt;
    prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

// The first key a page reads: the prefix itself, or the first key after
// `after` (`after` followed by a NUL byte, the smallest text above it).
std::string page_start(const std::string& prefix, const std::optional<std::string>& after) {
    if (!after) return prefix;
    std::string next = *after + '\0';
    return next > prefix ? next : prefix;
}

// A prefix read in pages gets a row of its own, so that the saves under it
// move its generation from then on. The prefixes walked are few; a store
// asked for many more lets the ones changed longest ago go, and a walk whose
// prefix went sees the whole store's generation instead: another one, unless
// nothing at all was saved meanwhile.
std::expected<void, std::string> add_walked_prefix(sqlite3* connection, std::string_view prefix) {
    auto insert = SqlStatement::prepare(connection, kAddWalkedPrefixSql);
    if (!insert) return std::unexpected(std::move(insert.error()));
    if (auto bound = insert->bind_text(1, prefix); !bound) return bound;
    if (auto done = insert->step(); !done) return std::unexpected(std::move(done.error()));
    if (sqlite3_changes(connection) == 0) return {};
    auto let_go = SqlStatement::prepare(connection, kLetGoWalkedPrefixesSql);
    if (!let_go) return std::unexpected(std::move(let_go.error()));
    if (auto bound = let_go->bind_int64(1, static_cast<std::int64_t>(kMaxWalkedPrefixes)); !bound) return bound;
    if (auto done = let_go->step(); !done) return std::unexpected(std::move(done.error()));
    return {};
}

// Keys compare byte by byte (SQLite's binary collation), so the rows of a
// prefix are one range of the key's index, walked from `after` on. A page
// stops before the row that would take it past kScopedPageBytes; a row
// larger than that comes alone. `next` is the last key of a page that was
// stopped, so a walk sees every key once and in order even when rows come
// and go between its pages; `changes` is the prefix's generation, read in
// the page's own transaction, so a walk whose pages all carry the same one
// saw one state of its prefix.
CommandResult read_page(sqlite3* connection, const std::string& prefix, const std::optional<std::string>& after) {
    auto transaction = SqlTransaction::begin(connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (auto added = add_walked_prefix(connection, prefix); !added) return std::unexpected(std::move(added.error()));
    const auto generation = read_generation(connection, prefix);
    if (!generation) return std::unexpected(generation.error());
    const auto end = prefix_end(prefix);
    auto select = SqlStatement::prepare(connection, end ? kSelectRangeSql : kSelectTailSql);
    if (!select) return std::unexpected(std::move(select.error()));
    if (auto bound = select->bind_text(1, page_start(prefix, after)); !bound) {
        return std::unexpected(std::move(bound.error()));
    }
    if (end) {
        if (auto bound = select->bind_text(2, *end); !bound) return std::unexpected(std::move(bound.error()));
    }
    Json rows = Json::array();
    Json next = nullptr;
    std::size_t bytes = 0;
    while (true) {
        auto row = select->step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) break;
        auto key = select->column_text(0);
        auto payload = select->column_text(1);
        const std::size_t size = key.size() + payload.size();
        if (!rows.empty() && bytes + size > kScopedPageBytes) {
            next = rows.back().at("key");
            break;
        }
        bytes += size;
        rows.push_back(Json{{"key", std::move(key)}, {"payload", std::move(payload)}});
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return Json{{"rows", std::move(rows)}, {"next", std::move(next)}, {"changes", *generation}};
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
                                std::uint64_t expected_revision, std::optional<bool> timed,
                                std::shared_ptr<LocalDatabase> database) {
    return context.blocking([&]() -> CommandResult {
        const auto started = std::chrono::steady_clock::now();
        // The envelope is checked before the database is locked, so an
        // invalid save never waits for it.
        if (auto checked = check_write(key, &payload, expected_revision); !checked) {
            return std::unexpected(std::move(checked.error()));
        }
        std::vector<ScopedWrite> writes;
        writes.push_back({.key = std::move(key), .payload = std::move(payload), .expected_revision = expected_revision});
        if (auto stored = store_writes(*database, writes); !stored) return std::unexpected(std::move(stored.error()));
        auto reply = saved_reply(started, timed);
        crash_point(CrashStep::saved, writes[0].key, *writes[0].payload);
        return reply;
    });
}

CommandResult save_scoped_states(TaskContext& context, std::vector<ScopedWrite> writes, std::optional<bool> timed,
                                 std::shared_ptr<LocalDatabase> database) {
    return context.blocking([&]() -> CommandResult {
        const auto started = std::chrono::steady_clock::now();
        if (auto checked = check_batch(writes); !checked) return std::unexpected(std::move(checked.error()));
        if (auto stored = store_writes(*database, writes); !stored) return std::unexpected(std::move(stored.error()));
        auto reply = saved_reply(started, timed);
        for (const auto& write : writes) crash_point(CrashStep::saved, write.key, write.payload.value_or(""));
        return reply;
    });
}

CommandResult load_scoped_states(TaskContext& context, std::string prefix, std::optional<std::string> after,
                                 std::shared_ptr<LocalDatabase> database) {
    return context.blocking([&]() -> CommandResult {
        if (!key_within_limits(prefix) || (after && !key_within_limits(*after))) return refuse(kScopeKeyInvalidText);
        auto locked = database->lock();
        return read_page(locked.connection, prefix, after);
    });
}

}  // namespace orvix

std::expected<std::vector<orvix::ScopedWrite>, std::string> framework::ArgValue<std::vector<orvix::ScopedWrite>>::read(
    const framework::Json& value) {
    const auto refuse = [] {
        return std::unexpected(std::string(
            "expected an array of {key: string, payload: string or null, expectedRevision: unsigned integer}"));
    };
    if (!value.is_array()) return refuse();
    std::vector<orvix::ScopedWrite> writes;
    writes.reserve(value.size());
    for (const auto& item : value) {
        if (!item.is_object() || !item.contains("key") || !item.contains("payload") || !item.contains("expectedRevision")) {
            return refuse();
        }
        auto key = ArgValue<std::string>::read(item["key"]);
        auto payload = ArgValue<std::optional<std::string>>::read(item["payload"]);
        auto expected = ArgValue<std::uint64_t>::read(item["expectedRevision"]);
        if (!key || !payload || !expected) return refuse();
        writes.push_back({.key = std::move(*key), .payload = std::move(*payload), .expected_revision = *expected});
    }
    return writes;
}
