/*
 * Checks the receipt-key readers and verify_completion_receipt with receipts from three sources:
 * PyJWT in a Python child process, parts put together by hand, and the fake service signing with
 * its own key. stored_migration gives the record and claims_of the claims that fit it, so a
 * refusal case starts from something acceptable and spoils it. Every refusal is compared with its
 * exact text, which also pins the order of the checks: a foreign signer, for example, is reported
 * even when the signature is bad too.
 */
#include "handover/completion_receipt.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "handover/handover_helpers.hpp"
#include "testing/fake_service.hpp"

namespace orvix {
namespace {

using framework::Json;

// A seed of the test's own: the receipts PyJWT mints are signed with it.
constexpr std::string_view kPythonSeedHex = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
// Must be the public half of kPythonSeedHex. If only one of the two changes, the receipts minted
// by PyJWT fail their signature check.
constexpr std::string_view kPythonPublicKey = "PUAXw-hDiVqStwqnTRt-vJyYLM8uxJaMwM1V8Sr0Zgw";
// The hand-written headers in RefusesMalformedReceiptsWithTheirOwnTexts repeat this id as a
// literal, so both have to change together.
constexpr std::string_view kPythonKeyId = "receipts-2026";

// Mints receipts with PyJWT: every case's claims and extra headers, and one receipt
// padded through its job id and register to exactly `padTo` bytes.
constexpr std::string_view kMintScript = R"PY(
import json, sys, jwt
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
minting = json.load(open(sys.argv[1]))
key = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(minting["seed"]))
out = {name: jwt.encode(case["claims"], key, algorithm="EdDSA", headers=case["headers"])
       for name, case in minting["cases"].items()}
padded = None
for job in range(minting["padTo"]):
    for extra in range(3):
        claims = dict(minting["base"], jobId="j" * job, registerDocumentId=minting["base"]["registerDocumentId"] + "r" * extra)
        receipt = jwt.encode(claims, key, algorithm="EdDSA", headers={"kid": minting["kid"]})
        if len(receipt) == minting["padTo"]:
            padded = {"receipt": receipt, "claims": claims}
            break
    if padded:
        break
print(json.dumps({"receipts": out, "padded": padded}))
)PY";

// The record that receipts are checked against. Tests that need a different one copy it and change
// the copy, as with the missing job id and the padded job id.
NativeMigration stored_migration() {
    NativeMigration migration;
    migration.installation_id = "If4x36FUomFia_hUBG_SJxt77UtqvkWqWId-9H-XIbk";
    migration.target = {"tenant-cafe-norte", "branch-centro", "register-caja-1"};
    migration.source_revision = 12;
    migration.snapshot_hash = "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0";
    migration.job_id = "6f1c2b1e-9a3d-4c55-8e0f-1a2b3c4d5e6f";
    migration.phase = "importing";
    return migration;
}

// Copies the record's own values into the claims, so the result matches that record until a test
// overrides a member. The job id is dereferenced without a check: the record passed in must have
// one.
Json claims_of(const NativeMigration& migration, std::string_view status) {
    Json claims = Json::object();
    claims["iss"] = "quolvane-zelto";
    claims["aud"] = "quolvane-zelto-migration";
    claims["sub"] = migration.installation_id;
    claims["status"] = status;
    claims["jobId"] = *migration.job_id;
    claims["snapshotHash"] = migration.snapshot_hash;
    claims["sourceRevision"] = migration.source_revision;
    claims["tenantDocumentId"] = migration.target.tenant_document_id;
    claims["branchDocumentId"] = migration.target.branch_document_id;
    claims["registerDocumentId"] = migration.target.register_document_id;
    // A positive time is needed here, since 0 and negative values are refused as a mismatch. The
    // PyJWT test also compares this exact number with the verified claims.
    claims["iat"] = 1765000000;
    return claims;
}

// Hands the cases to Python through a file and takes the receipts back as the JSON the script
// prints. Only standard output is captured; Python's error messages go to the test's own standard
// error.
Json run_python(const Json& minting) {
    ::orvix::testing::TempFolder folder;
    const auto script = folder.path() / "mint.py";
    const auto input = folder.path() / "minting.json";
    // Both streams are temporaries, destroyed at the end of their statement. That flushes and
    // closes the files before Python opens them.
    std::ofstream(script) << kMintScript;
    std::ofstream(input) << minting.dump();
    // The Debian interpreter, which the packaged PyJWT belongs to.
    const std::string command = "/usr/bin/python3 " + script.string() + " " + input.string();
    // pclose waits for the child to end. The pipe is declared after the folder and so is destroyed
    // first, which means Python has finished before the folder object goes away.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    // fgets delivers at most 4095 characters at a time, so the printed line, which holds a receipt
    // of 16,384 bytes, arrives in several pieces that are joined in order.
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
    return Json::parse(output);
}

// Encodes a text as one receipt part, so that headers and claims PyJWT would not write can be put
// together by hand.
std::string base64url_of(std::string_view text) {
    return base64url_text(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// Separates the two failure texts: an empty id or key counts as missing, while a value that is
// present but unusable counts as invalid.
TEST(TrustedReceiptKey, IsTakenFromTheDeploymentValuesOrExplainsWhyNot) {
    EXPECT_EQ(trusted_receipt_key_from_texts("", kPythonPublicKey).error(), kReceiptKeyMissingText);
    EXPECT_EQ(trusted_receipt_key_from_texts("k", "").error(), kReceiptKeyMissingText);
    // Without its first character the key has 42 characters, which hold only 31 whole bytes.
    EXPECT_EQ(trusted_receipt_key_from_texts("k", kPythonPublicKey.substr(1)).error(), kReceiptKeyInvalidText);
    // A 32-byte key takes 43 characters: 258 bits, of which the last 2 must be zero. The four
    // values break this in turn: "=" fill, a "+" from the standard alphabet, a final "B" that sets
    // one of the spare bits, and 44 characters, which decode to 33 bytes.
    for (const std::string& public_key :
         {std::string(kPythonPublicKey) + "=", std::string(42, 'A') + "+", std::string(43, 'B'), std::string(44, 'A')}) {
        EXPECT_EQ(trusted_receipt_key_from_texts("k", public_key).error(), kReceiptKeyInvalidText) << public_key;
    }
    // The byte 0xFF cannot occur in UTF-8, so this id is refused although the key beside it is
    // good.
    EXPECT_EQ(trusted_receipt_key_from_texts("k\xff", kPythonPublicKey).error(), kReceiptKeyInvalidText);
    EXPECT_EQ(trusted_receipt_key_from_texts("kid-1", std::string(43, 'A')).value().key_id, "kid-1");

    framework::AppConfig config;
    // Members that are present but empty give the same text as values passed in empty. The same
    // configuration is then filled in and read again.
    config.plugins = Json::parse(R"({"zeltoMigration":{"receiptKeyId":"","receiptPublicKey":""}})");
    EXPECT_EQ(read_trusted_receipt_key(config).error(), kReceiptKeyMissingText);
    config.plugins["zeltoMigration"]["receiptKeyId"] = kPythonKeyId;
    config.plugins["zeltoMigration"]["receiptPublicKey"] = kPythonPublicKey;
    const auto key = read_trusted_receipt_key(config);
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(key->key_id, kPythonKeyId);
    // Encoding the stored bytes again gives the configured text, which shows that the key was
    // decoded without loss.
    EXPECT_EQ(base64url_text(key->public_key), kPythonPublicKey);
}

// Collects all cases first, has a single Python run sign them, and then verifies each receipt by
// its name. These receipts carry a genuine signature, so a refusal comes from the header or claims
// and not from the signing.
TEST(CompletionReceipt, VerifiesReceiptsThatPyJwtMints) {
    const NativeMigration migration = stored_migration();
    const Json kid = Json::object({{"kid", kPythonKeyId}});
    // Starts from the accepted claims and sets one member. A name that is not there yet, such as
    // "nbf", is added as an extra claim.
    const auto with = [&](std::string_view name, const Json& value) {
        Json claims = claims_of(migration, "committed");
        claims[std::string(name)] = value;
        return claims;
    };
    Json cases = Json::object();
    const auto add = [&](std::string name, Json claims, Json headers) {
        cases[name] = Json::object({{"claims", std::move(claims)}, {"headers", std::move(headers)}});
    };
    add("committed", claims_of(migration, "committed"), kid);
    add("cancelled", claims_of(migration, "cancelled"), kid);
    // PyJWT writes a typ of "JWT" by itself; a null in the extra headers makes it leave the member
    // out.
    add("without typ", claims_of(migration, "committed"), Json::object({{"kid", kPythonKeyId}, {"typ", nullptr}}));
    add("typ in lower case", claims_of(migration, "committed"), Json::object({{"kid", kPythonKeyId}, {"typ", "jwt"}}));
    // Signed with the right key, so the key id alone causes the refusal.
    add("another kid", claims_of(migration, "committed"), Json::object({{"kid", "receipts-2025"}}));
    add("iat 0", with("iat", 0), kid);
    add("iat negative", with("iat", -5), kid);
    add("another register", with("registerDocumentId", "register-caja-2"), kid);
    add("another installation", with("sub", "otra"), kid);
    add("another revision", with("sourceRevision", 13), kid);
    add("another status", with("status", "completed"), kid);
    add("revision as text", with("sourceRevision", "12"), kid);
    add("an extra claim", with("nbf", 1765000000), kid);
    // "base" holds the claims that the script lengthens until the receipt has exactly "padTo"
    // bytes.
    const Json minting = {{"seed", kPythonSeedHex},
                       {"cases", cases},
                       {"kid", kPythonKeyId},
                       {"base", claims_of(migration, "committed")},
                       {"padTo", kMaxCompletionReceiptBytes}};
    const Json minted = run_python(minting);
    const Json& receipts = minted.at("receipts");
    const auto key = trusted_receipt_key_from_texts(kPythonKeyId, kPythonPublicKey).value();
    // Takes the record as a parameter so that one minted receipt can be checked against a changed
    // record too.
    const auto verify = [&](std::string_view name, const NativeMigration& against) {
        return verify_completion_receipt(receipts.at(std::string(name)).get<std::string>(), key, against);
    };

    const auto committed = verify("committed", migration);
    ASSERT_TRUE(committed.has_value()) << committed.error();
    EXPECT_EQ(committed->status, "committed");
    EXPECT_EQ(committed->iat, 1765000000);
    EXPECT_EQ(verify("cancelled", migration)->status, "cancelled");

    // Header faults give the signer text. Claims that can be read but do not fit the record, or
    // have an iat below 1, give the mismatch text. A claim of the wrong type or an unknown one
    // makes the claims unreadable, even when its value would otherwise fit, as with "12" for 12.
    const std::vector<std::pair<std::string_view, std::string_view>> refused = {
        {"without typ", kReceiptSignerText},         {"typ in lower case", kReceiptSignerText},
        {"another kid", kReceiptSignerText},         {"iat 0", kReceiptMismatchText},
        {"iat negative", kReceiptMismatchText},      {"another register", kReceiptMismatchText},
        {"another installation", kReceiptMismatchText}, {"another revision", kReceiptMismatchText},
        {"another status", kReceiptMismatchText},    {"revision as text", kReceiptUnreadableText},
        {"an extra claim", kReceiptUnreadableText},
    };
    for (const auto& [name, text] : refused) EXPECT_EQ(verify(name, migration).error(), text) << name;

    // A record without a job id matches no receipt, even when everything else agrees.
    NativeMigration without_job = migration;
    without_job.job_id.reset();
    EXPECT_EQ(verify("committed", without_job).error(), kReceiptMismatchText);

    // A receipt of exactly the largest size is examined; one byte more is refused unread.
    const Json& padded = minted.at("padded");
    // Some sizes cannot be reached: unpadded base64 of 1, 2, 3 and 4 bytes has 2, 3, 4 and 6
    // characters, never 5. A change to the claims or the limit may therefore leave the script
    // without a result.
    ASSERT_TRUE(padded.is_object()) << "no padding reached the size";
    std::string largest = padded.at("receipt").get<std::string>();
    ASSERT_EQ(largest.size(), kMaxCompletionReceiptBytes);
    // The padding changed the job id and the register, so the record has to take over both or the
    // receipt would be refused as a mismatch.
    NativeMigration long_job = migration;
    long_job.job_id = padded.at("claims").at("jobId").get<std::string>();
    long_job.target.register_document_id = padded.at("claims").at("registerDocumentId").get<std::string>();
    EXPECT_TRUE(verify_completion_receipt(largest, key, long_job).has_value());
    // The added "A" belongs to the URL-safe alphabet, so the malformed text can only come from the
    // size limit and not from the signature check.
    EXPECT_EQ(verify_completion_receipt(largest + "A", key, long_job).error(), kReceiptMalformedText);
}

// Builds receipts by hand without signing any, so all of them must fail. The cases follow the
// order of the checks: shape, readable header, accepted signer, then signature.
TEST(CompletionReceipt, RefusesMalformedReceiptsWithTheirOwnTexts) {
    const NativeMigration migration = stored_migration();
    const std::string header = base64url_of(R"({"alg":"EdDSA","kid":"receipts-2026","typ":"JWT"})");
    const std::string claims = base64url_of(claims_of(migration, "committed").dump());
    // 86 characters carry 516 bits: the 512 of a 64-byte signature and 4 spare ones, which the
    // final "A" leaves at zero. The form is right, so the last case gets as far as the signature
    // check itself.
    const std::string signature = std::string(85, 'A') + "A";
    const auto key = trusted_receipt_key_from_texts(kPythonKeyId, kPythonPublicKey).value();
    // A wrong number of parts, an empty part or an "=" is malformed. A "+" in the header is not
    // caught there but when the header is read, hence the other text. A repeated, unknown or
    // missing header member is unreadable, while a readable header with another alg is a signer
    // fault.
    const std::vector<std::pair<std::string, std::string_view>> cases = {
        {header + "." + claims, kReceiptMalformedText},
        {header + "." + claims + "." + signature + ".x", kReceiptMalformedText},
        {header + ".." + signature, kReceiptMalformedText},
        {"." + claims + "." + signature, kReceiptMalformedText},
        {header + "." + claims + "." + signature + "=", kReceiptMalformedText},
        {header + "=." + claims + "." + signature, kReceiptMalformedText},
        {"", kReceiptMalformedText},
        {"eyJhbGciOi+." + claims + "." + signature, kReceiptUnreadableText},
        {base64url_of("no es JSON") + "." + claims + "." + signature, kReceiptUnreadableText},
        {base64url_of(R"({"alg":"EdDSA","alg":"EdDSA","kid":"receipts-2026","typ":"JWT"})") + "." + claims + "." +
             signature,
         kReceiptUnreadableText},
        {base64url_of(R"({"alg":"EdDSA","kid":"receipts-2026","typ":"JWT","cty":"x"})") + "." + claims + "." + signature,
         kReceiptUnreadableText},
        {base64url_of(R"({"alg":"EdDSA","typ":"JWT"})") + "." + claims + "." + signature, kReceiptUnreadableText},
        {base64url_of(R"({"alg":"Ed25519","kid":"receipts-2026","typ":"JWT"})") + "." + claims + "." + signature,
         kReceiptSignerText},
        {header + "." + claims + "." + std::string(84, 'A'), kReceiptSignatureText},  // 63 bytes
        {header + "." + claims + "." + std::string(85, 'A') + "B", kReceiptSignatureText},  // stray bits
        {header + "." + claims + "." + signature, kReceiptSignatureText},
    };
    for (const auto& [receipt, text] : cases) {
        // Only the first 80 characters are printed on a failure; the empty receipt is no problem,
        // as substr accepts position 0.
        EXPECT_EQ(verify_completion_receipt(receipt, key, migration).error(), text) << receipt.substr(0, 80);
    }
}

// Shares one fake service among the tests of this suite. Its keys are read from the same instance
// that later mints, so a receipt and the key it is checked against belong together.
class NodeReceipts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        service_ = std::make_unique<::orvix::testing::FakeService>();
        keys_ = service_->control("GET", "/handover/keys");
    }
    // Ends the service with the suite; otherwise the static pointer would hold it until the
    // program's static objects are destroyed.
    static void TearDownTestSuite() { service_.reset(); }

    // The request always carries "claims"; the optional "key", "signDecoded" and "header" members
    // ask for a receipt that must be refused.
    static std::string mint(const Json& request) {
        return service_->control("POST", "/handover/receipts", request).at("receipt").get<std::string>();
    }

    static inline std::unique_ptr<::orvix::testing::FakeService> service_;
    static inline Json keys_;
};

TEST_F(NodeReceipts, VerifiesTheFakeServicesReceiptsAgainstItsRunKey) {
    const NativeMigration migration = stored_migration();
    const std::string kid = keys_.at("receiptKeyId").get<std::string>();
    const auto key = trusted_receipt_key_from_texts(kid, keys_.at("receiptPublicKey").get<std::string>());
    ASSERT_TRUE(key.has_value()) << key.error();
    const Json claims = claims_of(migration, "cancelled");

    const auto verified = verify_completion_receipt(mint({{"claims", claims}}), *key, migration);
    ASSERT_TRUE(verified.has_value()) << verified.error();
    EXPECT_EQ(verified->status, "cancelled");

    // The first two receipts pass the header check and fail only on the signature. The others send
    // a header of their own: another alg or a missing typ is a signer fault, while the unknown
    // "x5u" already makes the header unreadable.
    const std::vector<std::pair<Json, std::string_view>> refused = {
        {{{"claims", claims}, {"key", "other"}}, kReceiptSignatureText},
        {{{"claims", claims}, {"signDecoded", true}}, kReceiptSignatureText},
        {{{"claims", claims}, {"header", {{"alg", "Ed25519"}, {"kid", kid}, {"typ", "JWT"}}}}, kReceiptSignerText},
        {{{"claims", claims}, {"header", {{"alg", "EdDSA"}, {"kid", kid}}}}, kReceiptSignerText},
        {{{"claims", claims}, {"header", {{"alg", "EdDSA"}, {"kid", kid}, {"typ", "JWT"}, {"x5u", "u"}}}},
         kReceiptUnreadableText},
    };
    for (const auto& [request, text] : refused) {
        EXPECT_EQ(verify_completion_receipt(mint(request), *key, migration).error(), text) << request.dump();
    }
}

}  // namespace
}  // namespace orvix
