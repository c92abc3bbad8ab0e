/*
 * Tests the minisign parsers and verifier against files produced by the real minisign command,
 * which must be installed. The fixture writes a message and makes two key pairs in a temporary
 * folder before each test; its helpers sign that message and hand the resulting files to the
 * parsers as base64. The tests cover both signature forms, altered inputs and malformed documents.
 */
#include "zelto_updater/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "testing/test_support.hpp"

namespace orvix {
namespace {

std::string base64(std::string_view bytes) {
    // The encoded length includes a terminating zero, which libsodium writes and the pop_back
    // below removes.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating zero
    return out;
}

// The span borrows the string's bytes, so the string must stay alive while it is used.
std::span<const unsigned char> as_bytes(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Keys and signatures made by Debian's minisign for this run only.
class MinisignTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        message_ = "MZ" + std::string(3000, 'x') + "fin";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // minisign signs it.
        std::ofstream(dir() / "installer.exe", std::ios::binary) << message_;
        make_key("key");
        make_key("other");
    }

    std::filesystem::path dir() const { return folder_.path(); }

    void make_key(const std::string& name) {
        // -W makes a key without a password, so neither this command nor later signing stops at a
        // prompt.
        const std::string command = "minisign -G -W -p '" + (dir() / (name + ".pub")).string() + "' -s '" +
                                    (dir() / (name + ".key")).string() + "' > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // The base64 of the signature file minisign writes.
    std::string sign(const std::string& key, const std::string& comment, bool legacy) {
        // The name depends on the key and the form, as in "key.prehashed.minisig"; the test of
        // document shapes reads that file back by name.
        const auto signature = dir() / (key + (legacy ? ".legacy" : ".prehashed") + ".minisig");
        const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
                                    (dir() / (key + ".key")).string() + "' -m '" +
                                    (dir() / "installer.exe").string() + "' -x '" + signature.string() + "' -t '" +
                                    comment + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return base64(testing::read_file(signature));
    }

    MinisignPublicKey key(const std::string& name) {
        const auto parsed = parse_minisign_public_key(base64(testing::read_file(dir() / (name + ".pub"))));
        EXPECT_TRUE(parsed);
        // A failed parse falls back to a zeroed key, so the test records the failure above instead
        // of reading an empty optional.
        return parsed.value_or(MinisignPublicKey{});
    }

    testing::TempFolder folder_;
    std::string message_;
};

TEST_F(MinisignTest, VerifiesPrehashedAndLegacySignaturesOfMinisign) {
    // Runs once for the prehashed form and once for the legacy one, which -l selects.
    for (const bool legacy : {false, true}) {
        const auto signature = parse_minisign_signature(sign("key", "version:0.4.4", legacy));
        ASSERT_TRUE(signature);
        EXPECT_EQ(signature->prehashed, !legacy);
        EXPECT_EQ(signature->trusted_comment, "version:0.4.4");
        EXPECT_TRUE(verify_minisign(key("key"), *signature, as_bytes(message_))) << legacy;
    }
}

TEST_F(MinisignTest, RefusesAnotherFileAnotherKeyAndAnAlteredComment) {
    for (const bool legacy : {false, true}) {
        auto signature = *parse_minisign_signature(sign("key", "version:0.4.4", legacy));
        auto altered = message_;
        // Flipping the lowest bit turns the final "n" into "o", so the length stays the same and
        // only the content differs.
        altered.back() ^= 1;
        EXPECT_FALSE(verify_minisign(key("key"), signature, as_bytes(altered)));
        EXPECT_FALSE(verify_minisign(key("other"), signature, as_bytes(message_)));
        // Another key under this key's id still does not verify.
        auto impostor = key("other");
        impostor.key_id = key("key").key_id;
        EXPECT_FALSE(verify_minisign(impostor, signature, as_bytes(message_)));
        // The signature over the file still holds here, so only the global signature can refuse
        // the new comment.
        signature.trusted_comment = "version:0.4.5";
        EXPECT_FALSE(verify_minisign(key("key"), signature, as_bytes(message_)));
    }
}

TEST_F(MinisignTest, RefusesDocumentsOfTheWrongShape) {
    const auto pub = testing::read_file(dir() / "key.pub");
    EXPECT_TRUE(parse_minisign_public_key(base64(pub)));
    EXPECT_FALSE(parse_minisign_public_key(pub));  // the file itself, not its base64
    EXPECT_FALSE(parse_minisign_public_key(base64(pub.substr(pub.find('\n') + 1))));  // no comment line
    // An added third line must fail even though the first two are intact.
    EXPECT_FALSE(parse_minisign_public_key(base64(pub + "extra\n")));

    // Called for the file it leaves in the folder; the returned base64 is not needed.
    sign("key", "version:0.4.4", false);
    const auto document = testing::read_file(dir() / "key.prehashed.minisig");
    EXPECT_TRUE(parse_minisign_signature(base64(document)));
    EXPECT_FALSE(parse_minisign_signature(base64(pub)));
    // Cutting at the last "trusted comment" leaves two of the four lines.
    EXPECT_FALSE(parse_minisign_signature(base64(document.substr(0, document.rfind("trusted comment")))));
    // "RUQ" begins an "ED" line; "RWx" makes it another algorithm.
    auto other_algorithm = document;
    // Three base64 characters hold 18 bits: the two algorithm bytes and two bits of the key id.
    // "RWx" decodes to "El", so the line keeps its length and only the algorithm check can refuse
    // it.
    other_algorithm.replace(other_algorithm.find('\n') + 1, 3, "RWx");
    EXPECT_FALSE(parse_minisign_signature(base64(other_algorithm)));
}

}  // namespace
}  // namespace orvix
