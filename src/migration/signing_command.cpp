#include "migration/signing_command.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "handover/handover_database.hpp"
#include "handover/handover_helpers.hpp"
#include "handover/installation_key.hpp"
#include "handover/migration_envelope.hpp"
#include "lib/refusal.hpp"
#include "lib/uuid_text.hpp"
#include "migration/handover_key.hpp"
#include "migration/migration_archive.hpp"
#include "migration/migration_commands.hpp"

namespace orvix {
namespace {

constexpr std::string_view kEmptyPayload = "{}";
constexpr std::string_view kCreateAction = "create";
constexpr std::string_view kUploadAction = "upload";
constexpr std::string_view kImportAction = "import";
constexpr std::string_view kCancelAction = "cancel";

// What each action word may do and what it needs.
struct SigningAction {
    std::string_view word;
    bool after_final;  // may still be signed once the hand-over has a final confirmation
    bool frozen_copy;  // needs the offline register and the archive exactly as they were frozen
    bool needs_job;    // names the remote job
    bool kept;         // kept in `requests`, so that a retry sends the identical request
};

constexpr std::array kSigningActions = {
    SigningAction{kCreateAction, false, true, false, true},
    SigningAction{kUploadAction, false, true, true, true},
    SigningAction{"preflight", false, true, true, false},
    SigningAction{kImportAction, false, true, true, true},
    SigningAction{"status", true, false, true, false},
    SigningAction{kCancelAction, false, false, true, true},
};

const SigningAction* find_action(std::string_view word) {
    const auto found = std::ranges::find(kSigningActions, word, &SigningAction::word);
    return found == kSigningActions.end() ? nullptr : &*found;
}

// The checks of the stored hand-over that come before its archive is read.
std::expected<void, std::string> check_stored_state(sqlite3* connection, const StoredMigration& migration,
                                                    const InstallationKey& key, const SigningAction& action) {
    const NativeMigration& state = migration.public_state;
    if (state.installation_id != key.key_id()) return refuse(kOriginalKeyRequiredText);
    if (!action.after_final && is_final_phase(state.phase)) return refuse(kMigrationAlreadyFinalText);
    if (action.frozen_copy) {
        if (auto same = verify_original_register(connection, migration); !same) return same;
    }
    if (action.word == kCancelAction && !state.can_cancel) return refuse(kCancelNotAllowedText);
    return {};
}

// The frozen archive for the actions that carry or describe it; empty for the others.
std::expected<std::string, std::string> frozen_archive(sqlite3* connection, const StoredMigration& migration,
                                                       const SigningAction& action) {
    if (!action.frozen_copy) return std::string();
    return read_migration_archive(connection, migration);
}

// What "create" asks the service to expect; members in ascending byte order of their names.
std::expected<std::string, std::string> creation_payload(const NativeMigration& state) {
    const framework::Json payload = {
        {"chunkCount", state.chunk_count},         {"manifest", migration_manifest_value(state.manifest)},
        {"snapshotHash", state.snapshot_hash},     {"sourceRevision", state.source_revision},
        {"totalBytes", state.total_bytes},
    };
    try {
        return payload.dump();
    } catch (const framework::Json::exception&) {  // a text that is not UTF-8
        return refuse(kPayloadUnwritableText);
    }
}

std::expected<std::string, std::string> request_payload(const SigningAction& action, const NativeMigration& state,
                                                        std::string_view archive,
                                                        std::optional<std::uint64_t> chunk_index) {
    if (action.word == kCreateAction) return creation_payload(state);
    if (action.word != kUploadAction) return std::string(kEmptyPayload);
    if (!chunk_index) return refuse(kChunkIndexMissingText);
    const auto chunk = read_migration_chunk(archive, *chunk_index);
    if (!chunk) return std::unexpected(chunk.error());
    return migration_chunk_json(*chunk);
}

std::string request_key(std::string_view action, std::string_view payload) {
    std::string key(action);
    key.append(":");
    key.append(sha256_base64url(payload));
    return key;
}

// Whether a kept request was issued less than the reuse window away from
// `now`, in either direction.
bool issued_recently(std::int64_t issued_at, std::uint64_t now) {
    // A clock reading in whole seconds fits a signed 64-bit number many times over.
    const auto current = static_cast<std::int64_t>(now);
    // The difference of two signed 64-bit numbers always fits an unsigned one.
    const std::uint64_t distance = issued_at > current
                                       ? static_cast<std::uint64_t>(issued_at) - static_cast<std::uint64_t>(current)
                                       : static_cast<std::uint64_t>(current) - static_cast<std::uint64_t>(issued_at);
    return distance < kRequestReuseSeconds;
}

std::expected<MigrationEnvelope, std::string> sign_request(const InstallationKey& key, const MigrationRequest& request) {
    try {
        return sign_migration_request(key, request);
    } catch (const framework::Json::exception&) {  // a text that is not UTF-8
        return refuse(kSigningTextInvalidText);
    }
}

// What a kept request changes in the record besides `requests`.
void note_signed(StoredMigration& migration, std::string_view action) {
    if (action == kCreateAction) migration.create_attempted = true;
    if (action == kImportAction) {
        migration.import_attempted = true;
        migration.public_state.phase = kPhaseImporting;
        migration.public_state.can_import = false;
        migration.public_state.can_cancel = false;
    }
}

// Everything after the record is loaded, under both locks. Only the last
// step writes, and only the kept actions.
std::expected<MigrationEnvelope, std::string> sign_loaded(sqlite3* connection, StoredMigration& migration,
                                                          const InstallationKey& key, const SigningAction& action,
                                                          std::optional<std::uint64_t> chunk_index,
                                                          const UnixClock& clock) {
    if (auto fits = check_stored_state(connection, migration, key, action); !fits) return std::unexpected(fits.error());
    const auto archive = frozen_archive(connection, migration, action);
    if (!archive) return std::unexpected(archive.error());
    const NativeMigration& state = migration.public_state;
    if (action.needs_job && !state.job_id) return refuse(kRemoteJobUnknownText);
    const auto payload = request_payload(action, state, *archive, chunk_index);
    if (!payload) return std::unexpected(payload.error());
    if (chunk_index && action.word != kUploadAction) return refuse(kChunkIndexForUploadOnlyText);
    const std::string key_of_request = request_key(action.word, *payload);
    const auto now = clock();
    if (!now) return std::unexpected(now.error());

    if (action.kept) {
        const auto kept = migration.requests.find(key_of_request);
        if (kept != migration.requests.end() && issued_recently(kept->second.issued_at, *now)) return kept->second;
    }
    if (action.word == kImportAction && !state.can_import) return refuse(kImportNotAllowedText);
    auto request_id = random_uuid_v4_text();
    if (!request_id) return refuse(kPayloadUnwritableText);
    const MigrationRequest request{
        .request_id = std::move(*request_id),
        .issued_at = static_cast<std::int64_t>(*now),
        .action = std::string(action.word),
        .job_id = action.needs_job ? *state.job_id : std::string(),
        .target = state.target,
        .payload = *payload,
    };
    auto envelope = sign_request(key, request);
    if (!envelope || !action.kept) return envelope;

    note_signed(migration, action.word);
    migration.requests.insert_or_assign(key_of_request, *envelope);
    if (auto saved = save_stored_migration(connection, migration); !saved) return std::unexpected(saved.error());
    return envelope;
}

}  // namespace

std::expected<MigrationEnvelope, std::string> sign_migration_blocking(OfflineStore& store, std::string_view action,
                                                                      std::optional<std::uint64_t> chunk_index,
                                                                      const UnixClock& clock) {
    std::lock_guard handover(store.handover_lock);
    const SigningAction* known = find_action(action);
    if (!known) return refuse(kMigrationActionInvalidText);
    const auto key = load_handover_key(store);
    if (!key) return std::unexpected(key.error());

    auto locked = store.database->lock();
    auto loaded = load_stored_migration(locked.connection);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (!*loaded) return refuse(kPrepareMigrationFirstText);
    return sign_loaded(locked.connection, **loaded, *key, *known, chunk_index, clock);
}

CommandResult sign_zelto_migration(TaskContext& context, std::string action, std::optional<std::uint64_t> chunk_index,
                                   std::shared_ptr<OfflineStore> authority) {
    return context.blocking([&]() -> CommandResult {
        const auto envelope = sign_migration_blocking(*authority, action, chunk_index, unix_time_seconds);
        if (!envelope) return std::unexpected(envelope.error());
        return migration_envelope_value(*envelope);
    });
}

}  // namespace orvix
