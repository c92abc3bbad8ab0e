#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/json.hpp"
#include "handover/migration_records.hpp"

namespace orvix {

// The service's report on the hand-over's remote job, as the page passes it on.
struct MigrationRemoteJob {
    std::string job_id;
    std::string state;
    std::string snapshot_hash;
    std::uint64_t source_revision = 0;
    std::vector<std::uint64_t> uploaded_chunks;
    std::uint64_t chunk_count = 0;
    std::uint64_t processed_items = 0;
    std::uint64_t total_items = 0;
    std::vector<MigrationConflict> conflicts;
    std::optional<std::vector<MigrationProposal>> proposals;  // none when the report carries none
    bool can_import = false;
    bool can_cancel = false;
    std::optional<std::string> completion_receipt;
    std::optional<std::string> receipt_id;
};

// Reads a job report out of the command's parsed arguments: every member of
// its type, none unknown. The failure is the reason of the framework's
// argument error.
std::expected<MigrationRemoteJob, std::string> read_migration_remote_job(const framework::Json& value);

}  // namespace orvix
