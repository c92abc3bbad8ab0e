/*
 * Builds a signed-for migration record beside a saved register, so a test can start from a known
 * state and push it on. PreparedHandOver::SetUp() opens a database in a temporary folder, creates
 * the store with the ReceiptSigner's public key and runs prepare(), which saves a workspace and
 * inserts a matching migration row. Tests then read or alter that row through the small helpers,
 * which take the database lock themselves, and feed commands with report() and
 * ReceiptSigner::receipt(). reset() repeats the preparation under the installation key that
 * SetUp() remembered.
 */
#pragma once

// A prepared hand-over on a fresh local database, for the tests of the
// commands that move it forward.

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "free_store/free_state_commands.hpp"
#include "free_store/local_storage.hpp"
#include "free_store/offline_store.hpp"
#include "handover/handover_database.hpp"
#include "handover/handover_helpers.hpp"
#include "lib/sql_statement.hpp"
#include "migration/migration_archive.hpp"
#include "migration/migration_commands.hpp"
#include "testing/keyring.hpp"
#include "testing/test_support.hpp"

namespace orvix::testing {

// Used by both receipt() and report(), so a receipt and a job report agree on the job unless a
// test changes one.
inline constexpr std::string_view kTestJobId = "6f1c2b1e-9a3d-4c55-8e0f-1a2b3c4d5e6f";
// Names the key in the trusted entry and in the receipt header's "kid"; the two must match for a
// receipt to be tied to its key.
inline constexpr std::string_view kTestReceiptKeyId = "receipts-2026";
// The moment the hand-over's requests are signed at.
inline constexpr std::uint64_t kTestSigningTime = 1'765'000'000;
inline constexpr std::size_t kTestArchiveBytes = 600'000;  // three chunks, the last one short
// The body prepare() saves as the register's state; its lists are all empty.
inline constexpr std::string_view kTestWorkspace =
    R"({"revision":1,"version":1,"mode":"local","catalogOverrides":[],"customers":[],"heldOrders":[],"sales":[],)"
    R"("closedShifts":[],"quotes":[],"discountApprovals":[],"currentOrder":{"lines":[]}})";

// Views the text's bytes without copying them, so they go into the encoding as they are, with no
// terminator.
inline std::string base64url_of_text(std::string_view text) {
    return base64url_text(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// The service's receipt-signing key of these tests.
class ReceiptSigner {
public:
    // The key pair is derived from a fixed seed, so each signer made here has the same keys and a
    // receipt from one verifies under another's trusted key.
    ReceiptSigner() {
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        seed.fill(11);
        std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
        crypto_sign_seed_keypair(public_key.data(), secret_.data(), seed.data());
        trusted_ = trusted_receipt_key_from_texts(kTestReceiptKeyId, base64url_text(public_key)).value();
    }
    const TrustedReceiptKey& trusted() const { return trusted_; }

    // A receipt of `status` for the hand-over and the test's job.
    std::string receipt(const NativeMigration& migration, std::string_view status) const {
        // The identifying claims are copied from the record passed in, so a receipt for another
        // hand-over comes from passing a changed record. The issue time equals kTestSigningTime.
        const framework::Json claims = {
            {"iss", "quolvane-zelto"}, {"aud", "quolvane-zelto-migration"}, {"sub", migration.installation_id},
            {"status", status}, {"jobId", kTestJobId}, {"snapshotHash", migration.snapshot_hash},
            {"sourceRevision", migration.source_revision},
            {"tenantDocumentId", migration.target.tenant_document_id},
            {"branchDocumentId", migration.target.branch_document_id},
            {"registerDocumentId", migration.target.register_document_id}, {"iat", 1765000000}};
        const framework::Json header = {{"alg", "EdDSA"}, {"kid", kTestReceiptKeyId}, {"typ", "JWT"}};
        // Compact JWT form: the signature covers the encoded header, a dot and the encoded claims,
        // exactly as sent. The second dot and the signature are therefore appended only after
        // signing.
        std::string input = base64url_of_text(header.dump());
        input.append(".");
        input.append(base64url_of_text(claims.dump()));
        // An Ed25519 detached signature has a fixed length, so the length output can be passed as
        // null.
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(input.data()),
                             input.size(), secret_.data());
        input.append(".");
        input.append(base64url_text(signature));
        return input;
    }

private:
    TrustedReceiptKey trusted_;
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
};

// An offline register saved through the offline store and a hand-over of it
// stored as preparation leaves it (phase "prepared", no job, cancel allowed),
// over an archive of the test's own bytes.
class PreparedHandOver : public ::testing::Test {
protected:
    // The order matters: the store needs the open database, and prepare() needs both the store and
    // the filled archive. Clearing the keyring entry before prepare() means the key read
    // afterwards was written during it, not left by an earlier test; value() throws if none was.
    void SetUp() override {
        auto database = open_local_database(folder_.path() / kDatabaseFileName);
        ASSERT_TRUE(database);
        database_ = *database;
        auto store = init_offline_store(database_, signer_.trusted());
        ASSERT_TRUE(store);
        store_ = *store;
        archive_.resize(kTestArchiveBytes);
        // A repeatable pattern, so the hash is the same in each run. i * 7 alone would repeat
        // every 256 bytes; the slow i / 251 term shifts it: byte 0 is 0, while byte 256 is (1792 +
        // 1) % 256 = 1.
        for (std::size_t i = 0; i < archive_.size(); ++i) archive_[i] = static_cast<char>((i * 7 + i / 251) % 256);
        clear_secret(std::string(kFreeLocalCredentialService), std::string(kInstallationKeyEntry));
        prepare();
        seed_ = look_up_secret(std::string(kFreeLocalCredentialService), std::string(kInstallationKeyEntry)).value();
    }

    // The register and the hand-over as SetUp left them, under the same key.
    void reset() {
        // The key goes back before prepare() saves the register, since the test may have removed
        // or replaced the entry.
        plant_secret(std::string(kFreeLocalCredentialService), std::string(kInstallationKeyEntry), seed_);
        prepare();
    }

    // Accepts several statements in one text, as prepare() uses it. It returns void because
    // ASSERT_TRUE leaves the function without a value.
    void run(const std::string& sql) {
        auto locked = database_->lock();
        ASSERT_TRUE(execute_batch(locked.connection, sql.c_str()));
    }
    // Both layers of the result must hold a value, so call this only where a record exists;
    // metadata() copes with a missing one.
    StoredMigration stored() {
        auto locked = database_->lock();
        return load_stored_migration(locked.connection).value().value();
    }
    void store(const StoredMigration& migration) {
        auto locked = database_->lock();
        ASSERT_TRUE(save_stored_migration(locked.connection, migration));
    }
    // The stored record's text, empty when there is none: a refusal must not
    // have written anything at all.
    std::string metadata() {
        // A failed prepare or step also gives the empty text. Comparing this text before and after
        // a command shows whether the record changed.
        auto locked = database_->lock();
        auto select = SqlStatement::prepare(locked.connection, "SELECT metadata FROM zelto_migration WHERE id=1");
        if (!select || !select->step().value_or(false)) return std::string();
        return select->column_text(0);
    }
    // The record with one change, written back.
    template <typename Change>
    void change_stored(Change change) {
        // stored() and store() each take and release the database lock, so the callback runs
        // without it and may call the other helpers.
        StoredMigration migration = stored();
        change(migration);
        store(migration);
    }
    std::string key_id() {
        std::lock_guard handover(store_->handover_lock);
        return installation_key(*store_).value().key_id();
    }

    // A report of the test's job that fits the prepared copy.
    MigrationRemoteJob report(std::string state, std::vector<std::uint64_t> uploaded = {}) {
        // Read at call time, so a report made after change_stored() follows the changed record.
        const NativeMigration frozen = stored().public_state;
        MigrationRemoteJob job;
        job.job_id = kTestJobId;
        job.state = std::move(state);
        job.snapshot_hash = frozen.snapshot_hash;
        job.source_revision = frozen.source_revision;
        job.chunk_count = frozen.chunk_count;
        job.uploaded_chunks = std::move(uploaded);
        job.total_items = 40;
        job.can_cancel = true;
        return job;
    }

    // A call context as the dispatcher gives a command body.
    TaskContext& context() { return context_; }

    // The fixed text for success makes a comparison with an expected error fail readably when a
    // command was accepted.
    static std::string error_of(const CommandResult& result) { return result ? "(accepted)" : result.error(); }

    // Declared first and so destroyed last, after the store and the database that use files in it.
    TempFolder folder_;
    ReceiptSigner signer_;
    std::shared_ptr<LocalDatabase> database_;
    std::shared_ptr<OfflineStore> store_;
    std::string archive_;
    std::string seed_;

private:
    void prepare() {
        // Emptying both tables lets SetUp() and reset() share this code: the save and the INSERT
        // of row 1 start from nothing each time.
        run("DELETE FROM zelto_migration; DELETE FROM free_state;");
        {
            // The inner block ends this lock before the database lock is taken below. The save
            // gets the store rather than a locked connection, so it must come before that lock.
            std::lock_guard handover(store_->handover_lock);
            ASSERT_TRUE(save_free_state_body(*store_, kTestWorkspace, 0, FreeStateWrite::save));
        }
        auto locked = database_->lock();
        // Read back after the save, so the installation id, revision and payload in the record are
        // those actually stored.
        const auto row = read_free_state_row(locked.connection).value().value();
        StoredMigration migration;
        NativeMigration& state = migration.public_state;
        state.id = "0b6f3c1e-4d2a-4f5b-9c8d-7e6f5a4b3c2d";
        state.installation_id = row.installation_id;
        state.target = {"tenant-cafe-norte", "branch-centro", "register-caja-1"};
        state.source_revision = static_cast<std::uint64_t>(row.revision);
        // Hash, size and chunk count all come from the same bytes that are bound as the blob
        // below, which keeps the record consistent with its archive.
        state.snapshot_hash = sha256_base64url(archive_);
        state.total_bytes = archive_.size();
        state.chunk_count = migration_chunk_count(archive_.size());
        // Fixed figures, not counted from kTestWorkspace.
        state.manifest = {.version = 1, .product_count = 3, .customer_count = 2, .sale_count = 5};
        state.backup_path = (folder_.path() / "respaldo.json").string();
        state.phase = kPhasePrepared;
        state.can_cancel = true;
        // Taken over the decoded payload, not over the text form held in the row.
        migration.original_hash = sha256_base64url(decode_local_storage(row.payload).value());
        auto insert = SqlStatement::prepare(locked.connection,
                                            "INSERT INTO zelto_migration(id,metadata,archive) VALUES(1,?1,?2)");
        ASSERT_TRUE(insert);
        ASSERT_TRUE(insert->bind_text(1, stored_migration_json(migration)));
        ASSERT_TRUE(insert->bind_blob(2, archive_));
        ASSERT_TRUE(insert->step());
    }

    // Declaration order is needed here: call_ takes its responder from log_, and context_ is built
    // from app_ and call_.
    framework::Application app_{test_config(), nullptr};
    ReplyLog log_;
    framework::Invocation call_ = make_call("hand-over", framework::Json::object(), log_.responder("hand-over"));
    TaskContext context_{app_, call_};
};

}  // namespace orvix::testing
