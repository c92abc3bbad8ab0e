/*
 * Converts the migration records between JSON and structs, in both directions. Each reader takes
 * its members through a RecordReader and leaves the verdict to finished(), with nested records
 * read by their own functions. The stored record is the outermost one: its text passes a strict
 * parser before any member is read. The writers mirror the readers' member names, so a change on
 * one side needs the same change on the other. Two further functions drop requests that are no
 * longer needed and check proposals against their limits.
 */
#include "handover/migration_records.hpp"

#include <limits>

#include "handover/record_lists.hpp"
#include "handover/strict_json.hpp"
#include "lib/utf8.hpp"

namespace orvix {
namespace {

using framework::Json;
using Unknown = RecordReader::Unknown;
using namespace record_lists;

// Used for the strict parser and for the reader. stored_migration_json() spells the same name out,
// so the two have to stay equal.
constexpr std::string_view kRequestsMember = "requests";
constexpr std::string_view kImportKeyPrefix = "import:";
constexpr std::string_view kUploadKeyPrefix = "upload:";
// Both prefixes are seven characters long, so a shorter key can match neither.
constexpr std::size_t kShortestSettledKey = 7;

std::expected<MigrationManifest, std::string> read_migration_manifest(const Json& value) {
    RecordReader reader(value, "MigrationManifest", Unknown::refused);
    const std::uint64_t version = reader.unsigned_number("version");
    // Checked at full width before the cast, which would otherwise turn 4294967296 into 0. Reading
    // goes on after a failure, and finished() settles the result at the end.
    if (version > std::numeric_limits<std::uint32_t>::max()) reader.fail("`version`: expected an integer from 0 to 4294967295");
    // A braced list is evaluated from left to right, so the members are read in the order written
    // here.
    MigrationManifest manifest{
        .version = static_cast<std::uint32_t>(version),
        .product_count = reader.unsigned_number("productCount"),
        .customer_count = reader.unsigned_number("customerCount"),
        .sale_count = reader.unsigned_number("saleCount"),
        .closed_shift_count = reader.unsigned_number("closedShiftCount"),
        .held_order_count = reader.unsigned_number("heldOrderCount"),
        .asset_count = reader.unsigned_number("assetCount"),
    };
    return finished(reader, manifest);
}

std::expected<MigrationEnvelope, std::string> read_migration_envelope(const Json& value) {
    RecordReader reader(value, "MigrationEnvelope", Unknown::skipped);
    MigrationEnvelope envelope{
        .installation_id = reader.text("installationId"),
        .device_public_key = reader.text("devicePublicKey"),
        .request_id = reader.text("requestId"),
        .issued_at = reader.signed_number("issuedAt"),
        .action = reader.text("action"),
        .job_id = reader.text("jobId"),
        .tenant_document_id = reader.text("tenantDocumentId"),
        .branch_document_id = reader.text("branchDocumentId"),
        .register_document_id = reader.text("registerDocumentId"),
        .payload = reader.text("payload"),
        .signature = reader.text("signature"),
    };
    return finished(reader, std::move(envelope));
}

std::expected<NativeMigration, std::string> read_native_migration(const Json& value) {
    RecordReader reader(value, "NativeMigration", Unknown::skipped);
    NativeMigration migration;
    migration.id = reader.text("id");
    migration.installation_id = reader.text("installationId");
    // The target is read by its own strict function, and a failure inside it has to reach this
    // reader so that the whole record is refused.
    migration.target = nested<MigrationTarget>(reader, reader.member("target"), read_migration_target);
    migration.source_revision = reader.unsigned_number("sourceRevision");
    migration.snapshot_hash = reader.text("snapshotHash");
    migration.total_bytes = reader.unsigned_number("totalBytes");
    migration.chunk_count = reader.unsigned_number("chunkCount");
    migration.manifest = nested<MigrationManifest>(reader, reader.member("manifest"), read_migration_manifest);
    migration.backup_path = reader.text("backupPath");
    migration.phase = reader.text("phase");
    // The writer gives an empty job id as null but leaves empty receipts out; the optional reader
    // has to accept both forms for a record to survive a round trip.
    migration.job_id = reader.optional_text("jobId");
    migration.uploaded_chunks = unsigned_list(reader, "uploadedChunks", reader.member("uploadedChunks"));
    migration.processed_items = reader.unsigned_number("processedItems");
    migration.total_items = reader.unsigned_number("totalItems");
    migration.conflicts =
        nested_list<MigrationConflict>(reader, "conflicts", reader.member("conflicts"), read_migration_conflict);
    // Absent reads as empty; null is not a list.
    const Json* proposals = value.is_object() && value.contains("proposals") ? reader.member("proposals") : nullptr;
    migration.proposals = nested_list<MigrationProposal>(reader, "proposals", proposals, read_migration_proposal);
    migration.can_import = reader.boolean("canImport");
    migration.can_cancel = reader.boolean("canCancel");
    migration.completion_receipt = reader.optional_text("completionReceipt");
    migration.receipt_id = reader.optional_text("receiptId");
    return finished(reader, std::move(migration));
}

// Reads the outer record. The part under "public" is the same NativeMigration that
// native_migration_json() writes by itself, while the hash, the flags and the requests exist only
// here.
std::expected<StoredMigration, std::string> read_stored_migration_value(const Json& value) {
    RecordReader reader(value, "StoredMigration", Unknown::skipped);
    StoredMigration migration;
    migration.public_state = nested<NativeMigration>(reader, reader.member("public"), read_native_migration);
    migration.original_hash = reader.text("originalHash");
    migration.import_attempted = reader.boolean("importAttempted");
    // Records written before the flag existed read as false.
    if (value.is_object() && value.contains("createAttempted")) migration.create_attempted = reader.boolean("createAttempted");
    if (const Json* requests = reader.member(kRequestsMember)) {
        if (!requests->is_object()) reader.fail("`requests`: expected an object");
        // The object test is repeated because fail() does not leave the function, and a list or
        // number must not be walked as an object. The loop also ends at the first envelope that
        // cannot be read.
        for (auto entry = requests->begin(); requests->is_object() && entry != requests->end() && !reader.failed(); ++entry) {
            // The member name becomes the map key unchanged; is_settled() later judges a request
            // by its prefix.
            migration.requests[entry.key()] = nested<MigrationEnvelope>(reader, &entry.value(), read_migration_envelope);
        }
    }
    return finished(reader, std::move(migration));
}

// Writes exactly the members that read_migration_conflict() asks for. That reader is created with
// Unknown::refused, so an extra member here needs a matching read there.
Json conflict_value(const MigrationConflict& conflict) {
    Json value = Json::object();
    value["code"] = conflict.code;
    value["type"] = conflict.type;
    value["sourceId"] = conflict.source_id;
    value["message"] = conflict.message;
    return value;
}

Json proposal_value(const MigrationProposal& proposal) {
    Json value = Json::object();
    value["type"] = proposal.type;
    value["sourceId"] = proposal.source_id;
    value["sku"] = proposal.sku;
    return value;
}

// The counts keep the order of the reader above, and the version is written as a plain number.
Json manifest_value(const MigrationManifest& manifest) {
    Json value = Json::object();
    value["version"] = manifest.version;
    value["productCount"] = manifest.product_count;
    value["customerCount"] = manifest.customer_count;
    value["saleCount"] = manifest.sale_count;
    value["closedShiftCount"] = manifest.closed_shift_count;
    value["heldOrderCount"] = manifest.held_order_count;
    value["assetCount"] = manifest.asset_count;
    return value;
}

// The "index" of an upload payload, when it is a non-negative whole number.
std::optional<std::uint64_t> upload_index(std::string_view payload) {
    // Parses without exceptions, so a payload that is not JSON gives a value that is no object and
    // ends up as no index.
    const Json parsed = Json::parse(payload, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    const auto index = parsed.find("index");
    if (index == parsed.end()) return std::nullopt;
    return read_unsigned(*index);
}

// Tells whether a kept request can go. An "import:" request always can. An "upload:" request can
// once its chunk is listed as uploaded: with payload {"index":3} it goes for the list 0, 3 and
// stays for 0, 1. Requests under other keys stay.
bool is_settled(const std::string& key, const MigrationEnvelope& envelope, const std::vector<std::uint64_t>& uploaded) {
    if (key.size() < kShortestSettledKey) return false;
    if (key.starts_with(kImportKeyPrefix)) return true;
    if (!key.starts_with(kUploadKeyPrefix)) return false;
    // The chunk number comes from the payload, not from the key. A payload without a usable index
    // keeps its request.
    const auto index = upload_index(envelope.payload);
    return index && std::ranges::find(uploaded, *index) != uploaded.end();
}

}  // namespace

// Also used for the target nested in a NativeMigration, so both ways of reading a target follow
// the same rules.
std::expected<MigrationTarget, std::string> read_migration_target(const Json& value) {
    RecordReader reader(value, "MigrationTarget", Unknown::refused);
    MigrationTarget target{
        .tenant_document_id = reader.text("tenantDocumentId"),
        .branch_document_id = reader.text("branchDocumentId"),
        .register_document_id = reader.text("registerDocumentId"),
    };
    return finished(reader, std::move(target));
}

std::expected<MigrationConflict, std::string> read_migration_conflict(const Json& value) {
    RecordReader reader(value, "MigrationConflict", Unknown::refused);
    MigrationConflict conflict{
        .code = reader.text("code"),
        .type = reader.text("type"),
        .source_id = reader.text("sourceId"),
        .message = reader.text("message"),
    };
    return finished(reader, std::move(conflict));
}

std::expected<MigrationProposal, std::string> read_migration_proposal(const Json& value) {
    RecordReader reader(value, "MigrationProposal", Unknown::refused);
    MigrationProposal proposal{
        .type = reader.text("type"),
        .source_id = reader.text("sourceId"),
        .sku = reader.text("sku"),
    };
    return finished(reader, std::move(proposal));
}

std::expected<StoredMigration, std::string> read_stored_migration(std::string_view text) {
    // The requests member is named to the parser because its keys are data and not fixed member
    // names.
    const auto parsed = parse_strict_json(text, kRequestsMember);
    // One text covers both causes, as the parser gives no reason for its refusal.
    if (!parsed) return std::unexpected(std::string("StoredMigration: not JSON, or a member written twice"));
    return read_stored_migration_value(*parsed);
}

Json migration_target_value(const MigrationTarget& target) {
    Json value = Json::object();
    value["tenantDocumentId"] = target.tenant_document_id;
    value["branchDocumentId"] = target.branch_document_id;
    value["registerDocumentId"] = target.register_document_id;
    return value;
}

// The order of these lines is the order in the written text, which the envelope test compares
// character by character.
Json migration_envelope_value(const MigrationEnvelope& envelope) {
    Json value = Json::object();
    value["installationId"] = envelope.installation_id;
    value["devicePublicKey"] = envelope.device_public_key;
    value["requestId"] = envelope.request_id;
    value["issuedAt"] = envelope.issued_at;
    value["action"] = envelope.action;
    value["jobId"] = envelope.job_id;
    value["tenantDocumentId"] = envelope.tenant_document_id;
    value["branchDocumentId"] = envelope.branch_document_id;
    value["registerDocumentId"] = envelope.register_document_id;
    value["payload"] = envelope.payload;
    value["signature"] = envelope.signature;
    return value;
}

Json native_migration_value(const NativeMigration& migration) {
    Json value = Json::object();
    value["id"] = migration.id;
    value["installationId"] = migration.installation_id;
    value["target"] = migration_target_value(migration.target);
    value["sourceRevision"] = migration.source_revision;
    value["snapshotHash"] = migration.snapshot_hash;
    value["totalBytes"] = migration.total_bytes;
    value["chunkCount"] = migration.chunk_count;
    value["manifest"] = manifest_value(migration.manifest);
    value["backupPath"] = migration.backup_path;
    value["phase"] = migration.phase;
    // Both branches must have the same type, hence the explicit Json around the null.
    value["jobId"] = migration.job_id ? Json(*migration.job_id) : Json(nullptr);
    // Set before the loop, so an empty list is written as [] and not left out; the reader asks for
    // this member in every record.
    value["uploadedChunks"] = Json::array();
    for (const std::uint64_t index : migration.uploaded_chunks) value["uploadedChunks"].push_back(index);
    value["processedItems"] = migration.processed_items;
    value["totalItems"] = migration.total_items;
    value["conflicts"] = Json::array();
    for (const auto& conflict : migration.conflicts) value["conflicts"].push_back(conflict_value(conflict));
    // Left out when empty. The reader takes an absent list as empty, so the round trip gives the
    // same record.
    if (!migration.proposals.empty()) {
        value["proposals"] = Json::array();
        for (const auto& proposal : migration.proposals) value["proposals"].push_back(proposal_value(proposal));
    }
    value["canImport"] = migration.can_import;
    value["canCancel"] = migration.can_cancel;
    // Absent receipts are omitted, unlike the job id, which is written as null.
    if (migration.completion_receipt) value["completionReceipt"] = *migration.completion_receipt;
    if (migration.receipt_id) value["receiptId"] = *migration.receipt_id;
    return value;
}

std::string migration_envelope_json(const MigrationEnvelope& envelope) {
    return migration_envelope_value(envelope).dump();
}

std::string native_migration_json(const NativeMigration& migration) { return native_migration_value(migration).dump(); }

// Writes the text that read_stored_migration() takes back. The createAttempted flag is always
// written, although the reader also accepts records without it. Text that is not UTF-8 cannot be
// written as JSON, in which case saving reports kMigrationNotSavedText.
std::string stored_migration_json(const StoredMigration& migration) {
    Json value = Json::object();
    value["public"] = native_migration_value(migration.public_state);
    value["originalHash"] = migration.original_hash;
    value["importAttempted"] = migration.import_attempted;
    value["createAttempted"] = migration.create_attempted;
    // Created before the loop, so a record without requests still carries an empty object.
    value["requests"] = Json::object();
    for (const auto& [key, envelope] : migration.requests) value["requests"][key] = migration_envelope_value(envelope);
    return value.dump();
}

// Judges uploads by the list passed in, not by the one inside the record, so the caller decides
// which chunks count as arrived. Only the requests change; the public state stays as it is.
void prune_settled_requests(StoredMigration& migration, const std::vector<std::uint64_t>& uploaded_chunks) {
    std::erase_if(migration.requests,
                  [&](const auto& entry) { return is_settled(entry.first, entry.second, uploaded_chunks); });
}

// True means at least one limit is broken. An empty list is within bounds, and so is one of
// exactly kMaxProposals entries.
bool proposals_out_of_bounds(const std::vector<MigrationProposal>& proposals) {
    if (proposals.size() > kMaxProposals) return true;
    // The length is counted in bytes, so a letter such as "ñ" uses two. Empty text is out of
    // bounds as well.
    const auto within = [](const std::string& text) { return !text.empty() && text.size() <= kMaxProposalTextBytes; };
    for (const auto& proposal : proposals) {
        if (proposal.type != kProposalType || !within(proposal.source_id) || !within(proposal.sku)) return true;
        // The length test comes first, so the scans for UTF-8 and control characters only run on
        // short, non-empty text.
        if (!is_valid_utf8(proposal.sku) || has_control_character(proposal.sku)) return true;
    }
    return false;
}

}  // namespace orvix
