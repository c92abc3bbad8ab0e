/*
 * Checks how a stored device identity is read, created and written back. A table feeds hand-built
 * JSON to the parser, which takes several spellings of the id but a single form of the secret.
 * Fresh identities are then checked for shape and difference, and one goes through serialize and
 * parse. The same record helper builds the table's input and the expected serialized text, so a
 * change to the stored layout shows up in both places.
 */
#include "orvix_device/credential.hpp"

#include <gtest/gtest.h>


namespace orvix {
namespace {

const std::string kId = "8c1c7a0e-59a5-4d6e-9a55-2c51b1c7a1f3";
// 43 characters; the table's bad secrets are cut from it or change one character, so each breaks a
// single rule.
const std::string kSecret = "q86wCvXYaRUonq5BQVH7bXmI2lP0PdzPj12wBgNApVS";

std::string record(const std::string& id, const std::string& secret, const std::string& extra = "") {
    // The extra text lands between the secret's closing quote and the brace, so it has to bring
    // its own leading comma, as in ,"name":"x".
    return R"({"version":1,"installationId":")" + id + R"(","secret":")" + secret + "\"" + extra + "}";
}

TEST(OrvixCredential, StoredRecordTable) {
    const struct {
        const char* label;
        std::string text;
        bool valid;
    } cases[] = {
        {"canonical", record(kId, kSecret), true},
        {"upper-case id", record("8C1C7A0E-59A5-4D6E-9A55-2C51B1C7A1F3", kSecret), true},
        {"32-digit id", record("8c6b9fa9830f1c9b4bd8c13acdc7a967", kSecret), true},
        {"braced id", record("{" + kId + "}", kSecret), true},
        {"URN id", record("urn:uuid:" + kId, kSecret), true},
        {"members in another order", R"({"secret":")" + kSecret + R"(","version":1,"installationId":")" + kId + "\"}", true},
        {"fourth member", record(kId, kSecret, R"(,"name":"x")"), false},
        {"repeated member", record(kId, kSecret, R"(,"secret":")" + kSecret + "\""), false},
        {"missing member", R"({"version":1,"installationId":")" + kId + "\"}", false},
        {"version 2", R"({"version":2,"installationId":")" + kId + R"(","secret":")" + kSecret + "\"}", false},
        {"version as text", R"({"version":"1","installationId":")" + kId + R"(","secret":")" + kSecret + "\"}", false},
        {"id not a UUID", record("8c1c7a0e-59a5-4d6e-9a55-2c51b1c7a1fz", kSecret), false},
        {"42-character secret", record(kId, kSecret.substr(0, 42)), false},
        {"secret with standard alphabet", record(kId, "+" + kSecret.substr(1)), false},
        {"secret with stray low bits", record(kId, kSecret.substr(0, 42) + "B"), false},
        {"secret padded", record(kId, kSecret.substr(0, 42) + "="), false},
        {"characters after the object", record(kId, kSecret) + "x", false},
        {"not JSON", "version=1", false},
        {"an array", "[1]", false},
    };
    // The padded and stray-bit secrets keep all 43 characters, so length alone cannot refuse them.
    // 43 base64 characters hold 258 bits, two more than 32 bytes need, and a final B sets one of
    // those two.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_orvix_credential(c.text).has_value(), c.valid) << c.label;
    }
}

// Lower-case hexadecimal in the 8-4-4-4-12 form, version 4, variant 10xx.
bool is_random_uuid(std::string_view text) {
    constexpr std::string_view kShape = "xxxxxxxx-xxxx-4xxx-vxxx-xxxxxxxxxxxx";
    constexpr std::string_view kHex = "0123456789abcdef";
    if (text.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char shape = kShape[i];
        // Only x and v are wildcards; the hyphens and the 4 in the shape must match themselves.
        const bool fits = shape == 'x'   ? kHex.find(c) != std::string_view::npos
                          : shape == 'v' ? std::string_view("89ab").find(c) != std::string_view::npos
                                         : c == shape;
        if (!fits) return false;
    }
    return true;
}

TEST(OrvixCredential, FreshIdentity) {
    const auto first = new_orvix_credential();
    const auto second = new_orvix_credential();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(is_random_uuid(first->installation_id)) << first->installation_id;
    EXPECT_EQ(first->secret.size(), kOrvixSecretLength);
    EXPECT_NE(first->installation_id, second->installation_id);
    EXPECT_NE(first->secret, second->secret);

    const auto text = serialize_orvix_credential(*first);
    ASSERT_TRUE(text);
    // Compares the whole text, so member order and the absence of spaces are part of what is
    // checked.
    EXPECT_EQ(*text, record(first->installation_id, first->secret));
    const auto back = parse_orvix_credential(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->secret, first->secret);
}

// A record that cannot be written as JSON text is refused, never stored cut or escaped.
TEST(OrvixCredential, ARecordThatIsNotTextIsNotPrepared) {
    auto credential = new_orvix_credential();
    ASSERT_TRUE(credential);
    // The byte 0xFF occurs nowhere in valid UTF-8, and overwriting one character leaves the
    // secret's length as it was.
    credential->secret[5] = '\xff';
    EXPECT_EQ(serialize_orvix_credential(*credential), std::unexpected(std::string(kIdentityNotPreparedText)));
}

}  // namespace
}  // namespace orvix
