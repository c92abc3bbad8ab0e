/*
 * Runs the prepare and read commands through the command table against a real database file,
 * keyring entry and Downloads folder, all set up for each test. A test usually stores a register
 * row, calls a command and compares the reply with the database row and the backup files. Between
 * calls, helpers change the stored rows directly to reach phases and kinds of damage that these
 * commands do not produce themselves. Every call starts its own application, so only the store,
 * the disk and the keyring carry anything from one call to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "command_table.hpp"
#include "free_store/offline_store.hpp"
#include "handover/handover_database.hpp"
#include "handover/handover_helpers.hpp"
#include "lib/sql_statement.hpp"
#include "migration/migration_archive.hpp"
#include "platform/user_files.hpp"
#include "testing/keyring.hpp"
#include "testing/planted_files.hpp"
#include "testing/test_support.hpp"
#include "testing/user_home.hpp"

namespace orvix {
namespace {

using framework::Json;

using testing::kRegisterIdentifier;
constexpr std::string_view kBackupHead = R"({"format":"quolvane-zelto-free-backup","version":1,"data":)";
constexpr std::string_view kOtherMigrationText =
    "Ya existe una migración preparada para otro destino o revisión. Recupera esa migración antes de continuar.";
constexpr std::string_view kBackupNotCreatedText = "No se pudo crear el respaldo original; la caja sigue disponible.";
constexpr std::string_view kRegisterMovedText = "La caja local cambió. Vuelve a revisar la información antes de migrarla.";
constexpr std::string_view kTargetInvalidText =
    "Selecciona una empresa, sucursal y caja autorizadas para la migración.";

// The register as the offline store keeps it: its own spacing and characters.
const std::string kWorkspace = R"({"version": 1, "mode": "local",
  "catalogOverrides": [{"id": "a", "name": "Café con leche ñ", "image": "/images/latte.webp"}],
  "customers": [], "heldOrders": [], "sales": [], "closedShifts": [], "currentOrder": {"lines": []}})";
// Differs from kWorkspace in content, so its hash and archive differ even when it is stored under
// the same revision.
const std::string kLaterWorkspace = R"({"version":1,"mode":"local","catalogOverrides":[],"customers":[{}],
  "heldOrders":[],"sales":[],"closedShifts":[],"currentOrder":{"lines":[]}})";

// The defaults form a valid destination that also uses a digit, a hyphen and an underscore; tests
// override one part at a time.
Json target(std::string tenant = "t-1", std::string branch = "b_1", std::string cash_register = "R1") {
    return {{"tenantDocumentId", tenant}, {"branchDocumentId", branch}, {"registerDocumentId", cash_register}};
}

// Holds one offline store with a fresh installation key. The helpers that touch the database take
// its lock themselves and release it on return, so a test must not hold that lock while calling
// them or a command.
class PrepareMigration : public ::testing::Test {
protected:
    void SetUp() override {
        database_ = open_local_database(data_.path() / "zelto-demo.sqlite").value();
        // The store is given an error in place of a receipt key, so checking any completion
        // receipt ends with kReceiptKeyMissingText.
        store_ = init_offline_store(database_, std::unexpected(std::string(kReceiptKeyMissingText))).value();
        // The old secret is removed first so that installation_key below makes a new one and no
        // test inherits another's identity.
        testing::clear_secret(std::string(kFreeLocalCredentialService), std::string(kInstallationKeyEntry));
        // Held only to the end of SetUp; the prepare command takes the same lock later.
        std::lock_guard handover(store_->handover_lock);
        key_id_ = installation_key(*store_).value().key_id();
    }

    // Sends a command the way the page would and returns its single reply. The name must be one
    // from the command table.
    framework::Reply call(std::string_view command, Json args) {
        testing::ReplyLog log;
        {
            framework::Application app(testing::test_config(kRegisterIdentifier), nullptr);
            app.states().manage("authority", store_);
            const auto table = command_table();
            const auto row = std::ranges::find(table, command, &CommandRow::name);
            auto invocation = testing::make_call(std::string(command), std::move(args), log.responder("reply"));
            app.runtime().spawn([&row = *row, &app, invocation = std::move(invocation)] {
                run_command(row, app, invocation);
            });
            // Waits for the spawned task, which refers to the application and the table row,
            // before either goes out of scope; the reply is in the log by then.
            app.runtime().join();
        }
        const auto replies = log.replies();
        // A missing or doubled reply fails the test here, and the empty Reply returned for none
        // lets the test go on without reading past the list.
        EXPECT_EQ(replies.size(), 1u);
        return replies.empty() ? framework::Reply{} : replies.front();
    }
    framework::Reply prepare(Json destination, std::uint64_t revision) {
        return call("prepare_zelto_migration", {{"target", std::move(destination)}, {"expectedRevision", revision}});
    }
    framework::Reply chunk(std::uint64_t index) { return call("read_zelto_migration_chunk", {{"index", index}}); }
    framework::Reply get() { return call("get_zelto_migration", Json::object()); }

    void run(const std::string& sql) {
        auto locked = database_->lock();
        ASSERT_TRUE(execute_batch(locked.connection, sql.c_str()));
    }
    // Replaces the single register row. An empty installation stands for this store's own key id;
    // tests pass another text to imitate a register from a different installation.
    void store_register(const std::string& payload, std::int64_t revision, const std::string& installation = "") {
        auto locked = database_->lock();
        // The values have no column names, so they follow the table's order: id, installation,
        // revision, payload.
        auto insert = SqlStatement::prepare(locked.connection, "INSERT OR REPLACE INTO free_state VALUES(1,?1,?2,?3)");
        ASSERT_TRUE(insert);
        ASSERT_TRUE(insert->bind_text(1, installation.empty() ? key_id_ : installation));
        ASSERT_TRUE(insert->bind_int64(2, revision));
        ASSERT_TRUE(insert->bind_text(3, payload));
        ASSERT_TRUE(insert->step());
    }
    std::optional<FreeStateRow> register_row() {
        auto locked = database_->lock();
        return read_free_state_row(locked.connection).value();
    }
    std::optional<StoredMigration> stored() {
        auto locked = database_->lock();
        return load_stored_migration(locked.connection).value();
    }
    // Rewrites the stored phase and receipt together; leaving out the receipt clears an earlier
    // one.
    void set_phase(std::string_view phase, std::optional<std::string> receipt = std::nullopt) {
        // stored() has released the database lock by the time the line below takes it again, so
        // the two must not be folded under one lock.
        auto migration = stored().value();
        migration.public_state.phase = phase;
        migration.public_state.completion_receipt = std::move(receipt);
        auto locked = database_->lock();
        ASSERT_TRUE(save_stored_migration(locked.connection, migration));
    }
    std::string archive_column() {
        auto locked = database_->lock();
        auto select = SqlStatement::prepare(locked.connection, "SELECT archive FROM zelto_migration WHERE id=1");
        // A missing row or a failed read gives an empty string, which then shows up as a mismatch
        // in the comparing test.
        return select && select->step().value_or(false) ? select->column_blob(0) : std::string();
    }
    void set_archive_column(std::string_view bytes) {
        auto locked = database_->lock();
        auto update = SqlStatement::prepare(locked.connection, "UPDATE zelto_migration SET archive=?1 WHERE id=1");
        ASSERT_TRUE(update);
        ASSERT_TRUE(update->bind_blob(1, bytes));
        ASSERT_TRUE(update->step());
    }
    std::filesystem::path folder() const { return home_.downloads() / "Quolvane Zelto"; }
    std::size_t backup_count() const {
        // Iterating a folder that does not exist would throw, and before the first backup it does
        // not exist, so that case counts as zero.
        if (!std::filesystem::exists(folder())) return 0;
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder()), {}));
    }

    // Declared before the database and the store, so it is destroyed after them and the database
    // file outlives its users.
    testing::TempFolder data_;
    testing::ScopedUserHome home_;
    std::shared_ptr<LocalDatabase> database_;
    std::shared_ptr<OfflineStore> store_;
    std::string key_id_;
};

// Follows one hand-over from the first call to its chunks, comparing the reply, the stored row and
// the backup with values computed separately from kWorkspace.
TEST_F(PrepareMigration, FreezesTheRegisterOnceAndAnswersTheSameHandOverAgain) {
    store_register(kWorkspace, 1);
    const auto register_before = register_row();
    const auto first = prepare(target(), 1);
    ASSERT_TRUE(first.ok) << first.error;

    const auto id = first.value["id"].get<std::string>();
    EXPECT_TRUE(testing::is_lower_uuid_v4(id));
    const auto backup = folder() / ("zelto-antes-de-migrar-" + id + ".json");
    // Pins the length of the backup's opening bytes, so an edit to this copy of the text, even a
    // single space, is noticed.
    EXPECT_EQ(kBackupHead.size(), 58u);
    // Compared as raw bytes: the line breaks, spacing and accented letters of kWorkspace must come
    // through without being rewritten as JSON.
    EXPECT_EQ(testing::read_file(backup), std::string(kBackupHead) + kWorkspace + "}");

    const auto archive = build_migration_archive(kWorkspace).value();
    // The one asset is the image named by the catalog entry in kWorkspace.
    EXPECT_EQ(archive.manifest.asset_count, 1u);
    EXPECT_EQ(archive_column(), archive.bytes);
    // Fields not assigned below are compared at their default values, so a change of those
    // defaults or of what prepare sets shows up here.
    NativeMigration expected;
    expected.id = id;
    expected.installation_id = key_id_;
    expected.target = read_migration_target(target()).value();
    expected.source_revision = 1;
    expected.snapshot_hash = sha256_base64url(archive.bytes);
    expected.total_bytes = archive.bytes.size();
    expected.chunk_count = 1;
    expected.manifest = archive.manifest;
    expected.backup_path = path_text(backup);
    expected.phase = "prepared";
    EXPECT_EQ(first.value.dump(), native_migration_value(expected).dump());
    const auto record = stored().value();
    EXPECT_EQ(record.public_state, expected);
    EXPECT_EQ(record.original_hash, sha256_base64url(kWorkspace));
    EXPECT_FALSE(record.import_attempted);
    EXPECT_FALSE(record.create_attempted);
    EXPECT_TRUE(record.requests.empty());
    // Preparing reads the register without changing it, so the offline row must equal the one
    // taken before the call.
    EXPECT_EQ(register_row(), register_before);

    // A page that lost the answer asks again and gets the same hand-over.
    const auto again = prepare(target(), 1);
    ASSERT_TRUE(again.ok) << again.error;
    // Comparing the whole text covers the id and backup path as well, which a second freeze would
    // have changed.
    EXPECT_EQ(again.value.dump(), first.value.dump());
    EXPECT_EQ(backup_count(), 1u);
    EXPECT_EQ(get().value.dump(), first.value.dump());

    const auto part = chunk(0);
    ASSERT_TRUE(part.ok) << part.error;
    EXPECT_EQ(part.value.dump(), R"({"index":0,"chunkBase64":")" + base64_text(archive.bytes) + R"(","chunkHash":")" +
                                     sha256_base64url(archive.bytes) + R"("})");
    // The archive fits in one chunk, so index 1 is the first one past the end.
    EXPECT_EQ(chunk(1).error, kChunkInvalidText);
}

// The stored hand-over decides these calls before the register's own revision is read. That is why
// asking for revision 2 while the register is at 1 gives the text about another migration and not
// the one about a moved register.
TEST_F(PrepareMigration, AnotherDestinationOrRevisionIsRefusedWhileOneIsPrepared) {
    store_register(kWorkspace, 1);
    const auto first = prepare(target(), 1);
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(prepare(target(), 2).error, kOtherMigrationText);
    EXPECT_EQ(prepare(target("t-1", "b_1", "R2"), 1).error, kOtherMigrationText);
    // Any phase but cancelled keeps the destination reserved: a different one is still refused,
    // and the matching call gets the blocked hand-over back.
    set_phase("blocked");
    EXPECT_EQ(prepare(target("t-2"), 1).error, kOtherMigrationText);
    EXPECT_EQ(prepare(target(), 1).value["phase"], "blocked");
    EXPECT_EQ(backup_count(), 1u);
}

// Each case replaces the register row with one that fails a different check, and only at the end
// are the missing row and the absent backups confirmed for all of them together.
TEST_F(PrepareMigration, RegistersThatCannotBeFrozenLeaveNothingBehind) {
    EXPECT_EQ(prepare(target(), 0).error, "Todavía no hay una caja local para migrar.");
    store_register(kWorkspace, 1);
    EXPECT_EQ(prepare(target(), 0).error, kRegisterMovedText);
    EXPECT_EQ(prepare(target(), std::numeric_limits<std::uint64_t>::max()).error, kRegisterMovedText);
    store_register(kWorkspace, -1);
    // A stored -1 cast without a sign check would equal this largest value and be accepted as the
    // expected revision.
    EXPECT_EQ(prepare(target(), std::numeric_limits<std::uint64_t>::max()).error, kRegisterMovedText);
    // Stored under the expected revision, so only the foreign installation id can cause the
    // refusal.
    store_register(kWorkspace, 1, std::string(43, 'F'));
    EXPECT_EQ(prepare(target(), 1).error,
              "Esta caja pertenece a otra instalación. Conserva el respaldo para recuperar su identidad antes de migrar.");
    store_register(R"({"mode":"local","version":1,"currentShift":{"id":"s"}})", 1);
    EXPECT_EQ(prepare(target(), 1).error, "Cierra el turno de caja antes de preparar la migración.");
    store_register("not json", 1);
    EXPECT_EQ(prepare(target(), 1).error,
              "El almacenamiento local está dañado. Conserva la base original para recuperación.");
    // This case comes last because the key is loaded before the register is read, so its absence
    // would hide every earlier refusal. The register is made valid again to leave the key as the
    // only cause.
    testing::clear_secret(std::string(kFreeLocalCredentialService), std::string(kInstallationKeyEntry));
    store_register(kWorkspace, 1);
    EXPECT_EQ(prepare(target(), 1).error, kInstallationKeyMissingText);
    EXPECT_FALSE(stored());
    EXPECT_EQ(backup_count(), 0u);
}

TEST_F(PrepareMigration, ALinkPlantedAtTheBackupFolderIsRefusedAndNothingIsFrozen) {
    store_register(kWorkspace, 1);
    // Creating a link does not create its parent folders, and no backup has made them yet.
    std::filesystem::create_directories(home_.downloads());
    for (const auto& link : testing::kPlantedLinks) {
        SCOPED_TRACE(link.what);
        const testing::LinkTargets targets;
        std::filesystem::create_symlink((targets.*link.target)(), folder());
        EXPECT_EQ(prepare(target(), 1).error, kBackupNotCreatedText);
        // The refusal alone is not enough: whatever the link leads to must also be left as it was.
        EXPECT_TRUE(targets.unchanged());
        EXPECT_FALSE(stored());
        // Removes the link itself and not its target, which frees the name for the next kind of
        // link.
        std::filesystem::remove(folder());
    }
}

TEST_F(PrepareMigration, TheBackupBeforeTheHandOverIsTheOwnersAlone) {
    using std::filesystem::perms;
    // With no mask in force, the modes seen below are those the code asked for; a usual mask could
    // hide a request that is too open.
    const testing::ScopedUmask open_umask(0);
    store_register(kWorkspace, 1);
    const auto prepared = prepare(target(), 1);
    ASSERT_TRUE(prepared.ok) << prepared.error;
    EXPECT_EQ(testing::own_mode(prepared.value["backupPath"].get<std::string>()), perms::owner_read | perms::owner_write);
    EXPECT_EQ(testing::own_mode(folder()), perms::owner_all);
}

// Covers the rule for identifiers in all three positions, and the order of checks by taking the
// key away while the bad ones are tried.
TEST_F(PrepareMigration, TargetIdentifiersAreCheckedBeforeAnythingElse) {
    store_register(kWorkspace, 1);
    // Kept so that the same key can be put back before the accepted call; the register row carries
    // the id of this key, and a new one would make it foreign.
    const auto seed =
        testing::look_up_secret(std::string(kFreeLocalCredentialService), std::string(kInstallationKeyEntry)).value();
    // Without the installation key a bad destination is still named first.
    testing::clear_secret(std::string(kFreeLocalCredentialService), std::string(kInstallationKeyEntry));
    // The empty text and the 129 letters sit just outside the allowed length of 1 to 128; the
    // others each hold a character outside the allowed set.
    const std::string refused[] = {"", "a b", "a.b", "caja/1", "ñ", std::string(129, 'a')};
    for (const auto& id : refused) {
        EXPECT_EQ(prepare(target(id), 1).error, kTargetInvalidText) << id;
        EXPECT_EQ(prepare(target("t", id), 1).error, kTargetInvalidText) << id;
        EXPECT_EQ(prepare(target("t", "b", id), 1).error, kTargetInvalidText) << id;
    }
    Json fourth_key = target();
    // An unknown fourth key is refused with a different error from the one for a bad identifier,
    // which shows that the shape of the argument is judged separately.
    fourth_key["storeDocumentId"] = "s";
    const auto malformed = prepare(fourth_key, 1);
    EXPECT_FALSE(malformed.ok);
    EXPECT_NE(malformed.error, kTargetInvalidText);
    testing::plant_secret(std::string(kFreeLocalCredentialService), std::string(kInstallationKeyEntry), seed);
    // Exactly at the limit of 128 bytes, so it must pass where 129 failed above.
    const std::string longest(128, 'Z');
    const auto accepted = prepare(target(longest, "0-_9", longest), 1);
    ASSERT_TRUE(accepted.ok) << accepted.error;
    EXPECT_EQ(accepted.value["target"].dump(), target(longest, "0-_9", longest).dump());
}

// The register moves to revision 2 in between, so the second hand-over must be built from the new
// content. Its row replaces the cancelled one, while the first backup file stays beside the
// second.
TEST_F(PrepareMigration, ACancelledHandOverMakesRoomForANewOne) {
    store_register(kWorkspace, 1);
    const auto first = prepare(target(), 1);
    ASSERT_TRUE(first.ok) << first.error;
    set_phase("cancelled");
    store_register(kLaterWorkspace, 2);
    const auto second = prepare(target("t-2"), 2);
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_NE(second.value["id"], first.value["id"]);
    EXPECT_NE(second.value["backupPath"], first.value["backupPath"]);
    EXPECT_EQ(second.value["phase"], "prepared");
    EXPECT_EQ(backup_count(), 2u);
    EXPECT_EQ(archive_column(), build_migration_archive(kLaterWorkspace).value().bytes);
    EXPECT_EQ(stored().value().original_hash, sha256_base64url(kLaterWorkspace));
    EXPECT_EQ(testing::read_file(second.value["backupPath"].get<std::string>()),
              std::string(kBackupHead) + kLaterWorkspace + "}");
}

// The calls keep asking for the prepared destination and revision 1, so they match the stored
// hand-over and reach the checks against the register and the archive.
TEST_F(PrepareMigration, ChangesBehindTheApplicationsBackAreReported) {
    store_register(kWorkspace, 1);
    ASSERT_TRUE(prepare(target(), 1).ok);
    run("UPDATE free_state SET revision=2");
    EXPECT_EQ(prepare(target(), 1).error, kOriginalRegisterChangedText);
    // The revision is back at 1 but the content differs, so a comparison of revisions alone would
    // miss this change.
    store_register(kLaterWorkspace, 1);
    EXPECT_EQ(prepare(target(), 1).error, kOriginalRegisterChangedText);
    run("DELETE FROM free_state");
    EXPECT_EQ(prepare(target(), 1).error, kOriginalRegisterMissingText);
    // Putting the original row back makes the same call succeed again, so the earlier refusals
    // left no lasting mark on the hand-over.
    store_register(kWorkspace, 1);
    ASSERT_TRUE(prepare(target(), 1).ok);

    // One changed byte of the frozen archive spoils every later read of it.
    auto archive = archive_column();
    // Flips the lowest bit of the middle byte; the length stays the same, so a size check alone
    // could not notice it.
    archive[archive.size() / 2] ^= 1;
    set_archive_column(archive);
    EXPECT_EQ(prepare(target(), 1).error, kFrozenArchiveChangedText);
    EXPECT_EQ(chunk(0).error, kFrozenArchiveChangedText);
    set_phase("importing");
    EXPECT_EQ(chunk(0).error, kFrozenArchiveChangedText);
    // The state is still answered because this command does not read the archive.
    EXPECT_EQ(get().value["phase"], "importing");
    EXPECT_EQ(backup_count(), 1u);
}

// Moves one hand-over through phases by rewriting its row, and ends with damaged metadata, which
// stops both reads.
TEST_F(PrepareMigration, MigrationReadsAnswerEveryPhase) {
    const auto none = get();
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_TRUE(none.value.is_null());
    EXPECT_EQ(chunk(0).error, "Prepara la migración antes de leer sus partes.");

    store_register(kWorkspace, 1);
    ASSERT_TRUE(prepare(target(), 1).ok);
    set_phase("cancelled");
    EXPECT_EQ(get().value["phase"], "cancelled");
    EXPECT_TRUE(chunk(0).ok);
    set_phase("completed");
    EXPECT_EQ(get().error, "Falta la confirmación firmada de esta migración.");
    // The receipt text is a placeholder: the store has no receipt key, so the answer is about the
    // key and the text is not verified.
    set_phase("completed", "a.b.c");
    EXPECT_EQ(get().error, kReceiptKeyMissingText);
    // This is valid JSON without the fields of a hand-over, so the refusal comes from reading the
    // record and not from parsing the text.
    run("UPDATE zelto_migration SET metadata='{}'");
    EXPECT_EQ(get().error, kMigrationDamagedText);
    EXPECT_EQ(chunk(0).error, kMigrationDamagedText);
}

}  // namespace
}  // namespace orvix
