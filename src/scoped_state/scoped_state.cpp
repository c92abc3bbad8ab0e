#include "scoped_state/scoped_state.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <set>
#include <utility>

#include "framework/core/message_json.hpp"
#include "lib/crash_point.hpp"
#include "lib/refusal.hpp"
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
constexpr std::string_view kSelectStampsRangeSql =
    "SELECT scope_key,rowid FROM scoped_state WHERE scope_key>=?1 AND scope_key<?2 ORDER BY scope_key";
constexpr std::string_view kSelectStampsTailSql =
    "SELECT scope_key,rowid FROM scoped_state WHERE scope_key>=?1 ORDER BY scope_key";
// Rows written and keys deleted after a stamp, under a prefix: both searched by stamp, never by
// key, so they read what changed since, however many rows the prefix holds.
constexpr std::string_view kSelectWrittenRangeSql =
    "SELECT 1 FROM scoped_state NOT INDEXED WHERE rowid>?1 AND scope_key>=?2 AND scope_key<?3 LIMIT 1";
constexpr std::string_view kSelectWrittenTailSql =
    "SELECT 1 FROM scoped_state NOT INDEXED WHERE rowid>?1 AND scope_key>=?2 LIMIT 1";
constexpr std::string_view kSelectGoneRangeSql =
    "SELECT 1 FROM scoped_state_gone WHERE stamp>?1 AND scope_key>=?2 AND scope_key<?3 LIMIT 1";
constexpr std::string_view kSelectGoneTailSql =
    "SELECT 1 FROM scoped_state_gone WHERE stamp>?1 AND scope_key>=?2 LIMIT 1";
constexpr std::string_view kDeleteSql = "DELETE FROM scoped_state WHERE scope_key=?1";
constexpr std::string_view kRememberGoneSql = "INSERT INTO scoped_state_gone(stamp,scope_key) VALUES(?1,?2)";
constexpr std::string_view kForgetGoneSql = "DELETE FROM scoped_state_gone WHERE stamp<=?1";
// A row's id is its stamp: every write of a row gives it a new one, never held by any row before,
// and every deletion takes one too, kept with the deleted key in `scoped_state_gone` for a while.
// The last one handed out is kept under the empty prefix of `scoped_state_prefix`, so the id of a
// row deleted meanwhile is not handed out again; the table's other rows, the generations of walked
// prefixes an earlier build kept, are let go at the next write.
constexpr std::string_view kSelectLastStampSql =
    "SELECT (SELECT generation FROM scoped_state_prefix WHERE prefix=''),(SELECT max(rowid) FROM scoped_state),"
    "(SELECT max(stamp) FROM scoped_state_gone)";
constexpr std::string_view kKeepLastStampSql =
    "INSERT INTO scoped_state_prefix(prefix,generation) VALUES('',?1) ON CONFLICT(prefix) DO UPDATE SET "
    "generation=excluded.generation";
constexpr std::string_view kLetGoWalkedPrefixesSql = "DELETE FROM scoped_state_prefix WHERE prefix<>''";
constexpr std::string_view kSelectStampTakenSql = "SELECT 1 FROM scoped_state WHERE rowid=?1";
constexpr std::string_view kUpsertSql =
    "INSERT INTO scoped_state(rowid,scope_key,revision,payload) VALUES(?4,?1,?2,?3) ON CONFLICT(scope_key) DO "
    "UPDATE SET rowid=excluded.rowid,revision=excluded.revision,payload=excluded.payload";

constexpr std::int64_t kLargestStamp = std::numeric_limits<std::int64_t>::max();
// Stamps drawn at random once the counted ones ran out: a draw meets a row's id only by the
// slimmest chance, so a few draws always find a free one.
constexpr int kMaxStampDraws = 16;
// The page takes a generation as a number of JavaScript: exact up to 53 bits. A stamp below
// the top bit serves as one; past it (only planted row ids count that far) a digest of the
// prefix does, with the top bit set, so the two never meet.
constexpr int kGenerationBits = 53;
constexpr std::int64_t kDigestGenerationBit = std::int64_t{1} << (kGenerationBits - 1);

bool key_within_limits(std::string_view key) { return !key.empty() && key.size() <= kMaxScopeKeyBytes; }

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

// The last stamp handed out: the largest of the row ids, the deletions' stamps and the last one
// kept. A kept value that cannot be counted on from (a text, a fraction, a negative number, the
// largest integer) is passed over, never added to.
std::expected<std::int64_t, std::string> read_last_stamp(sqlite3* connection) {
    auto select = SqlStatement::prepare(connection, kSelectLastStampSql);
    if (!select) return std::unexpected(std::move(select.error()));
    auto row = select->step();
    if (!row) return std::unexpected(std::move(row.error()));
    std::int64_t last = std::max(select->column_int64(1), select->column_int64(2));
    if (select->column_is(0, SQLITE_INTEGER)) {
        const std::int64_t kept = select->column_int64(0);
        if (kept >= 0 && kept < kLargestStamp) last = std::max(last, kept);
    }
    return std::max<std::int64_t>(last, 0);
}

// The stamps of one writing transaction: each above the last one handed out, so none was ever a
// row's or a deletion's before. Should the count run out at the largest integer, where only a
// planted row id puts it, free ids are drawn at random.
class StampSource {
public:
    static std::expected<StampSource, std::string> read(sqlite3* connection) {
        auto last = read_last_stamp(connection);
        if (!last) return std::unexpected(std::move(last.error()));
        return StampSource(*last);
    }

    std::expected<std::int64_t, std::string> next(sqlite3* connection) {
        if (last_ < kLargestStamp) return ++last_;
        for (int draw = 0; draw < kMaxStampDraws; ++draw) {
            std::int64_t stamp = 0;
            sqlite3_randomness(sizeof stamp, &stamp);
            stamp &= kLargestStamp;
            if (stamp == 0) continue;
            auto taken = SqlStatement::prepare(connection, kSelectStampTakenSql);
            if (!taken) return std::unexpected(std::move(taken.error()));
            if (auto bound = taken->bind_int64(1, stamp); !bound) return std::unexpected(std::move(bound.error()));
            auto row = taken->step();
            if (!row) return std::unexpected(std::move(row.error()));
            if (!*row) return stamp;
        }
        return refuse(kScopedRevisionRangeText);
    }

    // After rows changed: the last stamp is kept for the next transaction, deletions older than
    // any page looks back go, and the generations an earlier build kept per walked prefix go.
    std::expected<void, std::string> keep(sqlite3* connection) const {
        auto upsert = SqlStatement::prepare(connection, kKeepLastStampSql);
        if (!upsert) return std::unexpected(std::move(upsert.error()));
        if (auto bound = upsert->bind_int64(1, last_); !bound) return bound;
        if (auto done = upsert->step(); !done) return std::unexpected(std::move(done.error()));
        auto forget = SqlStatement::prepare(connection, kForgetGoneSql);
        if (!forget) return std::unexpected(std::move(forget.error()));
        if (auto bound = forget->bind_int64(1, last_ - std::min(last_, kWalkLookBackStamps)); !bound) return bound;
        if (auto done = forget->step(); !done) return std::unexpected(std::move(done.error()));
        return execute_statement(connection, kLetGoWalkedPrefixesSql);
    }

private:
    explicit StampSource(std::int64_t last) : last_(last) {}
    std::int64_t last_;
};

std::expected<void, std::string> write_envelope(sqlite3* connection, std::string_view key, std::int64_t revision,
                                                std::string_view payload, StampSource& stamps) {
    const auto stamp = stamps.next(connection);
    if (!stamp) return std::unexpected(stamp.error());
    auto upsert = SqlStatement::prepare(connection, kUpsertSql);
    if (!upsert) return std::unexpected(std::move(upsert.error()));
    if (auto bound = upsert->bind_text(1, key); !bound) return bound;
    if (auto bound = upsert->bind_int64(2, revision); !bound) return bound;
    if (auto bound = upsert->bind_text(3, payload); !bound) return bound;
    if (auto bound = upsert->bind_int64(4, *stamp); !bound) return bound;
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

// A deletion takes a stamp as a write does and leaves it with the key, so a page learns of it
// by its stamp.
std::expected<void, std::string> delete_row(sqlite3* connection, std::string_view key, StampSource& stamps) {
    const auto stamp = stamps.next(connection);
    if (!stamp) return std::unexpected(stamp.error());
    auto remove = SqlStatement::prepare(connection, kDeleteSql);
    if (!remove) return std::unexpected(std::move(remove.error()));
    if (auto bound = remove->bind_text(1, key); !bound) return bound;
    if (auto done = remove->step(); !done) return std::unexpected(std::move(done.error()));
    auto remember = SqlStatement::prepare(connection, kRememberGoneSql);
    if (!remember) return std::unexpected(std::move(remember.error()));
    if (auto bound = remember->bind_int64(1, *stamp); !bound) return bound;
    if (auto bound = remember->bind_text(2, key); !bound) return bound;
    if (auto done = remember->step(); !done) return std::unexpected(std::move(done.error()));
    return {};
}

// One write inside the caller's transaction: the stored revision must still
// be `expected_revision`; a payload is stored at the next revision, no payload
// deletes the row. Answers whether a row changed.
std::expected<bool, std::string> apply_write(sqlite3* connection, std::string_view key, const std::string* payload,
                                             std::uint64_t expected_revision, StampSource& stamps) {
    const auto stored = read_revision(connection, key);
    if (!stored) return std::unexpected(stored.error());
    if (expected_revision > kMaxStoredRevision) return refuse(kScopedRevisionRangeText);
    if (*stored < 0 || static_cast<std::uint64_t>(*stored) != expected_revision) {
        return refuse(kScopedStateChangedText);
    }
    if (payload == nullptr && *stored == 0) return false;
    if (payload != nullptr && expected_revision == kMaxStoredRevision) return refuse(kScopedRevisionRangeText);
    auto written = payload == nullptr
                       ? delete_row(connection, key, stamps)
                       : write_envelope(connection, key, static_cast<std::int64_t>(expected_revision + 1), *payload,
                                        stamps);
    if (!written) return std::unexpected(std::move(written.error()));
    return true;
}

// Every write of a batch, inside the caller's transaction.
std::expected<void, std::string> apply_writes(sqlite3* connection, const std::vector<ScopedWrite>& writes) {
    auto stamps = StampSource::read(connection);
    if (!stamps) return std::unexpected(std::move(stamps.error()));
    bool changed = false;
    for (const auto& write : writes) {
        const std::string* payload = write.payload ? &*write.payload : nullptr;
        auto applied = apply_write(connection, write.key, payload, write.expected_revision, *stamps);
        if (!applied) return std::unexpected(std::move(applied.error()));
        changed = changed || *applied;
    }
    if (changed) return stamps->keep(connection);
    return {};
}

// The revision checks and the writes share one transaction under the database
// lock, so of two saves expecting the same revision one wins, and a batch is
// stored whole or not at all. A failure of the database itself gives the call
// its kind, read before the transaction is rolled back.
std::expected<void, std::string> store_writes(TaskContext& context, LocalDatabase& database,
                                              const std::vector<ScopedWrite>& writes) {
    auto locked = database.lock();
    auto transaction = SqlTransaction::begin(locked.connection);
    std::expected<void, std::string> stored =
        transaction ? apply_writes(locked.connection, writes) : std::unexpected(std::move(transaction.error()));
    if (stored) stored = transaction->commit();
    if (!stored) context.refusal_kind = database_failure_kind(locked.connection, stored.error());
    return stored;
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

// The finaliser of splitmix64: every bit of the result depends on every bit
// of `value`.
std::uint64_t mix(std::uint64_t value) {
    value ^= value >> 30;
    value *= 0xbf58476d1ce4e5b9;
    value ^= value >> 27;
    value *= 0x94d049bb133111eb;
    return value ^ (value >> 31);
}

// A digest of the prefix's keys and their stamps, for when stamps no longer
// fit a generation: every committed change under the prefix leaves another
// set of keys and stamps, and nothing else does, so pages that answer one
// were read from one state of the prefix (but for a chance of one in 2^52).
// It reads the whole prefix.
std::expected<std::int64_t, std::string> read_digest_generation(sqlite3* connection, const std::string& prefix,
                                                                const std::optional<std::string>& end) {
    auto select = SqlStatement::prepare(connection, end ? kSelectStampsRangeSql : kSelectStampsTailSql);
    if (!select) return std::unexpected(std::move(select.error()));
    if (auto bound = select->bind_text(1, prefix); !bound) return std::unexpected(std::move(bound.error()));
    if (end) {
        if (auto bound = select->bind_text(2, *end); !bound) return std::unexpected(std::move(bound.error()));
    }
    // Only the pages of one walk, answered by this program, are compared: the
    // standard library's hash of a text serves.
    std::uint64_t digest = 0;
    while (true) {
        auto row = select->step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (!*row) break;
        const std::uint64_t key = std::hash<std::string_view>{}(select->column_view(0));
        digest = mix(digest ^ mix(key ^ mix(static_cast<std::uint64_t>(select->column_int64(1)))));
    }
    return static_cast<std::int64_t>(digest >> (64 - kGenerationBits + 1)) | kDigestGenerationBit;
}

// Whether a row under the prefix was written, or a key under it deleted, after `stamp`.
std::expected<bool, std::string> changed_since(sqlite3* connection, const std::string& prefix,
                                               const std::optional<std::string>& end, std::int64_t stamp) {
    for (const auto sql : {end ? kSelectWrittenRangeSql : kSelectWrittenTailSql,
                           end ? kSelectGoneRangeSql : kSelectGoneTailSql}) {
        auto select = SqlStatement::prepare(connection, sql);
        if (!select) return std::unexpected(std::move(select.error()));
        if (auto bound = select->bind_int64(1, stamp); !bound) return std::unexpected(std::move(bound.error()));
        if (auto bound = select->bind_text(2, prefix); !bound) return std::unexpected(std::move(bound.error()));
        if (end) {
            if (auto bound = select->bind_text(3, *end); !bound) return std::unexpected(std::move(bound.error()));
        }
        auto row = select->step();
        if (!row) return std::unexpected(std::move(row.error()));
        if (*row) return true;
    }
    return false;
}

// The prefix's generation, read in the page's own transaction. Every
// committed change under the prefix (a row written, a row deleted, by this
// program or another one on the same file) takes a stamp above every one
// before, so the prefix keeps the generation this program last answered for
// it while nothing under it took a stamp since it was last seen; otherwise
// the last stamp is its new generation. Only what changed since the last
// sight is read, and a sight too old to look back on (or forgotten) gives a
// new generation too. Pages that answer one generation were read from one
// state of the prefix; generations are compared for equality only. Reading
// it writes nothing to the database.
std::expected<std::int64_t, std::string> read_generation(sqlite3* connection, WalkedPrefixes& walked,
                                                         const std::string& prefix,
                                                         const std::optional<std::string>& end) {
    const auto last = read_last_stamp(connection);
    if (!last) return std::unexpected(last.error());
    if (*last >= kDigestGenerationBit) return read_digest_generation(connection, prefix, end);
    if (auto* sight = walked.find(prefix);
        sight != nullptr && sight->seen_through <= *last && *last - sight->seen_through <= kWalkLookBackStamps) {
        const auto changed = changed_since(connection, prefix, end, sight->seen_through);
        if (!changed) return std::unexpected(changed.error());
        if (!*changed) {
            sight->seen_through = *last;
            return sight->generation;
        }
    }
    walked.remember(prefix, *last, *last);
    return *last;
}

// Keys compare byte by byte (SQLite's binary collation), so the rows of a
// prefix are one range of the key's index, walked from `after` on. A page
// stops before the row that would take it past kScopedPageBytes; a row
// larger than that comes alone. `next` is the last key of a page that was
// stopped, so a walk sees every key once and in order even when rows come
// and go between its pages; `changes` is the prefix's generation, read in
// the page's own transaction, so a walk whose pages all carry the same one
// saw one state of its prefix.
CommandResult read_rows(sqlite3* connection, WalkedPrefixes& walked, const std::string& prefix,
                        const std::optional<std::string>& after) {
    const auto end = prefix_end(prefix);
    const auto generation = read_generation(connection, walked, prefix, end);
    if (!generation) return std::unexpected(generation.error());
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
    return Json{{"rows", std::move(rows)}, {"next", std::move(next)}, {"changes", *generation}};
}

// A page read in its own transaction, which only reads: it takes no write
// lock, so it neither waits for another program's save nor needs room on the
// disk. A failure of the database itself gives the call its kind, read before
// the transaction ends.
CommandResult read_page(TaskContext& context, sqlite3* connection, WalkedPrefixes& walked, const std::string& prefix,
                        const std::optional<std::string>& after) {
    auto transaction = SqlTransaction::begin_read(connection);
    CommandResult page =
        transaction ? read_rows(connection, walked, prefix, after) : std::unexpected(std::move(transaction.error()));
    if (page) {
        if (auto committed = transaction->commit(); !committed) page = std::unexpected(std::move(committed.error()));
    }
    if (!page) context.refusal_kind = database_failure_kind(connection, page.error());
    return page;
}

}  // namespace

CommandResult load_scoped_state(TaskContext& context, std::string key, std::shared_ptr<LocalDatabase> database) {
    return context.blocking([&]() -> CommandResult {
        if (!key_within_limits(key)) return refuse(kScopeKeyInvalidText);
        auto locked = database->lock();
        auto payload = read_payload(locked.connection, key);
        if (!payload) context.refusal_kind = database_failure_kind(locked.connection, payload.error());
        return payload;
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
        if (auto stored = store_writes(context, *database, writes); !stored) {
            return std::unexpected(std::move(stored.error()));
        }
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
        if (auto stored = store_writes(context, *database, writes); !stored) {
            return std::unexpected(std::move(stored.error()));
        }
        auto reply = saved_reply(started, timed);
        for (const auto& write : writes) crash_point(CrashStep::saved, write.key, write.payload.value_or(""));
        return reply;
    });
}

WalkedPrefixes::Sight* WalkedPrefixes::find(const std::string& prefix) {
    const auto found = sights_.find(prefix);
    if (found == sights_.end()) return nullptr;
    found->second.read = ++reads_;
    return &found->second;
}

void WalkedPrefixes::remember(const std::string& prefix, std::int64_t generation, std::int64_t seen_through) {
    sights_[prefix] = Sight{.generation = generation, .seen_through = seen_through, .read = ++reads_};
    if (sights_.size() <= kRememberedPrefixes) return;
    sights_.erase(std::min_element(sights_.begin(), sights_.end(), [](const auto& left, const auto& right) {
        return left.second.read < right.second.read;
    }));
}

CommandResult load_scoped_states(TaskContext& context, std::string prefix, std::optional<std::string> after,
                                 std::shared_ptr<LocalDatabase> database, std::shared_ptr<WalkedPrefixes> walked) {
    return context.blocking([&]() -> CommandResult {
        if (!key_within_limits(prefix) || (after && !key_within_limits(*after))) return refuse(kScopeKeyInvalidText);
        auto locked = database->lock();
        return read_page(context, locked.connection, *walked, prefix, after);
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
