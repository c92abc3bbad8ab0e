/*
 * Reads a job report from JSON and merges it into the stored hand-over. Reading checks only the
 * shape of the report; apply_remote_job then checks it against the prepared copy, requires a
 * matching receipt for a final state and works out the new phase. The new state is built in a copy
 * and stored after the last check, so a refused report leaves the hand-over as it was. Requests
 * settled by the report are pruned at the end.
 */
#include "handover/remote_job.hpp"

#include <algorithm>
#include <set>

#include "handover/record_lists.hpp"
#include "lib/uuid_text.hpp"

namespace orvix {

using namespace record_lists;

// Failures are noted on the reader instead of returned at once, so the fields can be read in a
// row; `finished` then returns the first failure or the job. Unknown members are refused.
std::expected<MigrationRemoteJob, std::string> read_migration_remote_job(const Json& value) {
    RecordReader reader(value, "MigrationRemoteJob", RecordReader::Unknown::refused);
    MigrationRemoteJob job;
    job.job_id = reader.text("jobId");
    job.state = reader.text("state");
    job.snapshot_hash = reader.text("snapshotHash");
    job.source_revision = reader.unsigned_number("sourceRevision");
    job.uploaded_chunks = unsigned_list(reader, "uploadedChunks", reader.member("uploadedChunks"));
    job.chunk_count = reader.unsigned_number("chunkCount");
    job.processed_items = reader.unsigned_number("processedItems");
    job.total_items = reader.unsigned_number("totalItems");
    job.conflicts = nested_list<MigrationConflict>(reader, "conflicts", reader.member("conflicts"), read_migration_conflict);
    // Stays unset when the member is absent, which later means "keep the stored proposals", unlike
    // an empty list.
    if (const Json* proposals = reader.optional_member("proposals")) {
        job.proposals = nested_list<MigrationProposal>(reader, "proposals", proposals, read_migration_proposal);
    }
    job.can_import = reader.boolean("canImport");
    job.can_cancel = reader.boolean("canCancel");
    job.completion_receipt = reader.optional_text("completionReceipt");
    job.receipt_id = reader.optional_text("receiptId");
    return finished(reader, std::move(job));
}

namespace {

constexpr std::string_view kStates[] = {"uploading", "ready", "blocked", "importing", "completed", "cancelled"};

// Only the code must be non-empty; the other texts may be empty. Limits are in bytes and
// inclusive.
bool conflict_within_bounds(const MigrationConflict& conflict) {
    return !conflict.code.empty() && conflict.code.size() <= kMaxConflictCodeBytes &&
           conflict.type.size() <= kMaxConflictTypeBytes && conflict.source_id.size() <= kMaxConflictSourceIdBytes &&
           conflict.message.size() <= kMaxConflictMessageBytes;
}

// Order and gaps do not matter, but repeats and indexes past the end do. With a count of 2, [1,0]
// passes, [0,0] fails because the set holds one element, and [0,2] fails because 2 is not below 2.
bool chunks_within_bounds(const std::vector<std::uint64_t>& chunks, std::uint64_t chunk_count) {
    const std::set<std::uint64_t> distinct(chunks.begin(), chunks.end());
    return chunks.size() <= chunk_count && distinct.size() == chunks.size() &&
           std::ranges::all_of(chunks, [&](std::uint64_t index) { return index < chunk_count; });
}

// Whether the report belongs to the prepared copy and keeps to its limits.
bool fits_prepared_copy(const NativeMigration& stored, const MigrationRemoteJob& job) {
    // Progress may stand still but not go back, and once a job id is stored the report must repeat
    // exactly that text.
    return is_uuid_text(job.job_id) && job.snapshot_hash == stored.snapshot_hash &&
           job.source_revision == stored.source_revision && job.chunk_count == stored.chunk_count &&
           job.processed_items <= job.total_items && job.processed_items >= stored.processed_items &&
           chunks_within_bounds(job.uploaded_chunks, job.chunk_count) &&
           job.conflicts.size() <= kMaxReportedConflicts && std::ranges::all_of(job.conflicts, conflict_within_bounds) &&
           !(job.proposals && proposals_out_of_bounds(*job.proposals)) &&
           (!stored.job_id || *stored.job_id == job.job_id) && std::ranges::find(kStates, job.state) != std::end(kStates);
}

}  // namespace

std::expected<void, std::string> apply_remote_job(StoredMigration& migration, const MigrationRemoteJob& job,
                                                  const std::expected<TrustedReceiptKey, std::string>& receipt_key) {
    // Refers into `migration`, so it shows the old state only until the assignment near the end.
    const NativeMigration& stored = migration.public_state;
    if (!fits_prepared_copy(stored, job)) return std::unexpected(std::string(kReportForeignText));
    // A final phase cannot change, but the same final state may be reported again and has its
    // receipt checked again.
    if (is_final_phase(stored.phase) && job.state != stored.phase) {
        return std::unexpected(std::string(kReportFinalText));
    }

    NativeMigration next = stored;
    next.job_id = job.job_id;
    bool import_attempted = migration.import_attempted;
    if (is_final_phase(job.state)) {
        // A cancellation after records were imported must be reconciled, as a local cancel would be.
        if (job.state == kPhaseCancelled && (stored.processed_items > 0 || job.processed_items > 0)) {
            return std::unexpected(std::string(kImportedItemsText));
        }
        if (!job.completion_receipt) return std::unexpected(std::string(kReportReceiptMissingText));
        if (!receipt_key) return std::unexpected(receipt_key.error());
        // Verifies against `next`, which already has the reported job id; the stored state may not
        // have one yet.
        const auto claims = verify_completion_receipt(*job.completion_receipt, *receipt_key, next);
        if (!claims) return std::unexpected(claims.error());
        // The signed status must agree with the reported state, so a receipt for a cancellation
        // cannot complete a hand-over.
        const std::string_view expected =
            job.state == kPhaseCompleted ? kReceiptStatusCommitted : kReceiptStatusCancelled;
        if (claims->status != expected) return std::unexpected(std::string(kReportReceiptStatusText));
        next.completion_receipt = job.completion_receipt;
    }
    // Only ever set here, never cleared, so later reports still know that an import was begun.
    if (job.state == kPhaseImporting || job.state == kPhaseCompleted) import_attempted = true;
    // After an import attempt, a report of "ready" or "blocked" leaves the phase at "importing".
    // Without an attempt, the reported state is taken as it is.
    next.phase = is_final_phase(job.state) || job.state == kPhaseImporting ? job.state
                 : import_attempted                                  ? std::string(kPhaseImporting)
                                                                     : job.state;
    next.uploaded_chunks = job.uploaded_chunks;
    next.processed_items = job.processed_items;
    next.total_items = job.total_items;
    next.conflicts = job.conflicts;
    if (job.proposals) next.proposals = *job.proposals;
    // Overwritten even when the report has none, unlike the proposals above.
    next.receipt_id = job.receipt_id;
    next.can_import = job.can_import && !is_final_phase(next.phase);
    // Cancelling is offered only while nothing has been processed, whatever the report allows.
    next.can_cancel = job.can_cancel && job.processed_items == 0 && !is_final_phase(next.phase);

    migration.public_state = std::move(next);
    migration.import_attempted = import_attempted;
    // Runs after the new state is in place and takes the chunk list from there, because `next` has
    // been moved from.
    prune_settled_requests(migration, migration.public_state.uploaded_chunks);
    return {};
}

}  // namespace orvix
