/*
 * Runs the shared save and restore body against a real SQLite file in a temporary folder and
 * checks the row, the text read back and the exact refusal message. Most cases begin with a first
 * save at revision 1, then alter the row, the migration record or the keyring entry directly and
 * save again. The database, the store and the keyring entry are the shared state, and the fixture
 * sets them up anew for each test. A refused write is expected to leave the row and the seed as
 * they were.
 */
#include "free_store/free_state_commands.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <limits>
#include <string>

#include "free_store/local_storage.hpp"
#include "free_store/offline_store.hpp"
#include "handover/handover_database.hpp"
#include "testing/keyring.hpp"
#include "testing/test_support.hpp"

namespace orvix {
namespace {

using framework::Json;

constexpr std::uint64_t kMaxUnsigned = std::numeric_limits<std::uint64_t>::max();
// Held as unsigned, so adding 1 gives 9223372036854775808 instead of overflowing a signed type.
constexpr std::uint64_t kMaxSigned = std::numeric_limits<std::int64_t>::max();

// 600 bytes encode to 800 base64 characters without padding, so with the 22-byte prefix the URL is
// 822 bytes long. Each call returns the same text, which is what makes the pictures in a workspace
// repeats.
std::string picture() {
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    bytes.resize(600, 'p');
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length from libsodium counts a terminating NUL, which must not end up inside the
    // URL.
    text.pop_back();
    return "data:image/png;base64," + text;
}

Json product(const std::string& id, const std::string& image) {
    return {{"id", id}, {"kind", "product"}, {"trackInventory", true}, {"image", image}};
}

// A local workspace whose own revision member is written as `revision`.
std::string workspace(const std::string& revision, bool pictures = false) {
    Json catalogue = Json::array();
    // Three products with one picture give three occurrences of a single distinct URL, enough for
    // the encoder to try an envelope.
    if (pictures) catalogue = {product("a", picture()), product("b", picture()), product("c", picture())};
    Json value = {{"version", 1}, {"mode", "local"}, {"catalogOverrides", catalogue}, {"customers", Json::array()},
                  {"heldOrders", Json::array()}, {"sales", Json::array()}, {"closedShifts", Json::array()},
                  {"quotes", Json::array()}, {"discountApprovals", Json::array()},
                  {"currentOrder", {{"lines", Json::array()}}}};
    auto text = value.dump(1);
    // Inserted as raw text just after the opening brace, so spellings such as 2.0 or 2e0 reach the
    // code exactly as written. An empty string leaves the member out.
    if (!revision.empty()) text.insert(1, "\"revision\": " + revision + ",");
    return text;
}

std::string workspace(std::uint64_t revision, bool pictures = false) {
    return workspace(std::to_string(revision), pictures);
}

class FreeState : public ::testing::Test {
protected:
    void SetUp() override {
        auto database = open_local_database(folder_.path() / "zelto-demo.sqlite");
        ASSERT_TRUE(database);
        database_ = *database;
        // The store has to start even when an error stands in for the receipt key.
        auto store = init_offline_store(database_, std::unexpected(std::string("sin clave")));
        ASSERT_TRUE(store);
        store_ = *store;
        // The keyring entry lives outside the temporary folder, so a seed from an earlier test
        // would otherwise still be there.
        testing::clear_secret(std::string(kFreeLocalCredentialService), std::string(kInstallationKeyEntry));
    }

    std::expected<void, std::string> save(const std::string& payload, std::uint64_t expected,
                                          FreeStateWrite write = FreeStateWrite::save) {
        // The save body expects its caller to hold this lock; it is released on return, so calls
        // can follow one another.
        std::lock_guard handover(store_->handover_lock);
        return save_free_state_body(*store_, payload, expected, write);
    }
    // The marker for success makes an unexpected save show up as a readable mismatch against the
    // expected message.
    std::string error_of(const std::expected<void, std::string>& result) { return result ? "(saved)" : result.error(); }
    void run(const std::string& sql) {
        auto locked = database_->lock();
        ASSERT_TRUE(execute_batch(locked.connection, sql.c_str()));
    }
    FreeStateRow row() {
        auto locked = database_->lock();
        // Throws when the read fails or there is no row, so use it only after something has been
        // stored.
        return read_free_state_row(locked.connection).value().value();
    }
    std::string key_id() {
        std::lock_guard handover(store_->handover_lock);
        return installation_key(*store_).value().key_id();
    }
    // Looks at the keyring directly, because asking for the installation key would create the
    // seed.
    std::optional<std::string> seed() {
        return testing::look_up_secret(std::string(kFreeLocalCredentialService), std::string(kInstallationKeyEntry));
    }

    // Members are destroyed in reverse order, so the store and database handles are dropped before
    // the folder goes.
    testing::TempFolder folder_;
    std::shared_ptr<LocalDatabase> database_;
    std::shared_ptr<OfflineStore> store_;
};

TEST_F(FreeState, StartingTwiceOnOneFileChangesNothing) {
    run("INSERT INTO free_state VALUES(1,'k',3,'{}')");
    auto again = init_offline_store(database_, read_trusted_receipt_key(framework::AppConfig{}));
    ASSERT_TRUE(again);
    EXPECT_EQ(row().revision, 3);
}

TEST_F(FreeState, RevisionChain) {
    EXPECT_EQ(read_free_state_payload(*store_).value(), std::nullopt);
    const auto first = workspace(1);
    ASSERT_TRUE(save(first, 0));
    EXPECT_EQ(row().revision, 1);
    EXPECT_EQ(row().installation_id, key_id());
    EXPECT_EQ(read_free_state_payload(*store_).value(), first);
    // The row is already at revision 1, so a second writer still expecting 0 is turned away.
    EXPECT_EQ(error_of(save(workspace(1), 0)), kLocalRegisterChangedText);
    // With 1 expected, only the integer 2 will do: floats, a string, a negative number, a skipped
    // revision and a missing member are all refused.
    for (const std::string revision : {"2.0", "2e0", "\"2\"", "-2", "3", ""}) {
        EXPECT_EQ(error_of(save(workspace(revision), 1)), kLocalRevisionInvalidText) << revision;
    }
    ASSERT_TRUE(save(workspace(2), 1, FreeStateWrite::restore));
    EXPECT_EQ(row().revision, 2);
}

TEST_F(FreeState, RevisionsAtTheEdgesOfSixtyFourBits) {
    ASSERT_TRUE(save(workspace(1), 0));
    run("UPDATE free_state SET revision=" + std::to_string(kMaxSigned));
    EXPECT_EQ(error_of(save(workspace(kMaxSigned + 1), kMaxSigned)), kRevisionOutOfRangeText);
    EXPECT_EQ(error_of(save(workspace(kMaxSigned), kMaxUnsigned)), kLocalRevisionInvalidText);
    // No revision member at all with the largest expected revision: the row's
    // revision decides first, then the range.
    auto no_member = workspace("");
    EXPECT_EQ(error_of(save(no_member, kMaxUnsigned)), kLocalRegisterChangedText);
    // Read as unsigned, -1 is 18446744073709551615, equal to the expected revision, so the row
    // check passes and the range check has to refuse.
    run("UPDATE free_state SET revision=-1");
    EXPECT_EQ(error_of(save(no_member, kMaxUnsigned)), kRevisionOutOfRangeText);
    EXPECT_EQ(row().revision, -1);
}

TEST_F(FreeState, InvalidPayloadsAreRefusedBeforeAnyKeyIsMade) {
    EXPECT_EQ(error_of(save("not json", 0)), kLocalBackupInvalidText);
    // 5000 nested arrays go far past the depth limit of 128.
    EXPECT_EQ(error_of(save(std::string(5000, '[') + std::string(5000, ']'), 0)), kLocalBackupInvalidText);
    EXPECT_EQ(error_of(save(R"({"revision":1,"mode":"demo","version":1})", 0)),
              "El archivo no es una caja de Zelto Local válida.");
    EXPECT_EQ(seed(), std::nullopt);
}

TEST_F(FreeState, ARowOfAnotherInstallationIsRefusedOnSaveAndAdoptedOnRestore) {
    ASSERT_TRUE(save(workspace(1), 0));
    // 43 characters is the length of a real key id, so only the value differs from this
    // installation's own.
    run("UPDATE free_state SET installation_id='" + std::string(43, 'F') + "'");
    EXPECT_EQ(error_of(save(workspace(2), 1)), kOtherInstallationText);
    EXPECT_EQ(row().installation_id, std::string(43, 'F'));
    ASSERT_TRUE(save(workspace(2), 1, FreeStateWrite::restore));
    EXPECT_EQ(row().installation_id, key_id());
    // The restore rewrote the id, so ordinary saves are accepted again.
    EXPECT_TRUE(save(workspace(3), 2));
}

TEST_F(FreeState, AHandOverHoldsTheDataUnlessCancelled) {
    ASSERT_TRUE(save(workspace(1), 0));
    const auto record = [](const std::string& phase) {
        StoredMigration migration;
        migration.public_state.phase = phase;
        return stored_migration_json(migration);
    };
    run("INSERT INTO zelto_migration VALUES(1,'" + record("completed") + "',x'')");
    for (const auto write : {FreeStateWrite::save, FreeStateWrite::restore}) {
        EXPECT_EQ(error_of(save(workspace(2), 1, write)), kMigrationHoldsDataText);
    }
    // A hand-over stops writes but not reading.
    EXPECT_EQ(read_free_state_payload(*store_).value(), workspace(1));
    run("UPDATE zelto_migration SET metadata='{}'");
    EXPECT_EQ(error_of(save(workspace(2), 1)), kMigrationDamagedText);
    run("UPDATE zelto_migration SET metadata='" + record("cancelled") + "'");
    EXPECT_TRUE(save(workspace(2), 1));
}

TEST_F(FreeState, RepeatedPicturesAreStoredOnceAndLoadedBack) {
    const auto text = workspace(1, true);
    ASSERT_TRUE(save(text, 0));
    const auto stored = row().payload;
    EXPECT_TRUE(stored.starts_with(R"({"format":"quolvane-zelto-local-storage")"));
    EXPECT_LT(stored.size(), text.size());
    // The text was sent indented, but an envelope comes back compact with sorted members, so the
    // comparison is with that form.
    EXPECT_EQ(read_free_state_payload(*store_).value(), nlohmann::json::parse(text).dump());
}

TEST_F(FreeState, ADamagedStoredPayloadBlocksWrites) {
    ASSERT_TRUE(save(workspace(1), 0));
    // The format marker makes this an envelope, and the other four members are absent. Restore is
    // refused too, so the damaged text is not overwritten.
    run(R"(UPDATE free_state SET payload='{"format":"quolvane-zelto-local-storage"}')");
    EXPECT_EQ(read_free_state_payload(*store_).error(), kLocalStorageDamagedText);
    for (const auto write : {FreeStateWrite::save, FreeStateWrite::restore}) {
        EXPECT_EQ(error_of(save(workspace(2), 1, write)), kLocalStorageDamagedText);
    }
    EXPECT_EQ(row().revision, 1);
}

TEST_F(FreeState, TheInstallationKeyIsMadeOnceAndKept) {
    EXPECT_EQ(seed(), std::nullopt);
    const auto first = key_id();
    const auto stored = seed();
    ASSERT_TRUE(stored);
    // 43 characters is what 32 bytes take in base64 without padding.
    EXPECT_EQ(stored->size(), 43u);
    EXPECT_EQ(key_id(), first);
    EXPECT_EQ(seed(), stored);
    EXPECT_EQ(first.size(), 43u);
}

TEST_F(FreeState, DamagedSeedsAreReportedAndLeftAsTheyAre) {
    const std::string valid(43, 'A');
    // Covers padding, the two characters that only the standard alphabet has, and lengths of 42
    // and 44. In the last one, 43 characters carry 258 bits for 256, and a final B leaves a spare
    // bit set.
    for (const std::string& damaged : {valid + "=", std::string(42, 'A') + "+", std::string(42, 'A') + "/",
                                      std::string(42, 'A'), std::string(44, 'A'), std::string(43, 'B')}) {
        testing::plant_secret(std::string(kFreeLocalCredentialService), std::string(kInstallationKeyEntry), damaged);
        EXPECT_EQ(error_of(save(workspace(1), 0)), kInstallationKeyDamagedText) << damaged;
        EXPECT_EQ(seed(), damaged);
    }
    auto locked = database_->lock();
    EXPECT_EQ(read_free_state_row(locked.connection).value(), std::nullopt);
}

TEST_F(FreeState, ALockedKeyringIsAReadFailure) {
    // The outer run only checks that the isolated run returned 0; the keyring is locked solely
    // where running_isolated() holds.
    if (!testing::running_isolated()) {
        EXPECT_EQ(testing::run_isolated(), 0);
        return;
    }
    testing::lock_default_keyring();
    EXPECT_EQ(error_of(save(workspace(1), 0)), kSecureStoreReadText);
}

}  // namespace
}  // namespace orvix
