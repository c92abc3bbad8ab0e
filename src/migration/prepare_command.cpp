/*
 * Freezes the offline register into one stored hand-over: its archive and metadata go into the
 * database and a plain copy goes into the user's Downloads folder. The command checks the
 * destination, takes the hand-over lock, loads the installation key, takes the database lock and
 * then does the rest in one transaction. Inside it, a stored hand-over that is not cancelled is
 * either answered again or refuses the call. Otherwise the snapshot is read, archived, backed up
 * and stored, in that order, so a failing step stops the later ones.
 */
#include <algorithm>
#include <filesystem>
#include <mutex>

#include "free_store/local_storage.hpp"
#include "handover/handover_database.hpp"
#include "handover/handover_helpers.hpp"
#include "lib/ascii.hpp"
#include "lib/refusal.hpp"
#include "lib/sql_statement.hpp"
#include "lib/uuid_text.hpp"
#include "migration/handover_key.hpp"
#include "migration/migration_archive.hpp"
#include "migration/migration_commands.hpp"
#include "platform/user_files.hpp"

namespace orvix {
namespace {

constexpr std::string_view kNoDownloadsText = "No se pudo abrir Descargas para respaldar la caja.";
constexpr std::string_view kTargetInvalidText =
    "Selecciona una empresa, sucursal y caja autorizadas para la migración.";
constexpr std::string_view kOtherMigrationText =
    "Ya existe una migración preparada para otro destino o revisión. Recupera esa migración antes de continuar.";
constexpr std::string_view kNoRegisterText = "Todavía no hay una caja local para migrar.";
constexpr std::string_view kRegisterOfOtherInstallationText =
    "Esta caja pertenece a otra instalación. Conserva el respaldo para recuperar su identidad antes de migrar.";
constexpr std::string_view kRegisterMovedText = "La caja local cambió. Vuelve a revisar la información antes de migrarla.";
constexpr std::string_view kOriginalBackupNotCreatedText =
    "No se pudo crear el respaldo original; la caja sigue disponible.";
constexpr std::string_view kOriginalBackupIncompleteText =
    "No se pudo completar el respaldo original; la caja sigue disponible.";
constexpr std::string_view kMigrationNotStoredText = "No se pudo guardar la migración.";

constexpr std::size_t kMaxTargetIdBytes = 128;
constexpr std::string_view kBackupNamePrefix = "zelto-antes-de-migrar-";
constexpr std::string_view kBackupNameExtension = ".json";
// The register's own backup form, with the snapshot as its data.
constexpr std::string_view kBackupHead = R"({"format":"quolvane-zelto-free-backup","version":1,"data":)";
// The id is fixed at 1, so a second insert lands on the same row and replaces both metadata and
// archive together.
constexpr std::string_view kUpsertMigration =
    "INSERT INTO zelto_migration(id,metadata,archive) VALUES(1,?1,?2) ON CONFLICT(id) DO UPDATE SET "
    "metadata=excluded.metadata,archive=excluded.archive";

// The limit counts bytes: 128 pass and 129 are refused. Letters outside ASCII fail the character
// test, so "ñ" is refused although it is short.
bool is_target_id(std::string_view id) {
    return !id.empty() && id.size() <= kMaxTargetIdBytes &&
           std::ranges::all_of(id, [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

bool is_valid_target(const MigrationTarget& target) {
    return is_target_id(target.tenant_document_id) && is_target_id(target.branch_document_id) &&
           is_target_id(target.register_document_id);
}

struct BackupFile {
    std::string id;
    std::string path;
};

// The register as it is now, in a new file named by a new UUID; an existing
// file is never replaced.
std::expected<BackupFile, std::string> write_original_backup(const std::filesystem::path& folder,
                                                             std::string_view snapshot) {
    // The file is created by name inside the folder opened here, not by a second walk of the full
    // path.
    const auto opened = open_user_folder(folder);
    if (!opened) return refuse(kOriginalBackupNotCreatedText);
    auto id = random_uuid_v4_text();
    if (!id) return refuse(kOriginalBackupNotCreatedText);
    std::string name(kBackupNamePrefix);
    name.append(*id).append(kBackupNameExtension);
    std::string content;
    // The extra byte is the closing brace. The snapshot is spliced in as it stands, without
    // parsing, so its spacing and characters survive in the backup.
    content.reserve(kBackupHead.size() + snapshot.size() + 1);
    content.append(kBackupHead).append(snapshot).push_back('}');
    // A file that could not be created and one that could not be filled get different texts, since
    // only the second may have got as far as existing.
    if (auto written = write_new_file(opened->get(), name, content); !written) {
        return refuse(written.error() == NewFileFailure::create ? kOriginalBackupNotCreatedText
                                                                : kOriginalBackupIncompleteText);
    }
    return BackupFile{std::move(*id), path_text(folder / name)};
}

// Builds the first record of a hand-over. Its id is the UUID in the backup's file name, which ties
// the two together for recovery. The two hashes cover different bytes: snapshot_hash the archive
// that is sent in chunks, original_hash the register text it was built from.
StoredMigration new_migration(BackupFile backup, const InstallationKey& key, const MigrationTarget& target,
                              std::uint64_t revision, const MigrationArchive& archive, std::string_view snapshot) {
    StoredMigration stored;
    NativeMigration& state = stored.public_state;
    state.id = std::move(backup.id);
    state.installation_id = key.key_id();
    state.target = target;
    state.source_revision = revision;
    state.snapshot_hash = sha256_base64url(archive.bytes);
    state.total_bytes = archive.bytes.size();
    // Derived from the size just set, so total_bytes has to be assigned first.
    state.chunk_count = migration_chunk_count(state.total_bytes);
    state.manifest = archive.manifest;
    state.backup_path = std::move(backup.path);
    state.phase = kPhasePrepared;
    state.can_import = false;
    state.can_cancel = true;
    stored.original_hash = sha256_base64url(snapshot);
    return stored;
}

std::expected<void, std::string> insert_migration(sqlite3* connection, const StoredMigration& stored,
                                                  std::string_view archive) {
    std::string metadata;
    // The JSON library throws when it writes text that is not UTF-8; catching it here turns that
    // into an ordinary refusal, and the caller returns without committing.
    try {
        metadata = stored_migration_json(stored);
    } catch (const framework::Json::exception&) {  // a text that is not UTF-8
        return refuse(kMigrationNotStoredText);
    }
    auto upsert = SqlStatement::prepare(connection, kUpsertMigration);
    if (!upsert) return std::unexpected(std::move(upsert.error()));
    if (auto bound = upsert->bind_text(1, metadata); !bound) return bound;
    if (auto bound = upsert->bind_blob(2, archive); !bound) return bound;
    if (auto done = upsert->step(); !done) return std::unexpected(std::move(done.error()));
    return {};
}

// The hand-over already prepared for this very call, checked against the
// register and its archive; another one refuses the call.
std::expected<NativeMigration, std::string> existing_migration(sqlite3* connection, const StoredMigration& stored,
                                                               const InstallationKey& key,
                                                               const MigrationTarget& target,
                                                               std::uint64_t expected_revision) {
    const NativeMigration& state = stored.public_state;
    // All three must match for a call to count as a repeat. The phase is not compared, so a repeat
    // for a blocked hand-over is answered with that phase.
    if (state.target != target || state.source_revision != expected_revision ||
        state.installation_id != key.key_id()) {
        return refuse(kOtherMigrationText);
    }
    // Runs after the comparison, so a call for another destination is refused as such even when
    // the register has changed too.
    if (auto same = verify_original_register(connection, stored); !same) return std::unexpected(same.error());
    // Only the check matters here; the archive's content is dropped, and the page fetches it later
    // chunk by chunk.
    if (auto archive = read_migration_archive(connection, stored); !archive) {
        return std::unexpected(std::move(archive.error()));
    }
    return state;
}

// The register's snapshot as it may be frozen now.
std::expected<std::string, std::string> current_snapshot(sqlite3* connection, const InstallationKey& key,
                                                         std::uint64_t expected_revision) {
    const auto row = read_free_state_row(connection);
    if (!row || !*row) return refuse(kNoRegisterText);
    if ((*row)->installation_id != key.key_id()) return refuse(kRegisterOfOtherInstallationText);
    // The sign is tested before the cast because -1 would turn into the largest 64-bit value and
    // match a caller who sent exactly that number.
    if ((*row)->revision < 0 || static_cast<std::uint64_t>((*row)->revision) != expected_revision) {
        return refuse(kRegisterMovedText);
    }
    return decode_local_storage((*row)->payload);
}

// Under both locks: answers the matching hand-over, or freezes the register,
// backs it up and stores the new hand-over.
std::expected<NativeMigration, std::string> prepare_locked(sqlite3* connection, const InstallationKey& key,
                                                           const MigrationTarget& target,
                                                           std::uint64_t expected_revision,
                                                           const std::filesystem::path& folder) {
    // Opened before the first read, so the decision that no live hand-over exists and the write
    // that relies on it belong to the same transaction. Every return above the commit leaves the
    // new row unstored.
    auto transaction = SqlTransaction::begin(connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    const auto stored = load_stored_migration(connection);
    if (!stored) return std::unexpected(stored.error());
    // A cancelled hand-over makes room for a new one, which replaces its row.
    if (*stored && (*stored)->public_state.phase != kPhaseCancelled) {
        // expected_revision is compared with the stored hand-over on this path, not with the
        // register's current row.
        return existing_migration(connection, **stored, key, target, expected_revision);
    }
    const auto snapshot = current_snapshot(connection, key, expected_revision);
    if (!snapshot) return std::unexpected(snapshot.error());
    // Built before the backup is written, so a register that cannot be archived leaves no file in
    // Downloads.
    const auto archive = build_migration_archive(*snapshot);
    if (!archive) return std::unexpected(archive.error());
    // The file comes before the row, so a stored hand-over names a backup whose writing has
    // already succeeded.
    auto backup = write_original_backup(folder, *snapshot);
    if (!backup) return std::unexpected(std::move(backup.error()));
    auto migration = new_migration(std::move(*backup), key, target, expected_revision, *archive, *snapshot);
    if (auto inserted = insert_migration(connection, migration, archive->bytes); !inserted) {
        return std::unexpected(std::move(inserted.error()));
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    // The move is spelled out because a member of a local is not moved on return by itself.
    return std::move(migration.public_state);
}

}  // namespace

CommandResult prepare_zelto_migration(TaskContext& context, MigrationTarget target, std::uint64_t expected_revision,
                                      std::shared_ptr<OfflineStore> authority) {
    // Only the path is worked out here; the folder is opened when the backup is written, so
    // answering an existing hand-over does not touch it.
    const auto downloads = downloads_folder();
    if (!downloads) return refuse(kNoDownloadsText);
    const auto folder = *downloads / kUserFilesFolderName;
    return context.blocking([&]() -> CommandResult {
        // Checked before the locks and the key, so a bad destination is named even when the
        // installation key is missing.
        if (!is_valid_target(target)) return refuse(kTargetInvalidText);
        // The order is hand-over lock first, database lock second. Code that needs both has to
        // keep it, since the opposite order could deadlock with this command. The key is loaded
        // between the two, so the database is not held during that step.
        std::lock_guard handover(authority->handover_lock);
        const auto key = load_handover_key(*authority);
        if (!key) return std::unexpected(key.error());
        auto locked = authority->database->lock();
        auto prepared = prepare_locked(locked.connection, *key, target, expected_revision, folder);
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        return native_migration_value(*prepared);
    });
}

}  // namespace orvix
