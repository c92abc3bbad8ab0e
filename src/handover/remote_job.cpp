#include "handover/remote_job.hpp"

#include "handover/record_lists.hpp"

namespace orvix {

using namespace record_lists;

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
    if (const Json* proposals = reader.optional_member("proposals")) {
        job.proposals = nested_list<MigrationProposal>(reader, "proposals", proposals, read_migration_proposal);
    }
    job.can_import = reader.boolean("canImport");
    job.can_cancel = reader.boolean("canCancel");
    job.completion_receipt = reader.optional_text("completionReceipt");
    job.receipt_id = reader.optional_text("receiptId");
    return finished(reader, std::move(job));
}

}  // namespace orvix
