/*
 * Decides whether a migration record may be closed as completed or cancelled and then writes the
 * closed state. Phase rules come first, then either a local cancel or the check of a signed
 * receipt, and the record itself is touched only after the last possible refusal.
 */
#include "handover/closing.hpp"

#include "handover/remote_job.hpp"

namespace orvix {

std::expected<void, std::string> close_migration_record(StoredMigration& migration,
                                                        const std::optional<std::string>& receipt,
                                                        ClosingOutcome outcome,
                                                        const std::expected<TrustedReceiptKey, std::string>& receipt_key) {
    const bool cancel = outcome == ClosingOutcome::cancelled;
    // All changes go into this copy, so an early return leaves the caller's record as it was.
    NativeMigration next = migration.public_state;
    const bool completed = next.phase == kPhaseCompleted;
    if (completed && cancel) return std::unexpected(std::string(kCompletedKeepsRegisterText));
    // Completing an already completed record skips the phase rules but still needs a receipt that
    // verifies.
    if (!completed) {
        if (cancel && next.processed_items > 0) return std::unexpected(std::string(kImportedItemsText));
        if (!cancel && next.phase == kPhaseCancelled) return std::unexpected(std::string(kCancelledCannotReturnText));
    }
    const bool has_receipt = receipt && !receipt->empty();
    // Once "create" was signed the service may hold a job this record never
    // learned: only the service's own cancellation closes it then.
    const bool local = cancel && !has_receipt && !next.job_id && !migration.import_attempted &&
                       !migration.create_attempted;
    bool import_attempted = migration.import_attempted;
    if (local) {
        next.phase = kPhaseCancelled;
    } else {
        // The key error counts only here, so a local cancel works without a configured key.
        if (!receipt_key) return std::unexpected(receipt_key.error());
        // A missing receipt is passed as empty text, which the verifier refuses, so receipt holds
        // a value once this step has succeeded.
        const auto claims = verify_completion_receipt(has_receipt ? *receipt : std::string(), *receipt_key, next);
        if (!claims) return std::unexpected(claims.error());
        if (claims->status != (cancel ? "cancelled" : "committed")) {
            return std::unexpected(std::string(kReceiptActionMismatchText));
        }
        next.phase = cancel ? kPhaseCancelled : kPhaseCompleted;
        next.completion_receipt = *receipt;
        if (!cancel) import_attempted = true;
    }
    next.can_import = false;
    next.can_cancel = false;
    migration.public_state = std::move(next);
    migration.import_attempted = import_attempted;
    migration.requests.clear();
    return {};
}

}  // namespace orvix
