/*
 * Checks the hand-over helpers and the installation key against fixed vectors, and the database
 * functions against a real SQLite database in memory. The first tests run pure functions over
 * tables of accepted and refused input. The key tests pass seeds straight to the key builder or
 * through a store double that records each lookup. The database tests share a fixture that opens a
 * fresh connection with both tables for each test, and then damage or drop those tables to bring
 * out the error texts.
 */
#include "handover/handover_helpers.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <map>

#include "handover/handover_database.hpp"
#include "handover/installation_key.hpp"
#include "lib/local_database.hpp"

namespace orvix {
namespace {

// Two hex digits make one byte, so "af82" gives 0xAF 0x82. The input must be an even number of hex
// digits, as the converter's result is not looked at here. Empty input, such as the first vector's
// message, returns before the pointer of an empty vector is used.
std::vector<unsigned char> hex_bytes(std::string_view hex) {
    std::vector<unsigned char> bytes(hex.size() / 2);
    if (bytes.empty()) return bytes;
    sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, nullptr, nullptr);
    return bytes;
}

// sodium_bin2hex writes a closing NUL, so the buffer needs one character more than the digits: 64
// signature bytes take 129, and pop_back() then leaves the 128 digits to compare.
std::string hex_text(std::span<const unsigned char> bytes) {
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.pop_back();
    return hex;
}

TEST(HandoverDigest, IsUrlSafeBase64WithoutFill) {
    // This digest contains both "-" and "_", so it would differ under the standard alphabet.
    EXPECT_EQ(sha256_base64url("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    // Even empty text has a digest of 32 bytes. Its 256 bits need 43 characters of six bits each,
    // with no fill added.
    EXPECT_EQ(sha256_base64url("").size(), 43u);
}

TEST(HandoverClock, CountsWholeSecondsFromTheUnixEpoch) {
    EXPECT_EQ(unix_time_seconds_from_ticks(kUnixEpochTicks), 0u);
    // One tick short of six seconds still counts as 5, because the started second is dropped and
    // not rounded.
    EXPECT_EQ(unix_time_seconds_from_ticks(kUnixEpochTicks + 5 * kTicksPerSecond + kTicksPerSecond - 1), 5u);
    // A single tick before the epoch is already an error, so the unsigned result can never wrap
    // around.
    EXPECT_EQ(unix_time_seconds_from_ticks(kUnixEpochTicks - 1).error(), kClockBeforeEpochText);
    EXPECT_EQ(unix_time_seconds_from_ticks(0).error(), kClockBeforeEpochText);
    // 2026-01-01 00:00:00 UTC lies behind every clock these tests run on.
    EXPECT_GT(unix_time_seconds().value(), 1'767'225'600u);
}

TEST(HandoverBase64Url, RefusesFillForeignCharactersAndStrayBits) {
    // "YR" shows the stray-bit rule: Y is 011000 and R is 010001, so the first eight bits give "a"
    // and the remaining 0001 is not zero. "YQ" ends in 0000 and passes. "Y" alone holds six bits,
    // too few for a byte.
    const std::map<std::string, std::optional<std::string>> cases = {
        {"YWJj", "abc"},  {"YWI", "ab"},  {"YQ", "a"},   {"", ""},       {"YQ==", std::nullopt},
        {"YR", std::nullopt},  // the last character carries bits beyond the byte
        {"Y+8", std::nullopt}, {"Y/8", std::nullopt}, {"Y-8", "c\xef"}, {"Y_8", "c\xff"},
        {"Y", std::nullopt},   {"YQ YQ", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto bytes = decode_base64url(text);
        // Stops the test on a mismatch, since the comparison below dereferences the expected text
        // whenever bytes came back.
        ASSERT_EQ(bytes.has_value(), expected.has_value()) << text;
        if (bytes) {
            EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *expected) << text;
        }
    }
}

// One published signature case. Seed, message and signature are hex, while the public key and key
// id are unpadded URL-safe base64, the form InstallationKey gives out. The views point at string
// literals, so they outlive the test.
struct Rfc8032Vector {
    std::string_view seed;
    std::string_view public_key;
    std::string_view key_id;  // SHA-256 of the public key's bytes, worked out apart
    std::string_view message;
    std::string_view signature;
};

TEST(InstallationKeyFromSeed, FollowsTheRfc8032TestVectors) {
    const Rfc8032Vector vectors[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo",
         "If4x36FUomFia_hUBG_SJxt77UtqvkWqWId-9H-XIbk", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2465"
         "5141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb", "PUAXw-hDiVqStwqnTRt-vJyYLM8uxJaMwM1V8Sr0Zgw",
         "OfcT0KZEJT8EUpQhufUbmwiXnQgpWVnE85kO5hf1E58", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
         "b00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7", "_FHNjmIYoaONpH7QAjDwWAgW7RO6MwOsXeuRFUiQgCU",
         "2sBz4BI73qWd2bO9qc9gN_Y6yoJifXq81cSsKd10AD4", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
         "c027beceea1ec40a"},
    };
    for (const auto& vector : vectors) {
        const auto seed = hex_bytes(vector.seed);
        // The span has a fixed extent of 32, so the seed must hold exactly that many bytes; the 64
        // hex digits of each vector provide them.
        const auto key = installation_key_from_seed(std::span<const unsigned char, kInstallationSeedBytes>(seed.data(), 32));
        EXPECT_EQ(key.public_key(), vector.public_key);
        EXPECT_EQ(key.key_id(), vector.key_id);
        const auto message = hex_bytes(vector.message);
        // The message is raw bytes, not text: "af82" is signed as two bytes. For the empty message
        // the view simply has length zero.
        const auto signature = key.sign(std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
        EXPECT_EQ(hex_text(signature), vector.signature);
    }
}

// The credential store as a map; a failure text stands in for a store that cannot be read.
class SeedStoreDouble : public InstallationSeedStore {
public:
    // Records the name first, so a lookup that fails is counted too. A set failure wins over the
    // entry, and the same entry is given for any name. The caller gets a copy, so wiping the text
    // it received leaves the double's entry as it was.
    std::expected<std::optional<std::string>, std::string> read(std::string_view entry_name) override {
        reads.emplace_back(entry_name);
        if (failure) return std::unexpected(*failure);
        return entry;
    }
    // Empty means the store has no such entry, which is an answer and not an error.
    std::optional<std::string> entry;
    std::optional<std::string> failure;
    std::vector<std::string> reads;
};

TEST(LoadInstallationKey, BuildsTheKeyOfTheStoredSeedOnly) {
    // The first RFC 8032 seed as the offline store keeps it.
    const std::string stored = "nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A";
    SeedStoreDouble store;
    store.entry = stored;
    const auto key = load_installation_key(store);
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(key->public_key(), "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo");
    // Checked before the refused seeds are tried, because every further load adds a name to the
    // list.
    EXPECT_EQ(store.reads, std::vector<std::string>{"installation-key"});

    // The last case changes only the final "A" to "B". 43 characters carry 258 bits, two more than
    // the seed needs, and "B" sets the lowest of those two.
    const std::map<std::string, std::string> refused = {
        {stored + "=", "44 characters ending in fill"},
        {stored.substr(0, 42), "31 bytes"},
        {stored + "AA", "33 bytes"},
        {"nWGxne+9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A", "standard alphabet"},
        {"nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2B", "stray trailing bits"},
    };
    for (const auto& [text, why] : refused) {
        store.entry = text;
        EXPECT_EQ(load_installation_key(store).error(), kInstallationKeyInvalidText) << why;
    }
    // A missing entry has its own text, distinct from that of an entry that cannot be used.
    store.entry.reset();
    EXPECT_EQ(load_installation_key(store).error(), kInstallationKeyMissingText);
    store.failure = "No se pudo leer el almacén seguro. Los datos locales se conservan.";
    // The store's own message must come through unchanged, and it takes precedence over the entry,
    // which is still empty here.
    EXPECT_EQ(load_installation_key(store).error(), *store.failure);
}

// Builds the data URL of the given bytes in standard base64. The encoded length includes a closing
// NUL, which pop_back() removes. Without fill the trailing "=" go: 13 bytes give 18 characters
// plus "==", and only the 18 stay.
std::string data_url(std::string_view subtype, const std::string& bytes, bool fill = true) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    if (!fill) text.erase(text.find_last_not_of('=') + 1);
    return "data:image/" + std::string(subtype) + ";base64," + text;
}

TEST(PortableImageDataUrl, AcceptsOnlyKnownPicturesWithinTheirSize) {
    // The explicit length takes the eight signature bytes and leaves out the literal's closing
    // NUL.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
    const std::string jpeg = "\xFF\xD8\xFF\xE0";
    const std::string webp = "RIFF\x04\x00\x00\x00WEBP";
    const std::size_t limit = 2'097'152;
    // Exactly at the limit of 2,097,152 decoded bytes: three signature bytes and the rest filler.
    // One byte more must be refused.
    const std::string largest = std::string("\xFF\xD8\xFF", 3) + std::string(limit - 3, 'x');
    // The subtype has to match in lower case and agree with the leading bytes, so JPEG bytes under
    // "png" fail. The long run of "A" is one character more than the 2,796,204 that the largest
    // picture takes in base64 with fill.
    const std::vector<std::pair<std::string, bool>> cases = {
        {data_url("png", png), true},
        {data_url("png", png + "x", false), true},  // the fill left out
        {data_url("jpeg", jpeg), true},
        {std::string("data:image/webp;base64,UklGRgQAAABXRUJQ"), true},  // exactly 12 bytes
        {data_url("webp", webp.substr(0, 11)), false},
        {data_url("jpeg", largest), true},
        {data_url("jpeg", largest + "x"), false},
        {"data:image/png;base64,", false},
        {data_url("jpg", jpeg), false},
        {data_url("PNG", png), false},
        {data_url("png;charset=utf-8", png), false},
        {data_url("jpeg", "\xFF\xD8\xFE"), false},
        {data_url("png", jpeg), false},
        {"data:image/png;base64," + std::string(2'796'205, 'A'), false},
        {"data:image/png;base64,iVBORw0KGgo=", true},
        {"data:image/png;base64,iVBORw0KGgo==", false},  // more fill than belongs
        {"data:image/png;base64,iVBORw0KGgp", false},   // stray trailing bits
        {"data:image/png;base64,iVBO Rw0KGgo", false},
        {"DATA:image/png;base64,iVBORw0KGgo", false},
        {"data:image/", false},
    };
    for (const auto& [text, portable] : cases) {
        // Only the first 60 characters go into the failure text, as some cases are millions of
        // characters long.
        EXPECT_EQ(is_portable_image_data_url(text), portable) << text.substr(0, 60);
    }
}

// Gives each test its own database in memory, so dropping a table in one test cannot affect
// another. CHECK(id=1) limits both tables to a single row.
class HandoverDatabase : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sqlite3_open(":memory:", &connection_), SQLITE_OK);
        ASSERT_TRUE(execute_batch(connection_,
                                  "CREATE TABLE free_state(id INTEGER PRIMARY KEY CHECK(id=1),installation_id TEXT NOT "
                                  "NULL,revision INTEGER NOT NULL,payload TEXT NOT NULL);"
                                  "CREATE TABLE zelto_migration(id INTEGER PRIMARY KEY CHECK(id=1),metadata TEXT NOT "
                                  "NULL,archive BLOB NOT NULL);"));
    }
    // Runs even when SetUp() failed; sqlite3_close() accepts a null connection.
    void TearDown() override { sqlite3_close(connection_); }
    // A failed ASSERT leaves only this helper, so the test is marked failed but its next lines
    // still run.
    void run(const std::string& sql) { ASSERT_TRUE(execute_batch(connection_, sql.c_str())); }

    sqlite3* connection_ = nullptr;
};

TEST_F(HandoverDatabase, ReadsTheRegisterRowOrGivesTheDatabaseText) {
    // An empty table is a success that holds no row, not an error.
    EXPECT_EQ(read_free_state_row(connection_).value(), std::nullopt);
    run("INSERT INTO free_state VALUES(1,'key-id',7,'{}');");
    const auto row = read_free_state_row(connection_);
    ASSERT_TRUE(row.has_value()) << row.error();
    EXPECT_EQ(*row, (FreeStateRow{"key-id", 7, "{}"}));
    // SQLite keeps text that is not a number as text even in an INTEGER column, so this update
    // succeeds and the reader has to notice the wrong type.
    run("UPDATE free_state SET revision='siete';");
    EXPECT_EQ(read_free_state_row(connection_).error(), "datatype mismatch");
    run("DROP TABLE free_state;");
    EXPECT_NE(read_free_state_row(connection_).error().find("free_state"), std::string::npos);
}

TEST_F(HandoverDatabase, LoadsTheStoredHandOverOrReportsItDamaged) {
    const auto none = load_stored_migration(connection_);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    // "{}" is valid JSON but lacks the record's members, so it counts as damaged.
    run("INSERT INTO zelto_migration VALUES(1,'{}',x'00');");
    EXPECT_EQ(load_stored_migration(connection_).error(), kMigrationDamagedText);
    StoredMigration held;
    held.public_state.phase = "completed";
    // A sound record to derive the damaged ones from, so that each differs from a loadable text by
    // one change.
    const std::string sound = stored_migration_json(held);
    run("UPDATE zelto_migration SET metadata='" + sound + "';");
    EXPECT_EQ(load_stored_migration(connection_).value()->public_state.phase, "completed");
    // Edits a copy of the sound text. The searched part must occur in it, otherwise replace()
    // throws.
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = sound;
        return text.replace(text.find(from), from.size(), to);
    };
    // Members written twice are refused at the top level and inside "public", even where the last
    // value alone would be fine. A 0 does not pass for false, and 200 nested arrays are not a
    // record. No text may contain a single quote, since it is pasted into an SQL literal.
    for (const std::string& damaged :
         {std::string("no es JSON"), replaced(R"("originalHash":"")", R"("originalHash":"","originalHash":"")"),
          replaced(R"("phase":"completed")", R"("phase":"cancelled","phase":"completed")"),
          replaced(R"("importAttempted":false)", R"("importAttempted":0)"), std::string(200, '[') + std::string(200, ']')}) {
        run("UPDATE zelto_migration SET metadata='" + damaged + "';");
        EXPECT_EQ(load_stored_migration(connection_).error(), kMigrationDamagedText) << damaged.substr(0, 80);
    }
    // A database failure is reported with SQLite's own text, which names the table, and not as a
    // damaged record.
    run("DROP TABLE zelto_migration;");
    EXPECT_NE(load_stored_migration(connection_).error().find("zelto_migration"), std::string::npos);
}

TEST_F(HandoverDatabase, SavesTheRecordWithoutTouchingTheArchive) {
    StoredMigration migration;
    migration.public_state.phase = "prepared";
    migration.original_hash = "orig";
    // The row exists before the save, with a two-byte archive to compare afterwards.
    run("INSERT INTO zelto_migration VALUES(1,'{}',x'0102');");
    ASSERT_TRUE(save_stored_migration(connection_, migration).has_value());
    const auto loaded = load_stored_migration(connection_);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(**loaded, migration);
    sqlite3_stmt* archive = nullptr;
    // hex() turns the blob into text, so it can be compared as a C string.
    ASSERT_EQ(sqlite3_prepare_v2(connection_, "SELECT hex(archive) FROM zelto_migration", -1, &archive, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(archive), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(archive, 0)), "0102");
    // The text of the column is valid only until here. The statement must be finished before the
    // table is dropped, as an open SELECT would lock it, and before the connection closes.
    sqlite3_finalize(archive);

    migration.original_hash = "\xff";  // not UTF-8: cannot be written as JSON
    EXPECT_EQ(save_stored_migration(connection_, migration).error(), kMigrationNotSavedText);
    run("DROP TABLE zelto_migration;");
    EXPECT_NE(save_stored_migration(connection_, StoredMigration{}).error().find("zelto_migration"), std::string::npos);
}

}  // namespace
}  // namespace orvix
