/*
 * Checks that hand-over records survive being read and written as JSON, and that malformed ones
 * are refused. One valid stored record is assembled as text at the top; the tests on it swap
 * pieces of that text and look at what the reader accepts or the writer gives back. Later tests
 * build requests, proposals and job reports by hand to pin down which requests are forgotten,
 * where the proposal bounds lie and how strictly a remote report is read. The shared fixtures are
 * constant, so a test changes its own copy and the order of the tests does not matter.
 */
#include "handover/migration_records.hpp"

#include <gtest/gtest.h>

#include "handover/remote_job.hpp"

namespace orvix {
namespace {

using framework::Json;

// Members stand in the order the writer must produce, without spaces, because the round trip
// compares whole strings. The optional members all have a value here, so none can drop out
// unnoticed. The manifest counts add up to totalItems: 12 + 3 + 40 + 2 + 1 + 5 = 63.
const std::string kPublic =
    R"({"id":"0b7c6a55-3e0f-4d6b-9c43-5d3f9a2e8b11","installationId":"If4x36FUomFia_hUBG_SJxt77UtqvkWqWId-9H-XIbk",)"
    R"("target":{"tenantDocumentId":"tenant-cafe-norte","branchDocumentId":"branch-centro","registerDocumentId":"register-caja-1"},)"
    R"("sourceRevision":12,"snapshotHash":"ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0","totalBytes":300000,"chunkCount":2,)"
    R"("manifest":{"version":1,"productCount":12,"customerCount":3,"saleCount":40,"closedShiftCount":2,"heldOrderCount":1,"assetCount":5},)"
    R"("backupPath":"/datos/respaldo.json","phase":"blocked","jobId":"6f1c2b1e-9a3d-4c55-8e0f-1a2b3c4d5e6f","uploadedChunks":[0,1],)"
    R"("processedItems":0,"totalItems":63,"conflicts":[{"code":"SKU_TAKEN","type":"product","sourceId":"latte","message":"El SKU ya existe."}],)"
    R"("proposals":[{"type":"product","sourceId":"latte","sku":"LATTE-2"}],"canImport":false,"canCancel":true,)"
    R"("completionReceipt":"a.b.c","receiptId":"rcpt-1"})";

// The payload is itself JSON held as a string, so its escaped quotes must come through reading and
// writing unchanged.
const std::string kEnvelope =
    R"({"installationId":"If4x36FUomFia_hUBG_SJxt77UtqvkWqWId-9H-XIbk","devicePublicKey":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo",)"
    R"("requestId":"3d8e2f4a-1b2c-4d5e-8f90-a1b2c3d4e5f6","issuedAt":1765000000,"action":"upload",)"
    R"("jobId":"6f1c2b1e-9a3d-4c55-8e0f-1a2b3c4d5e6f","tenantDocumentId":"tenant-cafe-norte","branchDocumentId":"branch-centro",)"
    R"("registerDocumentId":"register-caja-1","payload":"{\"index\":1,\"chunkBase64\":\"AA\",\"chunkHash\":\"h\"}","signature":"sig"})";

// Embeds the two texts above as they are, so one read of this record can be checked against all
// three strings. It must stay below them: globals in one file are initialised from top to bottom.
const std::string kStored = R"({"public":)" + kPublic +
                            R"(,"originalHash":"orig","importAttempted":false,"createAttempted":true,"requests":{"upload:h1":)" +
                            kEnvelope + "}}";

// The stored text with `from` replaced by `to` once.
std::string stored_with(std::string_view from, std::string_view to) {
    std::string text = kStored;
    // Only the first match is replaced. This matters for members found in both the public record
    // and the envelope, such as jobId or branchDocumentId: the public record comes first, so the
    // envelope keeps its own.
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // If `from` was not found, `at` is npos and replace throws std::out_of_range, so a mistyped
    // case fails instead of running on the unchanged text.
    return text.replace(at, from.size(), to);
}

TEST(StoredMigrationJson, ReadsAndWritesEveryFieldInItsFixedOrder) {
    const auto stored = read_stored_migration(kStored);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    // Equal strings prove more than equal fields: member order, spacing and escaping must match as
    // well.
    EXPECT_EQ(stored_migration_json(*stored), kStored);
    EXPECT_EQ(native_migration_json(stored->public_state), kPublic);
    EXPECT_EQ(migration_envelope_json(stored->requests.at("upload:h1")), kEnvelope);
    EXPECT_EQ(stored->public_state.manifest.sale_count, 40u);
    EXPECT_EQ(stored->requests.at("upload:h1").issued_at, 1765000000);

    // Read in any member order, written back in the fixed one.
    const Json parsed = Json::parse(kStored);
    // Rebuilds the outer record and its public part from the last member to the first. The nested
    // records, such as the manifest and the envelope, are copied as they are.
    Json reversed = Json::object();
    for (auto it = parsed.rbegin(); it != parsed.rend(); ++it) reversed[it.key()] = it.value();
    Json& state = reversed["public"];
    // The reversed copy is built apart and assigned afterwards, because `state` refers to the very
    // object being walked.
    Json reversed_state = Json::object();
    for (auto it = state.rbegin(); it != state.rend(); ++it) reversed_state[it.key()] = it.value();
    state = reversed_state;
    // value() throws if the read was refused, so a failure cannot slip through here without an
    // assertion of its own.
    EXPECT_EQ(stored_migration_json(read_stored_migration(reversed.dump()).value()), kStored);
}

// Absent and null both read as none for the job id and the receipts, but they are written
// differently: a missing job id becomes null, while missing receipts and an empty proposal list
// are left out.
TEST(StoredMigrationJson, OptionalFieldsReadAsNoneAndAreWrittenInTheirOwnWay) {
    // createAttempted absent reads as false and is written back with its key.
    auto stored = read_stored_migration(stored_with(R"(,"createAttempted":true)", ""));
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_FALSE(stored->create_attempted);
    EXPECT_NE(stored_migration_json(*stored).find(R"("createAttempted":false)"), std::string::npos);

    // No job, no receipt, no proposals, empty lists.
    Json bare = Json::parse(kStored);
    // A reference into `bare`, so the edits below show up in the text dumped from it.
    Json& fields = bare["public"];
    fields.erase("jobId");
    fields.erase("proposals");
    fields.erase("receiptId");
    // Null here and erased for receiptId above, so both ways of having no value are covered.
    fields["completionReceipt"] = nullptr;
    fields["uploadedChunks"] = Json::array();
    fields["conflicts"] = Json::array();
    stored = read_stored_migration(bare.dump());
    ASSERT_TRUE(stored.has_value()) << stored.error();
    const auto& state = stored->public_state;
    EXPECT_FALSE(state.job_id.has_value());
    EXPECT_FALSE(state.completion_receipt.has_value());
    EXPECT_FALSE(state.receipt_id.has_value());
    EXPECT_TRUE(state.proposals.empty());
    const std::string written = native_migration_json(state);
    // The surrounding members are part of the search text, which also fixes the place where the
    // null job id is written.
    EXPECT_NE(written.find(R"("phase":"blocked","jobId":null,"uploadedChunks":[],)"), std::string::npos) << written;
    // conflicts is followed directly by canImport, so no proposals were written, and the closing
    // brace after canCancel shows that no receipt member follows.
    EXPECT_NE(written.find(R"("conflicts":[],"canImport":false,"canCancel":true})"), std::string::npos) << written;

    // jobId null reads as none too; an extra member of the public record disappears.
    stored = read_stored_migration(stored_with(R"("jobId":"6f1c2b1e-9a3d-4c55-8e0f-1a2b3c4d5e6f")",
                                               R"("jobId":null,"pista":1)"));
    ASSERT_TRUE(stored.has_value()) << stored.error();
    EXPECT_FALSE(stored->public_state.job_id.has_value());
    // Unknown members of the public record are accepted but not kept, so reading and writing such
    // a record loses them.
    EXPECT_EQ(stored_migration_json(*stored).find("pista"), std::string::npos);
}

TEST(StoredMigrationJson, RefusesWhatTheRecordDoesNotAllow) {
    // Each edit breaks one rule of an otherwise valid text. Numbers must be written as plain
    // integers: 12.0 and 1e3 are refused although their values are whole. The large ones lie one
    // past the limit: 2^64 for an unsigned field, 2^63 for the signed issuedAt, 2^32 for the
    // manifest version. In the null proposals case the old array moves to the member x, which the
    // public record would ignore, so the null itself causes the refusal. createAttempted may be
    // absent, but not null.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {stored_with(R"("sourceRevision":12)", R"("sourceRevision":-1)"), "negative unsigned"},
        {stored_with(R"("sourceRevision":12)", R"("sourceRevision":1.5)"), "fraction"},
        {stored_with(R"("sourceRevision":12)", R"("sourceRevision":1e3)"), "exponent"},
        {stored_with(R"("sourceRevision":12)", R"("sourceRevision":12.0)"), "whole number with a fraction"},
        {stored_with(R"("sourceRevision":12)", R"("sourceRevision":18446744073709551616)"), "beyond 64 bits"},
        {stored_with(R"("sourceRevision":12)", R"("sourceRevision":"12")"), "text for a number"},
        {stored_with(R"("issuedAt":1765000000)", R"("issuedAt":9223372036854775808)"), "beyond signed 64 bits"},
        {stored_with(R"("sourceRevision":12,)", ""), "missing required member"},
        {stored_with(R"("sourceRevision":12)", R"("sourceRevision":12,"sourceRevision":12)"), "repeated member"},
        {stored_with(R"("registerDocumentId":"register-caja-1"})", R"("registerDocumentId":"register-caja-1","x":1})"),
         "fourth target member"},
        {stored_with(R"("branchDocumentId":"branch-centro",)", R"("branchDocumentId":"branch-centro","branchDocumentId":"b",)"),
         "repeated target member"},
        {stored_with(R"("assetCount":5})", R"("assetCount":5,"imageCount":5})"), "unknown manifest member"},
        {stored_with(R"("message":"El SKU ya existe."})", R"("message":"El SKU ya existe.","x":"y"})"),
         "unknown conflict member"},
        {stored_with(R"("sku":"LATTE-2"})", R"("sku":"LATTE-2","price":1})"), "unknown proposal member"},
        {stored_with(R"("proposals":[)", R"("proposals":null,"x":[)"), "proposals null"},
        {stored_with(R"("version":1)", R"("version":4294967296)"), "manifest version beyond 32 bits"},
        {stored_with(R"("signature":"sig")", R"("signature":"sig","signature":"sig")"), "repeated envelope member"},
        {stored_with(R"(,"signature":"sig")", ""), "envelope without its signature"},
        {stored_with(R"("importAttempted":false)", R"("importAttempted":0)"), "number for a boolean"},
        {stored_with(R"("createAttempted":true)", R"("createAttempted":null)"), "createAttempted null"},
        {"{}", "empty object"},
        {"[]", "not an object"},
        {kStored.substr(0, kStored.size() - 1), "cut short"},
    };
    // EXPECT lets the remaining cases run after a failure, and `why` tells which one it was.
    for (const auto& [text, why] : cases) EXPECT_FALSE(read_stored_migration(text).has_value()) << why;
}

TEST(StoredMigrationJson, SkipsUnknownEnvelopeMembersAndKeepsTheLaterOfARepeatedRequestKey) {
    // Changes the only envelope and adds an unknown member behind the signature; the new signature
    // must still be read.
    const std::string other = stored_with(R"("signature":"sig")", R"("signature":"later","extra":true)");
    // Puts a second entry with the same request key in front of the existing one. The closing
    // brace of kEnvelope is cut off so that x can be added before the object is closed again.
    const std::string twice = stored_with(R"("requests":{)", R"("requests":{"upload:h1":)" +
                                                                 kEnvelope.substr(0, kEnvelope.size() - 1) + R"(,"x":1},)");
    const auto stored = read_stored_migration(twice);
    ASSERT_TRUE(stored.has_value()) << stored.error();
    // A repeated key is tolerated among the requests, and both entries end up as one.
    EXPECT_EQ(stored->requests.size(), 1u);
    EXPECT_EQ(stored->requests.at("upload:h1").signature, "sig");
    const auto skipped = read_stored_migration(other);
    ASSERT_TRUE(skipped.has_value()) << skipped.error();
    EXPECT_EQ(skipped->requests.at("upload:h1").signature, "later");
}

// The pruning cases differ only in request key and payload, so the other fields keep their
// defaults.
MigrationEnvelope envelope_with_payload(std::string payload) {
    MigrationEnvelope envelope;
    envelope.payload = std::move(payload);
    return envelope;
}

TEST(PruneSettledRequests, ForgetsImportsAndTheUploadsOfListedChunks) {
    StoredMigration stored;
    // An upload goes only if its payload is an object whose index is a plain integer found in the
    // list. Payloads that cannot be read that way stay: broken JSON, no index, -2, 2.0 or an
    // array. Other keys are judged by their prefix: "import:" goes even with nothing behind it,
    // while "import" without the colon stays, and create:y stays although its index 0 is listed.
    stored.requests = {
        {"upload:a", envelope_with_payload(R"({"index":0,"chunkBase64":"","chunkHash":""})")},
        {"upload:b", envelope_with_payload(R"({"index":1,"chunkBase64":"","chunkHash":""})")},
        {"upload:c", envelope_with_payload(R"({"index":2})")},
        {"upload:d", envelope_with_payload("no es JSON")},
        {"upload:e", envelope_with_payload(R"({"chunkHash":""})")},
        {"upload:f", envelope_with_payload(R"({"index":-2})")},
        {"upload:g", envelope_with_payload(R"({"index":2.0})")},
        {"upload:h", envelope_with_payload(R"([2])")},
        {"import:x", envelope_with_payload("{}")},
        {"import:", envelope_with_payload("{}")},
        {"create:y", envelope_with_payload(R"({"index":0})")},
        {"cancel:z", envelope_with_payload("{}")},
        {"import", envelope_with_payload("{}")},
    };
    // With chunks 0 and 2 listed, upload:a and upload:c go, and upload:b with index 1 stays.
    prune_settled_requests(stored, {0, 2});
    std::vector<std::string> kept;
    for (const auto& [key, ignored] : stored.requests) kept.push_back(key);
    // The map iterates in key order, so the expected names are sorted, not in the order they were
    // inserted.
    EXPECT_EQ(kept, (std::vector<std::string>{"cancel:z", "create:y", "import", "upload:b", "upload:d", "upload:e",
                                              "upload:f", "upload:g", "upload:h"}));
}

TEST(ProposalsOutOfBounds, HoldsCountTypeAndTextBounds) {
    const MigrationProposal good{"product", "latte", "LATTE-1"};
    EXPECT_FALSE(proposals_out_of_bounds({}));
    // The limit itself is allowed: 100,000 proposals pass and one more is refused.
    EXPECT_FALSE(proposals_out_of_bounds(std::vector<MigrationProposal>(kMaxProposals, good)));
    EXPECT_TRUE(proposals_out_of_bounds(std::vector<MigrationProposal>(kMaxProposals + 1, good)));
    // The flag says whether the proposal is out of bounds. The type must match exactly, and both
    // texts need 1 to 200 bytes. The sku must also be valid UTF-8 without control characters. The
    // run of 0xC3 bytes has only 101 bytes, so its encoding is what refuses it, not its length. C2
    // 85 encodes the control character U+0085, while C2 A0 is a no-break space and passes.
    const std::vector<std::pair<MigrationProposal, bool>> cases = {
        {{"Product", "latte", "L"}, true},
        {{"product ", "latte", "L"}, true},
        {{"product", "", "L"}, true},
        {{"product", std::string(200, 's'), "L"}, false},
        {{"product", std::string(201, 's'), "L"}, true},
        {{"product", "lat\tte", "L"}, false},  // the source id is checked for length only
        {{"product", "latte", ""}, true},
        {{"product", "latte", std::string(200, 'k')}, false},
        {{"product", "latte", std::string(100, '\xc3') + std::string(1, '\xb1')}, true},  // not UTF-8
        {{"product", "latte", std::string(67, 'k') + "\xc3\xb1"}, false},
        {{"product", "latte", "LAT\tTE"}, true},
        {{"product", "latte", "LAT\x7FTE"}, true},
        {{"product", "latte", "LAT\xC2\x85TE"}, true},  // U+0085
        {{"product", "latte", "LAT\xC2\xA0TE"}, false},
    };
    for (const auto& [proposal, out] : cases) {
        // The valid proposal comes first, so the check has to look beyond the first element to
        // find a bad one.
        EXPECT_EQ(proposals_out_of_bounds({good, proposal}), out) << proposal.type << " " << proposal.sku;
    }
}

// Holds the required members only; proposals and both receipt members are left out so that tests
// can add them. The chunks are listed out of order on purpose of the order check below.
const Json kJob = Json::parse(R"({"jobId":"6F1C2B1E9A3D4C558E0F1A2B3C4D5E6F","state":"ready","snapshotHash":"h",)"
                              R"("sourceRevision":12,"uploadedChunks":[1,0],"chunkCount":2,"processedItems":0,)"
                              R"("totalItems":63,"conflicts":[],"canImport":true,"canCancel":true})");

TEST(MigrationRemoteJobReader, ReadsTheReportAsTheCommandArgument) {
    const auto job = read_migration_remote_job(kJob);
    ASSERT_TRUE(job.has_value()) << job.error();
    // The reader keeps the reported order and does not sort.
    EXPECT_EQ(job->uploaded_chunks, (std::vector<std::uint64_t>{1, 0}));
    EXPECT_FALSE(job->proposals.has_value());
    EXPECT_FALSE(job->completion_receipt.has_value());

    Json with = kJob;
    // An empty list must stay distinct from an absent one: apply_remote_job replaces the stored
    // proposals with the first and leaves them alone for the second.
    with["proposals"] = Json::array();
    with["completionReceipt"] = nullptr;
    with["receiptId"] = "rcpt-1";
    const auto read = read_migration_remote_job(with);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->proposals, std::vector<MigrationProposal>{});
    EXPECT_FALSE(read->completion_receipt.has_value());
    EXPECT_EQ(read->receipt_id, "rcpt-1");
    // Null counts as absent in a report, whereas the stored record refuses null proposals.
    with["proposals"] = nullptr;
    EXPECT_FALSE(read_migration_remote_job(with)->proposals.has_value());
}

TEST(MigrationRemoteJobReader, RefusesAnythingOutsideTheRecord) {
    // Each pair replaces or adds one member of a valid report. The conflict has a code but lacks
    // its other members, and the proposal carries one too many, so failures inside list items must
    // reach the caller too.
    const std::vector<std::pair<std::string, Json>> changes = {
        {"state", nullptr}, {"extra", true}, {"processedItems", -1}, {"totalItems", 1.5},
        {"uploadedChunks", Json::array({0, -1})}, {"conflicts", Json::array({Json::object({{"code", "c"}})})},
        {"proposals", Json::array({Json::object({{"type", "product"}, {"sourceId", "s"}, {"sku", "k"}, {"x", 1}})})},
        {"canImport", "true"}, {"completionReceipt", 5},
    };
    for (const auto& [key, value] : changes) {
        Json changed = kJob;
        changed[key] = value;
        EXPECT_FALSE(read_migration_remote_job(changed).has_value()) << key;
    }
    Json missing = kJob;
    missing.erase("conflicts");
    const auto refused = read_migration_remote_job(missing);
    ASSERT_FALSE(refused.has_value());
    // The error has to name the missing member, not merely report a failure.
    EXPECT_NE(refused.error().find("conflicts"), std::string::npos);
}

TEST(MigrationTargetReader, RefusesAFourthMember) {
    Json target = Json::parse(R"({"tenantDocumentId":"t","branchDocumentId":"b","registerDocumentId":"r"})");
    EXPECT_EQ(read_migration_target(target)->branch_document_id, "b");
    // The three ids are the whole target; unlike the public record, it refuses unknown members.
    target["caja"] = "x";
    EXPECT_FALSE(read_migration_target(target).has_value());
}

}  // namespace
}  // namespace orvix
