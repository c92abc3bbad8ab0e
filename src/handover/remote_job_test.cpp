/*
 * Exercises the two functions that move a stored migration record on: apply_remote_job, which
 * takes in a job report, and close_migration_record, which ends the record on a receipt or
 * locally. Cases start from a record and a report that agree with each other, change one side, and
 * check the error text and the record that results. Receipts are really signed, with a key pair
 * made here, so the signature check runs on genuine input. Several cases carry one record through
 * successive calls, so the order of statements inside them matters.
 */
#include "handover/remote_job.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>

#include "handover/closing.hpp"
#include "handover/handover_helpers.hpp"

namespace orvix {
namespace {

using framework::Json;

constexpr std::string_view kJobId = "6f1c2b1e-9a3d-4c55-8e0f-1a2b3c4d5e6f";
constexpr std::string_view kKeyId = "receipts-2026";

// The service's receipt key of these tests.
struct ServiceKey {
    // The seed is a fixed fill, and Ed25519 derives both the key pair and its signatures
    // deterministically, so a receipt for the same claims has the same text on each run.
    ServiceKey() {
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        seed.fill(7);
        crypto_sign_seed_keypair(trusted.public_key.data(), secret.data(), seed.data());
        trusted.key_id = kKeyId;
    }
    // Builds a signed token in the compact JWT form: base64url header, dot, base64url claims, dot,
    // base64url signature. The claims copy the identity, hash, revision and target of `migration`,
    // so a receipt agrees with that record and differs between cases by `status`. The job id is
    // the constant, not the record's own, which lets a receipt be made for a record that knows no
    // job yet.
    std::string receipt(const NativeMigration& migration, std::string_view status) const {
        const auto part = [](const Json& value) {
            const std::string text = value.dump();
            return base64url_text(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
        };
        const Json claims = {{"iss", "quolvane-zelto"}, {"aud", "quolvane-zelto-migration"}, {"sub", migration.installation_id},
                             {"status", status}, {"jobId", kJobId}, {"snapshotHash", migration.snapshot_hash},
                             {"sourceRevision", migration.source_revision},
                             {"tenantDocumentId", migration.target.tenant_document_id},
                             {"branchDocumentId", migration.target.branch_document_id},
                             {"registerDocumentId", migration.target.register_document_id}, {"iat", 1765000000}};
        // The signature covers this exact text, both encoded parts and the dot between them, so
        // the same string has to be signed and then returned as the start of the token.
        const std::string input = part({{"alg", "EdDSA"}, {"kid", kKeyId}, {"typ", "JWT"}}) + "." + part(claims);
        std::array<unsigned char, crypto_sign_BYTES> signature{};
        crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                             secret.data());
        return input + "." + base64url_text(signature);
    }
    TrustedReceiptKey trusted;
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
};

// A record that is prepared but has no job id and no attempt noted. With a chunk count of 3 the
// valid chunk indexes are 0 to 2, and the revision of 12 and the hash are repeated by report();
// changing one of them here without the other makes the reports foreign.
StoredMigration prepared() {
    StoredMigration stored;
    NativeMigration& state = stored.public_state;
    state.installation_id = "If4x36FUomFia_hUBG_SJxt77UtqvkWqWId-9H-XIbk";
    state.target = {"tenant-cafe-norte", "branch-centro", "register-caja-1"};
    state.source_revision = 12;
    state.snapshot_hash = "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0";
    state.chunk_count = 3;
    state.phase = kPhasePrepared;
    state.can_cancel = true;
    stored.original_hash = "orig";
    return stored;
}

// A report that fits prepared(). Chunk 1 is left out of the uploaded ones on purpose, because the
// pruning case needs one upload that is still open. Processed items start at 0 of 40, so 41 is the
// first count over the total.
MigrationRemoteJob report(std::string state) {
    MigrationRemoteJob job;
    job.job_id = kJobId;
    job.state = std::move(state);
    job.snapshot_hash = "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0";
    job.source_revision = 12;
    job.chunk_count = 3;
    job.uploaded_chunks = {0, 2};
    job.total_items = 40;
    job.can_import = true;
    job.can_cancel = true;
    return job;
}

const ServiceKey& service_key() {
    static const ServiceKey key;
    return key;
}

// Applies with the matching trusted key; a case about an absent key has to call apply_remote_job
// directly.
std::expected<void, std::string> apply(StoredMigration& stored, const MigrationRemoteJob& job) {
    return apply_remote_job(stored, job, service_key().trusted);
}

TEST(ApplyRemoteJob, RefusesReportsOutsideTheirLimitsAndChangesNothing) {
    using Change = std::function<void(MigrationRemoteJob&)>;
    // Each entry spoils a report that would otherwise be accepted, so the refusal can be put down
    // to that change. Where a limit is a number, the value is the first one past it: 501
    // conflicts, 2,001 message bytes, 100,001 proposals, or chunk index 3 when the count is 3.
    const std::vector<std::pair<std::string, Change>> refused = {
        {"job id not a UUID", [](auto& j) { j.job_id = "trabajo-1"; }},
        {"another copy", [](auto& j) { j.snapshot_hash = "otra"; }},
        {"another revision", [](auto& j) { j.source_revision = 13; }},
        {"another chunk count", [](auto& j) { j.chunk_count = 4; }},
        {"more processed than total", [](auto& j) { j.processed_items = 41; }},
        {"a chunk twice", [](auto& j) { j.uploaded_chunks = {0, 0}; }},
        {"a chunk beyond the count", [](auto& j) { j.uploaded_chunks = {3}; }},
        {"more chunks than the count", [](auto& j) { j.uploaded_chunks = {0, 1, 2, 2}; }},
        {"501 conflicts", [](auto& j) { j.conflicts.assign(501, {"C", "product", "latte", "m"}); }},
        {"a conflict without code", [](auto& j) { j.conflicts = {{"", "product", "latte", "m"}}; }},
        {"a conflict message of 2,001 bytes", [](auto& j) { j.conflicts = {{"C", "", "", std::string(2001, 'm')}}; }},
        {"a proposal of type Product", [](auto& j) { j.proposals = {{{"Product", "latte", "L"}}}; }},
        {"a sku with a tab", [](auto& j) { j.proposals = {{{"product", "latte", "L\tL"}}}; }},
        {"100,001 proposals", [](auto& j) { j.proposals = std::vector<MigrationProposal>(100'001, {"product", "s", "k"}); }},
        {"state committed", [](auto& j) { j.state = "committed"; }},
    };
    for (const auto& [why, change] : refused) {
        StoredMigration stored = prepared();
        MigrationRemoteJob job = report("uploading");
        change(job);
        EXPECT_EQ(apply(stored, job).error(), kReportForeignText) << why;
        // Comparing with a fresh prepared() covers the whole record, so a field written before a
        // check failed would show up here.
        EXPECT_EQ(stored, prepared()) << why;
    }
    // The other side of the same limits: the largest values still allowed, and a job id whose
    // letter case and hyphens differ from the usual spelling.
    const std::vector<std::pair<std::string, Change>> accepted = {
        {"upper-case job id without hyphens", [](auto& j) { j.job_id = "6F1C2B1E9A3D4C558E0F1A2B3C4D5E6F"; }},
        {"500 conflicts", [](auto& j) { j.conflicts.assign(500, {"C", "product", "latte", "m"}); }},
        {"a conflict message of 2,000 bytes", [](auto& j) { j.conflicts = {{"C", "", "", std::string(2000, 'm')}}; }},
        {"100,000 proposals", [](auto& j) { j.proposals = std::vector<MigrationProposal>(100'000, {"product", "s", "k"}); }},
    };
    for (const auto& [why, change] : accepted) {
        StoredMigration stored = prepared();
        MigrationRemoteJob job = report("uploading");
        change(job);
        EXPECT_TRUE(apply(stored, job).has_value()) << why;
    }
}

TEST(ApplyRemoteJob, FollowsTheReportedJobAndItsPhases) {
    StoredMigration stored = prepared();
    const auto upload = [](std::string payload) {
        MigrationEnvelope envelope;
        envelope.payload = std::move(payload);
        return envelope;
    };
    // One request of each kind, to see which ones a report settles. The report lists chunks 0 and
    // 2 as uploaded, so the upload of index 0 is dropped and that of index 1 stays. The import
    // request goes too, while create and cancel remain.
    stored.requests = {{"upload:a", upload(R"({"index":0})")}, {"upload:b", upload(R"({"index":1})")},
                       {"import:x", {}}, {"create:y", {}}, {"cancel:z", {}}};
    MigrationRemoteJob ready = report("ready");
    ready.proposals = {{{"product", "latte", "LATTE-2"}}};
    ready.receipt_id = "rcpt-1";
    ASSERT_TRUE(apply(stored, ready).has_value());
    EXPECT_EQ(stored.public_state.phase, "ready");
    EXPECT_EQ(stored.public_state.job_id, kJobId);
    EXPECT_EQ(stored.public_state.proposals.size(), 1u);
    std::vector<std::string> kept;
    for (const auto& [key, ignored] : stored.requests) kept.push_back(key);
    // The requests were listed with the uploads first, yet are expected here in key order, which
    // is how the container iterates.
    EXPECT_EQ(kept, (std::vector<std::string>{"cancel:z", "create:y", "upload:b"}));

    // Without proposals the stored ones stay; without a receipt id it is cleared.
    MigrationRemoteJob again = report("ready");
    ASSERT_TRUE(apply(stored, again).has_value());
    EXPECT_EQ(stored.public_state.proposals.size(), 1u);
    EXPECT_FALSE(stored.public_state.receipt_id.has_value());
    // An empty list is not the same as no list: the report now states that there are no proposals,
    // so the stored one is removed.
    again.proposals = std::vector<MigrationProposal>{};
    ASSERT_TRUE(apply(stored, again).has_value());
    EXPECT_TRUE(stored.public_state.proposals.empty());

    // Another job, or counts going backwards, are refused once a job is known.
    MigrationRemoteJob other = report("ready");
    other.job_id = "0b7c6a55-3e0f-4d6b-9c43-5d3f9a2e8b11";
    EXPECT_EQ(apply(stored, other).error(), kReportForeignText);

    // With an import already attempted, a report that still says "ready" gives the phase
    // "importing", so the record does not fall back to a state from before the import.
    stored.import_attempted = true;
    ASSERT_TRUE(apply(stored, report("ready")).has_value());
    EXPECT_EQ(stored.public_state.phase, "importing");
    MigrationRemoteJob importing = report("importing");
    // From here the record holds 3 processed items. That withdraws the permission to cancel
    // although the report grants it, and makes the following report of 2 a step backwards.
    importing.processed_items = 3;
    ASSERT_TRUE(apply(stored, importing).has_value());
    EXPECT_TRUE(stored.import_attempted);
    EXPECT_FALSE(stored.public_state.can_cancel);  // items were imported
    EXPECT_TRUE(stored.public_state.can_import);
    MigrationRemoteJob backwards = report("importing");
    backwards.processed_items = 2;
    EXPECT_EQ(apply(stored, backwards).error(), kReportForeignText);

    StoredMigration fresh = prepared();
    ASSERT_TRUE(apply(fresh, report("blocked")).has_value());
    EXPECT_EQ(fresh.public_state.phase, "blocked");
    EXPECT_FALSE(fresh.import_attempted);
}

// Walks one record through each way a final report can fail before it succeeds: no receipt, a
// receipt of another status, no key, a broken signature. The record must equal its "importing"
// copy after these refusals, or the later success would prove nothing.
TEST(ApplyRemoteJob, BecomesFinalOnlyOnAVerifiedReceiptOfTheSameState) {
    StoredMigration stored = prepared();
    ASSERT_TRUE(apply(stored, report("importing")).has_value());
    const StoredMigration importing = stored;

    MigrationRemoteJob completed = report("completed");
    completed.can_import = true;
    completed.processed_items = 40;
    EXPECT_EQ(apply(stored, completed).error(), kReportReceiptMissingText);
    completed.completion_receipt = service_key().receipt(stored.public_state, "cancelled");
    EXPECT_EQ(apply(stored, completed).error(), kReportReceiptStatusText);
    completed.completion_receipt = service_key().receipt(stored.public_state, "committed");
    EXPECT_EQ(apply_remote_job(stored, completed, std::unexpected(std::string(kReceiptKeyMissingText))).error(),
              kReceiptKeyMissingText);
    std::string forged = *completed.completion_receipt;
    // Alters the signature but keeps the token well formed. The 64 bytes take 86 unpadded
    // base64url characters, the last of which carries two bits; 'A' and 'Q' differ in those bits
    // and leave the four spare ones zero. The failure is therefore expected from the signature
    // check, not from decoding.
    forged.back() = forged.back() == 'A' ? 'Q' : 'A';
    completed.completion_receipt = forged;
    EXPECT_EQ(apply(stored, completed).error(), kReceiptSignatureText);
    EXPECT_EQ(stored, importing);

    completed.completion_receipt = service_key().receipt(stored.public_state, "committed");
    ASSERT_TRUE(apply(stored, completed).has_value());
    EXPECT_EQ(stored.public_state.phase, "completed");
    EXPECT_EQ(stored.public_state.completion_receipt, completed.completion_receipt);
    EXPECT_FALSE(stored.public_state.can_import);
    EXPECT_FALSE(stored.public_state.can_cancel);
    // The same final report may arrive again and is accepted.
    EXPECT_TRUE(apply(stored, completed).has_value());
    MigrationRemoteJob later = report("importing");
    // Keeps the count at 40, so the refusal comes from leaving the final phase and not from a
    // count that went down.
    later.processed_items = 40;
    EXPECT_EQ(apply(stored, later).error(), kReportFinalText);
}

TEST(ApplyRemoteJob, RefusesACancellationAfterImportedItems) {
    StoredMigration stored = prepared();
    MigrationRemoteJob cancelled = report("cancelled");
    // The receipt is valid in both attempts; the processed count alone decides, with 1 refused and
    // 0 accepted.
    cancelled.completion_receipt = service_key().receipt(stored.public_state, "cancelled");
    cancelled.processed_items = 1;
    EXPECT_EQ(apply(stored, cancelled).error(), kImportedItemsText);
    cancelled.processed_items = 0;
    ASSERT_TRUE(apply(stored, cancelled).has_value());
    EXPECT_EQ(stored.public_state.phase, "cancelled");
    EXPECT_FALSE(stored.import_attempted);
}

TEST(CloseMigrationRecord, CancelsLocallyOnlyWhileNoRemoteJobCanExist) {
    const auto& key = service_key().trusted;
    // An absent receipt and an empty one are both expected to count as none.
    for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
        StoredMigration stored = prepared();
        stored.requests = {{"status:x", {}}};
        ASSERT_TRUE(close_migration_record(stored, none, ClosingOutcome::cancelled, key).has_value());
        EXPECT_EQ(stored.public_state.phase, "cancelled");
        EXPECT_FALSE(stored.public_state.completion_receipt.has_value());
        EXPECT_FALSE(stored.public_state.can_cancel);
        EXPECT_TRUE(stored.requests.empty());
    }
    // Once "create" was signed, or a job is known, a cancel needs the service's receipt.
    StoredMigration created = prepared();
    created.create_attempted = true;
    EXPECT_EQ(close_migration_record(created, std::nullopt, ClosingOutcome::cancelled, key).error(), kReceiptMalformedText);
    StoredMigration with_job = prepared();
    with_job.public_state.job_id = kJobId;
    // No receipt is given here either, but the missing key is what gets reported, so the key is
    // looked at before the receipt.
    EXPECT_EQ(close_migration_record(with_job, std::nullopt, ClosingOutcome::cancelled,
                                     std::unexpected(std::string(kReceiptKeyMissingText)))
                  .error(),
              kReceiptKeyMissingText);
    EXPECT_EQ(with_job, [] {
        StoredMigration expected = prepared();
        expected.public_state.job_id = kJobId;
        return expected;
    }());
}

TEST(CloseMigrationRecord, ClosesOnTheReceiptOfTheRequestedActionOnly) {
    const auto& key = service_key().trusted;
    StoredMigration stored = prepared();
    stored.public_state.job_id = kJobId;
    stored.public_state.can_import = true;
    const std::string committed = service_key().receipt(stored.public_state, "committed");
    const std::string cancelled = service_key().receipt(stored.public_state, "cancelled");
    const StoredMigration open = stored;
    // Both receipts are genuine and fit this record; they are refused because their status
    // contradicts the requested outcome.
    EXPECT_EQ(close_migration_record(stored, cancelled, ClosingOutcome::completed, key).error(), kReceiptActionMismatchText);
    EXPECT_EQ(close_migration_record(stored, committed, ClosingOutcome::cancelled, key).error(), kReceiptActionMismatchText);
    EXPECT_EQ(stored, open);

    ASSERT_TRUE(close_migration_record(stored, committed, ClosingOutcome::completed, key).has_value());
    const StoredMigration finished = stored;
    EXPECT_EQ(stored.public_state.phase, "completed");
    EXPECT_EQ(stored.public_state.completion_receipt, committed);
    EXPECT_TRUE(stored.import_attempted);
    EXPECT_FALSE(stored.public_state.can_import);
    // Closing again with the same receipt succeeds and changes nothing, so a repeated request does
    // no harm. The opposite outcome is refused even with a valid receipt of its own.
    ASSERT_TRUE(close_migration_record(stored, committed, ClosingOutcome::completed, key).has_value());
    EXPECT_EQ(stored, finished);
    EXPECT_EQ(close_migration_record(stored, cancelled, ClosingOutcome::cancelled, key).error(), kCompletedKeepsRegisterText);

    StoredMigration abandoned = open;
    ASSERT_TRUE(close_migration_record(abandoned, cancelled, ClosingOutcome::cancelled, key).has_value());
    EXPECT_FALSE(abandoned.import_attempted);
    EXPECT_EQ(close_migration_record(abandoned, committed, ClosingOutcome::completed, key).error(),
              kCancelledCannotReturnText);

    StoredMigration imported = open;
    // One imported item is enough to block a cancellation that the receipt itself would allow.
    imported.public_state.processed_items = 1;
    EXPECT_EQ(close_migration_record(imported, cancelled, ClosingOutcome::cancelled, key).error(), kImportedItemsText);
}

}  // namespace
}  // namespace orvix
