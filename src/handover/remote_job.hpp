#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/json.hpp"
#include "handover/completion_receipt.hpp"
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

inline constexpr std::size_t kMaxReportedConflicts = 500;
inline constexpr std::size_t kMaxConflictCodeBytes = 100;
inline constexpr std::size_t kMaxConflictTypeBytes = 100;
inline constexpr std::size_t kMaxConflictSourceIdBytes = 200;
inline constexpr std::size_t kMaxConflictMessageBytes = 2'000;

inline constexpr std::string_view kReportForeignText = "La respuesta no corresponde al trabajo de migración preparado.";
inline constexpr std::string_view kReportFinalText = "La confirmación final de migración no puede retroceder.";
inline constexpr std::string_view kReportReceiptMissingText = "Falta la confirmación firmada de migración.";
inline constexpr std::string_view kReportReceiptStatusText = "La confirmación firmada no coincide con el estado remoto.";
inline constexpr std::string_view kImportedItemsText =
    "La migración ya confirmó registros importados y debe reconciliarse antes de continuar.";

// Moves the stored hand-over forward by an accepted job report: the checks
// of the report against the prepared copy, its receipt when it is final, the
// new phase and permissions, and the pruning of settled requests. `receipt_key`
// is the trusted key, or the text the store keeps for its absence. On a
// refusal the record is left as it was.
std::expected<void, std::string> apply_remote_job(StoredMigration& migration, const MigrationRemoteJob& job,
                                                  const std::expected<TrustedReceiptKey, std::string>& receipt_key);

}  // namespace orvix
