/*
 * Pins down the exact signing text and envelope JSON for a known key, then has a fake service
 * verify envelopes. The same request is reused throughout: first as a "create", then changed to a
 * "status" whose signed envelope is altered one field at a time.
 */
#include "handover/migration_envelope.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "handover/handover_helpers.hpp"
#include "testing/fake_service.hpp"

namespace orvix {
namespace {

using framework::Json;

// Kept as exact text because its digest is part of the expected signing text; a single changed
// byte would change the signature.
constexpr std::string_view kCreatePayload =
    R"({"chunkCount":1,"manifest":{"assetCount":0,"closedShiftCount":1,"customerCount":2,"heldOrderCount":0,)"
    R"("productCount":10,"saleCount":30,"version":1},"snapshotHash":"ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0",)"
    R"("sourceRevision":12,"totalBytes":1000})";

InstallationKey rfc8032_key() {
    // The first RFC 8032 test seed.
    const auto seed = decode_base64url("nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A").value();
    return installation_key_from_seed(std::span<const unsigned char, kInstallationSeedBytes>(seed.data(), 32));
}

// The branch id holds a slash, a two-byte letter and a control character, to show how each is
// written in JSON.
MigrationRequest create_request() {
    return MigrationRequest{
        .request_id = "3d8e2f4a-1b2c-4d5e-8f90-a1b2c3d4e5f6",
        .issued_at = 1765000000,
        .action = "create",
        .job_id = "",
        .target = {"tenant-cafe-norte", "centro/\xc3\xb1\x1f", "register-caja-1"},
        .payload = std::string(kCreatePayload),
    };
}

TEST(MigrationEnvelope, SignsTheElevenValuesOfTheSigningText) {
    const InstallationKey key = rfc8032_key();
    const MigrationRequest request = create_request();
    // The slash and the UTF-8 letter stay as they are, and only the control character is escaped.
    // The time is a bare number, and the empty job id still takes its place among the eleven
    // values.
    EXPECT_EQ(migration_signing_text(key, request),
              R"(["quolvane-zelto-migration-v1","If4x36FUomFia_hUBG_SJxt77UtqvkWqWId-9H-XIbk",)"
              R"("11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo","3d8e2f4a-1b2c-4d5e-8f90-a1b2c3d4e5f6",1765000000,"create","",)"
              R"("tenant-cafe-norte","centro/)"
              "\xc3\xb1"
              R"(\u001f","register-caja-1","bxyL6vU5hFq8x5yW0zUaXh9HysaKVGW7har34XXxcdA"])");

    const MigrationEnvelope envelope = sign_migration_request(key, request);
    // 64 signature bytes are 512 bits, which take 86 characters without fill.
    EXPECT_EQ(envelope.signature.size(), 86u);
    const auto signature = decode_base64url(envelope.signature).value();
    const auto public_key = decode_base64url(envelope.device_public_key).value();
    const std::string signed_text = migration_signing_text(key, request);
    // Verifies with libsodium directly, using the public key as the envelope carries it; 0 means
    // the signature fits.
    EXPECT_EQ(crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(signed_text.data()),
                                          signed_text.size(), public_key.data()),
              0);

    const std::string json = migration_envelope_json(envelope);
    // Members appear in the order they are written, not sorted. The payload is a string inside the
    // JSON, so its quotes are escaped.
    const std::string prefix =
        R"({"installationId":"If4x36FUomFia_hUBG_SJxt77UtqvkWqWId-9H-XIbk","devicePublicKey":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo",)"
        R"("requestId":"3d8e2f4a-1b2c-4d5e-8f90-a1b2c3d4e5f6","issuedAt":1765000000,"action":"create","jobId":"",)"
        R"("tenantDocumentId":"tenant-cafe-norte","branchDocumentId":"centro/)"
        "\xc3\xb1"
        R"(\u001f","registerDocumentId":"register-caja-1","payload":"{\"chunkCount\":1,)";
    EXPECT_EQ(json.substr(0, prefix.size()), prefix);
    EXPECT_TRUE(json.ends_with(R"(\"totalBytes\":1000}","signature":")" + envelope.signature + "\"}")) << json;
}

TEST(MigrationEnvelope, PassesTheFakeServicesCheckAndFailsItOnceChanged) {
    ::orvix::testing::FakeService service;
    const InstallationKey key = rfc8032_key();
    // Passes the time along with the envelope, so expiry can be tested without waiting.
    const auto verify = [&](const MigrationEnvelope& envelope, std::int64_t now) {
        return service.control("POST", "/handover/envelopes/verify",
                               {{"envelope", Json::parse(migration_envelope_json(envelope))}, {"now", now}});
    };

    MigrationRequest request = create_request();
    const MigrationEnvelope created = sign_migration_request(key, request);
    EXPECT_EQ(verify(created, request.issued_at).at("ok"), true);
    request.action = "status";
    request.job_id = "6f1c2b1e-9a3d-4c55-8e0f-1a2b3c4d5e6f";
    request.payload = "{}";
    const MigrationEnvelope status = sign_migration_request(key, request);
    // The 300th second after issue is still accepted, and the 301st is refused as expired.
    EXPECT_EQ(verify(status, request.issued_at + 300).at("ok"), true);
    EXPECT_EQ(verify(status, request.issued_at + 301).at("code"), "MIGRATION_REQUEST_EXPIRED");

    // Each change touches a signed value but keeps the old signature. "{ }" means the same JSON as
    // "{}", yet its digest differs.
    const std::vector<std::pair<std::string, std::function<void(MigrationEnvelope&)>>> changes = {
        {"payload", [](MigrationEnvelope& e) { e.payload = "{ }"; }},
        {"destination", [](MigrationEnvelope& e) { e.register_document_id = "register-caja-2"; }},
        {"issue time", [](MigrationEnvelope& e) { e.issued_at += 1; }},
        {"installation id", [](MigrationEnvelope& e) { e.installation_id = sha256_base64url("otra"); }},
    };
    for (const auto& [what, change] : changes) {
        // Works on a copy, so each case starts from the valid envelope and carries one change
        // only.
        MigrationEnvelope changed = status;
        change(changed);
        const Json answer = verify(changed, request.issued_at);
        EXPECT_EQ(answer.at("ok"), false) << what;
        EXPECT_EQ(answer.value("code", ""), "MIGRATION_SIGNATURE_INVALID") << what;
    }
}

}  // namespace
}  // namespace orvix
