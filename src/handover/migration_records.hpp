#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/json.hpp"

namespace orvix {

inline constexpr std::size_t kMaxProposals = 100'000;
inline constexpr std::size_t kMaxProposalTextBytes = 200;
inline constexpr std::string_view kProposalType = "product";

// The phases of a hand-over.
inline constexpr std::string_view kPhasePrepared = "prepared";
inline constexpr std::string_view kPhaseImporting = "importing";
inline constexpr std::string_view kPhaseCompleted = "completed";
inline constexpr std::string_view kPhaseCancelled = "cancelled";

inline bool is_final_phase(std::string_view phase) { return phase == kPhaseCompleted || phase == kPhaseCancelled; }

struct MigrationTarget {
    std::string tenant_document_id;
    std::string branch_document_id;
    std::string register_document_id;
    bool operator==(const MigrationTarget&) const = default;
};

struct MigrationManifest {
    std::uint32_t version = 1;
    std::uint64_t product_count = 0;
    std::uint64_t customer_count = 0;
    std::uint64_t sale_count = 0;
    std::uint64_t closed_shift_count = 0;
    std::uint64_t held_order_count = 0;
    std::uint64_t asset_count = 0;
    bool operator==(const MigrationManifest&) const = default;
};

struct MigrationConflict {
    std::string code;
    std::string type;
    std::string source_id;
    std::string message;
    bool operator==(const MigrationConflict&) const = default;
};

struct MigrationProposal {
    std::string type;
    std::string source_id;
    std::string sku;
    bool operator==(const MigrationProposal&) const = default;
};

// One signed request to the service.
struct MigrationEnvelope {
    std::string installation_id;
    std::string device_public_key;
    std::string request_id;
    std::int64_t issued_at = 0;
    std::string action;
    std::string job_id;
    std::string tenant_document_id;
    std::string branch_document_id;
    std::string register_document_id;
    std::string payload;
    std::string signature;
    bool operator==(const MigrationEnvelope&) const = default;
};

// The hand-over as the page sees it.
struct NativeMigration {
    std::string id;
    std::string installation_id;
    MigrationTarget target;
    std::uint64_t source_revision = 0;
    std::string snapshot_hash;
    std::uint64_t total_bytes = 0;
    std::uint64_t chunk_count = 0;
    MigrationManifest manifest;
    std::string backup_path;
    std::string phase;
    std::optional<std::string> job_id;
    std::vector<std::uint64_t> uploaded_chunks;
    std::uint64_t processed_items = 0;
    std::uint64_t total_items = 0;
    std::vector<MigrationConflict> conflicts;
    std::vector<MigrationProposal> proposals;
    bool can_import = false;
    bool can_cancel = true;
    std::optional<std::string> completion_receipt;
    std::optional<std::string> receipt_id;
    bool operator==(const NativeMigration&) const = default;
};

// The hand-over as the local database keeps it. `requests` maps a request key
// ("upload:" and the payload digest, for example) to its signed envelope.
struct StoredMigration {
    NativeMigration public_state;
    std::string original_hash;
    bool import_attempted = false;
    bool create_attempted = false;
    std::map<std::string, MigrationEnvelope> requests;
    bool operator==(const StoredMigration&) const = default;
};

// Compact JSON with the members in their fixed order.
framework::Json migration_target_value(const MigrationTarget& target);
framework::Json migration_envelope_value(const MigrationEnvelope& envelope);
framework::Json native_migration_value(const NativeMigration& migration);
std::string migration_envelope_json(const MigrationEnvelope& envelope);
std::string native_migration_json(const NativeMigration& migration);
std::string stored_migration_json(const StoredMigration& migration);

// Readers of parsed JSON; a failure names what is wrong, in the framework's
// words for a malformed argument.
std::expected<MigrationTarget, std::string> read_migration_target(const framework::Json& value);
std::expected<MigrationConflict, std::string> read_migration_conflict(const framework::Json& value);
std::expected<MigrationProposal, std::string> read_migration_proposal(const framework::Json& value);

// The `metadata` text of the stored hand-over; a repeated member is refused
// everywhere except among the request keys.
std::expected<StoredMigration, std::string> read_stored_migration(std::string_view text);

// Forgets the signed requests that an accepted job report has settled: every
// import, and the uploads of the chunks the service lists.
void prune_settled_requests(StoredMigration& migration, const std::vector<std::uint64_t>& uploaded_chunks);

// Whether reported proposals break their bounds.
bool proposals_out_of_bounds(const std::vector<MigrationProposal>& proposals);

}  // namespace orvix
