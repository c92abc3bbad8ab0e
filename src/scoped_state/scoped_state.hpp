#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/command.hpp"
#include "lib/local_database.hpp"

namespace orvix {

// Revisioned JSON documents of the page, one row of `scoped_state` per key.
// A save names the revision it replaces; a stale save is refused. A refusal
// of the database itself carries its kind (see `database_failure_kind`)
// beside its text; the store's own refusals carry none.

inline constexpr std::size_t kMaxScopeKeyBytes = 2000;
inline constexpr std::size_t kMaxScopedPayloadBytes = 20'000'000;
// Revisions are stored as SQLite's signed 64-bit integers.
inline constexpr std::uint64_t kMaxStoredRevision = std::numeric_limits<std::int64_t>::max();

// A batch of saves is bounded as a whole too: by its number of writes and by
// the bytes of its keys and payloads together.
inline constexpr std::size_t kMaxScopedWrites = 100'000;
inline constexpr std::size_t kMaxScopedBatchBytes = 2 * kMaxScopedPayloadBytes;
// A page of a prefix read carries rows up to this many bytes of keys and
// payloads, so a large store never makes one huge reply; a row larger than
// that comes alone in its page.
inline constexpr std::size_t kScopedPageBytes = 4'000'000;

inline constexpr std::string_view kScopedStateLimitText = "Estado local fuera del límite permitido";
inline constexpr std::string_view kScopeKeyInvalidText = "Ámbito local no válido";
inline constexpr std::string_view kScopedStateInvalidText = "Estado local no válido";
inline constexpr std::string_view kScopedRevisionInvalidText = "Revisión local no válida";
inline constexpr std::string_view kScopedRevisionRangeText = "Revisión fuera de rango";
inline constexpr std::string_view kScopedStateChangedText =
    "El estado cambió en otra ventana. Recupera la operación guardada.";
inline constexpr std::string_view kScopedKeyRepeatedText = "El mismo estado local se escribió dos veces a la vez";

// One write of a batch: a new envelope for `key`, or its deletion when
// `payload` is empty, replacing the stored revision `expected_revision`.
struct ScopedWrite {
    std::string key;
    std::optional<std::string> payload;
    std::uint64_t expected_revision = 0;
};

// Answers the stored envelope text of `key`, or null when it has no row.
CommandResult load_scoped_state(TaskContext& context, std::string key, std::shared_ptr<LocalDatabase> database);

// The member of a timed save's answer that carries the milliseconds of its
// own work on the native side (checks, the wait for the database, the
// transaction), on a monotonic clock.
inline constexpr std::string_view kNativeTimeMember = "nativeMs";

// Stores `payload` (the envelope's JSON text, kept byte for byte) at revision
// `expected_revision` + 1 when the stored revision is still
// `expected_revision`; answers null, or {nativeMs} when `timed` asks for it
// (the benchmark's tap breakdown).
CommandResult save_scoped_state(TaskContext& context, std::string key, std::string payload,
                                std::uint64_t expected_revision, std::optional<bool> timed,
                                std::shared_ptr<LocalDatabase> database);


// Applies every write, each checked as `save_scoped_state` checks its one
// (a deletion as a save without an envelope), in one transaction: all of them
// or none; answers as `save_scoped_state` does.
CommandResult save_scoped_states(TaskContext& context, std::vector<ScopedWrite> writes, std::optional<bool> timed,
                                 std::shared_ptr<LocalDatabase> database);

// A page of a walk looks back at most this many stamps for changes under its
// prefix, and deletions are remembered as long: a walk outlives any one batch
// saved between two of its pages.
inline constexpr std::int64_t kWalkLookBackStamps = kMaxScopedWrites;
// The prefixes whose generation this program remembers, the most recently read.
inline constexpr std::size_t kRememberedPrefixes = 1000;

// What this program's pages last answered for each prefix: the generation and
// the stamp up to which the prefix was seen unchanged since. Used only under
// the database's lock, in the page's own read transaction.
class WalkedPrefixes {
public:
    struct Sight {
        std::int64_t generation = 0;
        std::int64_t seen_through = 0;
        std::uint64_t read = 0;
    };
    // The prefix's last sight, or null when it was not read lately.
    Sight* find(const std::string& prefix);
    // Remembers a new sight, letting the least recently read prefix go past the bound.
    void remember(const std::string& prefix, std::int64_t generation, std::int64_t seen_through);

private:
    std::unordered_map<std::string, Sight> sights_;
    std::uint64_t reads_ = 0;
};

// Answers one page of the keys that start with the bytes of `prefix` and
// come after `after` (from the first when absent), ordered by key:
// {rows: [{key, payload}], next, changes}. `next` is the `after` of the
// following page, null once the last row was answered. `changes` is the
// prefix's generation, read with the rows and another one after every
// committed save or deletion under the prefix, by this program or another
// one on the same database: pages that answer the same generation were read
// from one state of the prefix, whatever was saved under other keys
// meanwhile. A page reads what it answers and the changes made since this
// program last read the prefix, never the whole prefix. A page only reads: it
// answers while another program saves, and on a full disk or a file that
// cannot be written.
CommandResult load_scoped_states(TaskContext& context, std::string prefix, std::optional<std::string> after,
                                 std::shared_ptr<LocalDatabase> database, std::shared_ptr<WalkedPrefixes> walked);

}  // namespace orvix

// The `writes` argument: [{key, payload (text or null), expectedRevision}].
template <>
struct framework::ArgValue<std::vector<orvix::ScopedWrite>> {
    static std::expected<std::vector<orvix::ScopedWrite>, std::string> read(const framework::Json& value);
};
