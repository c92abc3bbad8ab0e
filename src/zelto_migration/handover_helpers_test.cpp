/*
 * These tests pin down the hand-over helpers: text encodings, the clock, the signing key, seed and
 * image checks, and the two table readers. The pure helpers are called directly with known answers
 * or with inputs that each break a rule. The table readers run through the StoredRows fixture,
 * which opens a database in a temporary folder and creates both tables empty. A test then writes
 * rows through run() and compares either the value read back or the exact failure text.
 */
#include "zelto_migration/handover_helpers.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "lib/local_database.hpp"
#include "testing/test_support.hpp"

namespace orvix {
namespace {

// libsodium's encoded length counts the terminating NUL that sodium_bin2base64 writes, so the
// buffer is allocated with it and shortened by one afterwards. For 32 bytes without padding that
// is 44 allocated and 43 returned.
std::string base64(std::string_view bytes, int variant = sodium_base64_VARIANT_ORIGINAL) {
    std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant);
    text.resize(text.size() - 1);
    return text;
}

// The explicit length 8 takes exactly the PNG signature, and resize() then fills up to the wanted
// size with 'x'. A size of 8 therefore gives a bare signature, and a size below 8 would cut it.
std::string png_url(std::size_t size) {
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    bytes.resize(size, 'x');
    return "data:image/png;base64," + base64(bytes);
}

TEST(HandoverHelpers, DigestIsUnpaddedBase64url) {
    EXPECT_EQ(sha256_base64url("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}

TEST(HandoverHelpers, ClockBefore1970IsRefused) {
    EXPECT_EQ(unix_time_seconds_at({0, 0}), 0u);
    // The nanoseconds are dropped, not rounded: 999'999'999 of them still leave the second at
    // 1'700'000'000.
    EXPECT_EQ(unix_time_seconds_at({1'700'000'000, 999'999'999}), 1'700'000'000u);
    // A timespec before the epoch has negative seconds and non-negative nanoseconds. This reading
    // is only 100 ns before 1970, so it shows that the sign of the seconds decides and nothing is
    // rounded up to 0.
    EXPECT_EQ(unix_time_seconds_at({-1, 999'999'900}).error(), kClockBefore1970Text);
    EXPECT_TRUE(unix_time_seconds().has_value());
}

// RFC 8032, test 1: the seed's public key, and the key id as its digest.
TEST(HandoverHelpers, KeyFromSeedFollowsEd25519) {
    std::array<unsigned char, 32> seed{};
    const std::string seed_hex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
    const std::string public_hex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
    sodium_hex2bin(seed.data(), seed.size(), seed_hex.data(), seed_hex.size(), nullptr, nullptr, nullptr);
    std::string public_key(32, '\0');
    sodium_hex2bin(reinterpret_cast<unsigned char*>(public_key.data()), 32, public_hex.data(), public_hex.size(), nullptr,
                   nullptr, nullptr);
    const auto key = installation_key_from_seed(seed);
    // publicKey is the base64url text of the raw key, while keyId is the digest of the 32 raw
    // bytes, not of that text.
    EXPECT_EQ(key.publicKey, base64(public_key, sodium_base64_VARIANT_URLSAFE_NO_PADDING));
    EXPECT_EQ(key.keyId, sha256_base64url(public_key));
}

TEST(HandoverHelpers, SeedTextMustBe32BytesOfUnpaddedBase64url) {
    // Bytes of 0xfb split into the 6-bit values 62, 63, 47 and 59, so the text contains '-' and
    // '_'. The same bytes in the standard alphabet contain '+' and '/', which makes the two
    // alphabets tell apart at equal length.
    const std::string valid = base64(std::string(32, '\xfb'), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    ASSERT_EQ(valid.size(), 43u);
    EXPECT_TRUE(decode_installation_seed(valid));
    const std::string std_alphabet = base64(std::string(32, '\xfb'), sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    // The lengths around 43 are covered from both sides: 31 bytes encode to 42 characters and 33
    // bytes to 44. The last entry keeps 43 characters but ends in 'B', whose value 1 sets one of
    // the two low bits that a 32-byte text must leave at zero.
    for (const std::string& damaged :
         {valid + "=", std_alphabet, valid.substr(0, 42), valid + "A",
          base64(std::string(31, 'a'), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
          base64(std::string(33, 'a'), sodium_base64_VARIANT_URLSAFE_NO_PADDING), valid.substr(0, 42) + "B"}) {
        EXPECT_FALSE(decode_installation_seed(damaged)) << damaged;
    }
}

TEST(HandoverHelpers, PortableImagesAreSmallSignedPngJpegOrWebp) {
    // The WebP signature spans 12 bytes: "RIFF", four bytes of any value, then "WEBP". Cutting the
    // text to 11 bytes leaves it incomplete.
    const std::string webp = "RIFF\x01\x02\x03\x04WEBP";
    // The two large PNG cases sit on either side of the limit of 2'097'152 bytes. Both that size
    // and one byte more encode to 2'796'204 characters, the first with one '=' and the second with
    // none, so the text length alone can't separate them. The last case has a payload longer than
    // that.
    const struct {
        std::string url;
        bool portable;
    } cases[] = {
        {png_url(8), true},
        {"data:image/png;base64,", false},
        {"data:image/jpg;base64," + base64("\xFF\xD8\xFF"), false},
        {"data:image/jpeg;base64," + base64("\xFF\xD8\xFF"), true},
        {"data:image/jpeg;base64," + base64("\xFF\xD8\xFE"), false},
        {"data:image/PNG;base64," + base64("\x89PNG\r\n\x1a\n"), false},
        {"data:image/png;charset=utf-8;base64," + base64("\x89PNG\r\n\x1a\n"), false},
        {"data:image/webp;base64," + base64(webp), true},
        {"data:image/webp;base64," + base64(webp.substr(0, 11)), false},
        {"data:image/jpeg;base64," + base64("\xFF\xD8\xFF\x00", sodium_base64_VARIANT_ORIGINAL_NO_PADDING), true},
        {"data:image/jpeg;base64,/9j/AA=", false},  // wrong fill
        {"data:image/jpeg;base64,/9j/AB==", false}, // trailing bits
        {png_url(2'097'152), true},
        {png_url(2'097'153), false},
        {"data:image/png;base64," + base64("\x89PNG\r\n\x1a\n") + std::string(2'796'205, 'A'), false},
    };
    // The failure message is cut to 60 characters because some of these URLs run to millions.
    for (const auto& [url, portable] : cases) EXPECT_EQ(is_portable_image_data_url(url), portable) << url.substr(0, 60);
}

// The members are destroyed in reverse order, so database_ gives up its handle before folder_
// goes. Keep them declared in this order.
class StoredRows : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_local_database(folder_.path() / "db.sqlite");
        ASSERT_TRUE(opened);
        database_ = *opened;
        auto locked = database_->lock();
        // The primary key together with CHECK(id=1) allows at most one row in each table, which is
        // why later changes are made with UPDATE.
        ASSERT_TRUE(execute_batch(locked.connection,
                                  "CREATE TABLE free_state(id INTEGER PRIMARY KEY CHECK(id=1),installation_id TEXT NOT "
                                  "NULL,revision INTEGER NOT NULL,payload TEXT NOT NULL);CREATE TABLE "
                                  "zelto_migration(id INTEGER PRIMARY KEY CHECK(id=1),metadata TEXT NOT NULL,archive "
                                  "BLOB NOT NULL);"));
    }
    // A failed ASSERT_TRUE returns from run() only: the test is marked as failed, but its
    // remaining lines still execute.
    void run(const std::string& sql) {
        auto locked = database_->lock();
        ASSERT_TRUE(execute_batch(locked.connection, sql.c_str()));
    }
    // The lock lasts for the whole read, as load_stored_migration() requires, and the result is
    // returned by value, so it stays usable afterwards.
    auto migration() {
        auto locked = database_->lock();
        return load_stored_migration(locked.connection);
    }

    testing::TempFolder folder_;
    std::shared_ptr<LocalDatabase> database_;
};

TEST_F(StoredRows, FreeStateRowIsReadWithItsColumnTypes) {
    {
        auto locked = database_->lock();
        // An empty table is a success that holds no row, not an error.
        EXPECT_EQ(read_free_state_row(locked.connection).value(), std::nullopt);
    }
    run("INSERT INTO free_state VALUES(1,'key',7,'{}')");
    {
        auto locked = database_->lock();
        const auto row = read_free_state_row(locked.connection).value();
        ASSERT_TRUE(row);
        EXPECT_EQ(row->installation_id, "key");
        EXPECT_EQ(row->revision, 7);
        EXPECT_EQ(row->payload, "{}");
    }
    // The INTEGER column would turn '7' into a number, but 'seven' can't be converted and is
    // stored as text. That gives the reader a column of the wrong type.
    run("UPDATE free_state SET revision='seven'");
    auto locked = database_->lock();
    EXPECT_EQ(read_free_state_row(locked.connection).error(), "datatype mismatch");
}

TEST_F(StoredRows, MigrationRecordIsReadAsFarAsItsPhase) {
    EXPECT_EQ(migration().value(), std::nullopt);
    const std::string sound =
        R"({"public":{"phase":"completed"},"originalHash":"h","importAttempted":false,"requests":{}})";
    run("INSERT INTO zelto_migration VALUES(1,'" + sound + "',x'')");
    EXPECT_EQ(migration().value()->phase, "completed");
    // Each text breaks the record in a different way: missing members, no JSON at all, an unknown
    // phase, a repeated member at either level, a number in place of a boolean, and 200 nested
    // arrays. All of them must end in the same text, even where the phase itself is readable.
    for (const std::string& damaged :
         {std::string("{}"), std::string("not json"),
          std::string(R"({"public":{"phase":"done"},"originalHash":"h","importAttempted":false,"requests":{}})"),
          std::string(R"({"public":{"phase":"cancelled","phase":"completed"},"originalHash":"h","importAttempted":false,"requests":{}})"),
          std::string(R"({"public":{"phase":"cancelled"},"public":{"phase":"cancelled"},"originalHash":"h","importAttempted":false,"requests":{}})"),
          std::string(R"({"public":{"phase":"cancelled"},"originalHash":"h","importAttempted":0,"requests":{}})"),
          std::string(200, '[') + std::string(200, ']')}) {
        run("UPDATE zelto_migration SET metadata='" + damaged + "'");
        EXPECT_EQ(migration().error(), kMigrationStateDamagedText) << damaged.substr(0, 80);
    }
}

}  // namespace
}  // namespace orvix
