/*
 * Runs the checkpoint, finish and cancel commands on a stored hand-over and checks both the answer
 * and the record left behind. A test brings the record to some state by signing requests and
 * applying service reports, runs a command, then reads the record back through stored() or, to
 * prove that nothing moved, compares metadata() taken before and after. Receipts are signed for
 * the record as it is stored at that moment, so they must be made while the row exists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "handover/closing.hpp"
#include "handover/completion_receipt.hpp"
#include "handover/remote_job.hpp"
#include "testing/handover_fixture.hpp"
#include "migration/signing_command.hpp"

namespace orvix {
namespace {

using framework::Json;

using testing::kTestSigningTime;
// Aborts an UPDATE of the hand-over row with this text, so loading and changing succeed and the
// failure comes from the save. DELETE and INSERT still pass, which lets a test replace the row
// afterwards.
constexpr std::string_view kReadOnlyTrigger =
    "CREATE TRIGGER keep_migration BEFORE UPDATE ON zelto_migration BEGIN SELECT RAISE(ABORT, 'solo lectura'); END;";

// One fixture serves all three suites; the aliases below it only give the tests their suite names.
class HandOverJob : public testing::PreparedHandOver {
protected:
    // Signs at a fixed time, so the clock has no part in the result. The signed envelope also
    // lands in the stored requests, which is what request_actions() later reads. `chunk` is given
    // for "upload" only.
    MigrationEnvelope sign(std::string_view action, std::optional<std::uint64_t> chunk = std::nullopt) {
        const auto signed_request =
            sign_migration_blocking(*store_, action, chunk, [] { return std::expected<std::uint64_t, std::string>(kTestSigningTime); });
        EXPECT_TRUE(signed_request) << action << ": " << signed_request.error();
        // A failed signing is recorded above and the test goes on with an empty envelope instead
        // of reading a value that is not there.
        return signed_request.value_or(MigrationEnvelope{});
    }
    CommandResult checkpoint(const MigrationRemoteJob& job) { return checkpoint_zelto_migration(context(), job, store_); }
    CommandResult finish(const std::string& receipt) { return finish_zelto_migration(context(), receipt, store_); }
    // Takes an optional so that tests can pass an absent receipt and an empty one separately.
    CommandResult cancel(std::optional<std::string> receipt) {
        return cancel_zelto_migration(context(), std::move(receipt), store_);
    }
    // `status` is the receipt's own word: "committed" goes with a completed hand-over, "cancelled"
    // with a cancelled one.
    std::string receipt(std::string_view status) {
        NativeMigration named = stored().public_state;
        return signer_.receipt(named, status);
    }
    // Names the signed requests still kept. Uploads share one action, so the chunk index from the
    // payload is added: a signed chunk 1 comes out as "upload:1".
    std::vector<std::string> request_actions() {
        std::vector<std::string> actions;
        for (const auto& [key, envelope] : stored().requests) {
            std::string name = envelope.action;
            if (envelope.action == "upload") {
                name.append(":");
                name.append(Json::parse(envelope.payload)["index"].dump());
            }
            actions.push_back(std::move(name));
        }
        // Sorted by name, so the expected lists don't depend on the order of the request keys.
        std::ranges::sort(actions);
        return actions;
    }
    // Whether the command's answer is the stored hand-over as the page sees it.
    void expect_answers_stored(const CommandResult& answer) {
        // A failed ASSERT leaves this helper only; the calling test continues.
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->dump(), native_migration_json(stored().public_state));
    }
};

using Checkpoint = HandOverJob;
using Finish = HandOverJob;
using Cancel = HandOverJob;

// Walks one hand-over through its whole life. Each report settles the signed requests it answers,
// while "create" stays in the list throughout.
TEST_F(Checkpoint, FollowsTheServiceFromCreationToCompletion) {
    sign("create");
    auto first = report("uploading");
    expect_answers_stored(checkpoint(first));
    EXPECT_EQ(stored().public_state.job_id, std::string(testing::kTestJobId));
    EXPECT_EQ(stored().public_state.phase, "uploading");
    EXPECT_EQ(request_actions(), std::vector<std::string>{"create"});

    sign("upload", 0);
    sign("upload", 1);
    // The report lists chunk 0, so the signed upload of chunk 0 is dropped and that of chunk 1 is
    // still kept.
    expect_answers_stored(checkpoint(report("uploading", {0})));
    EXPECT_EQ(request_actions(), (std::vector<std::string>{"create", "upload:1"}));

    auto ready = report("ready", {0, 1, 2});
    ready.can_import = true;
    expect_answers_stored(checkpoint(ready));
    EXPECT_EQ(stored().public_state.phase, "ready");
    EXPECT_TRUE(stored().public_state.can_import);
    // With chunks 0, 1 and 2 reported, the remaining upload goes too.
    EXPECT_EQ(request_actions(), std::vector<std::string>{"create"});

    sign("import");
    EXPECT_EQ(request_actions(), (std::vector<std::string>{"create", "import"}));
    // The service has not started importing yet: the signed import keeps the phase.
    expect_answers_stored(checkpoint(ready));
    // The report still says "ready", yet the phase does not step back. The import request is
    // dropped all the same.
    EXPECT_EQ(stored().public_state.phase, kPhaseImporting);
    EXPECT_EQ(request_actions(), std::vector<std::string>{"create"});

    auto importing = report("importing", {0, 1, 2});
    importing.processed_items = 10;
    expect_answers_stored(checkpoint(importing));
    EXPECT_EQ(stored().public_state.phase, kPhaseImporting);
    EXPECT_FALSE(stored().public_state.can_cancel);

    auto completed = report("completed", {0, 1, 2});
    completed.processed_items = 40;
    // A completed report is accepted only with a receipt whose status is "committed"; the next
    // test shows the refusals.
    completed.completion_receipt = receipt("committed");
    completed.receipt_id = "recibo-1";
    expect_answers_stored(checkpoint(completed));
    const StoredMigration done = stored();
    EXPECT_EQ(done.public_state.phase, kPhaseCompleted);
    EXPECT_EQ(done.public_state.completion_receipt, completed.completion_receipt);
    EXPECT_EQ(done.public_state.receipt_id, std::optional<std::string>("recibo-1"));
    EXPECT_TRUE(done.import_attempted);
    EXPECT_FALSE(done.public_state.can_import || done.public_state.can_cancel);
}

// Each refused report breaks one rule, and the record must stay identical after every one of them.
TEST_F(Checkpoint, ARefusedReportChangesNothing) {
    sign("create");
    ASSERT_TRUE(checkpoint(report("uploading")));
    sign("upload", 0);
    const std::string before = metadata();

    auto other_job = report("uploading", {0});
    other_job.job_id = "0d9e8f7a-6b5c-4d3e-8f1a-2b3c4d5e6f70";
    auto without_receipt = report("completed", {0});
    auto mismatched = report("completed", {0});
    mismatched.completion_receipt = receipt("cancelled");
    // The receipt here matches the reported cancellation; the 2 processed items alone cause the
    // refusal.
    auto cancelled_after_import = report("cancelled", {0});
    cancelled_after_import.processed_items = 2;
    cancelled_after_import.completion_receipt = receipt("cancelled");
    const std::vector<std::pair<MigrationRemoteJob, std::string_view>> refused = {
        {other_job, kReportForeignText},
        {without_receipt, kReportReceiptMissingText},
        {mismatched, kReportReceiptStatusText},
        {cancelled_after_import, kImportedItemsText},
    };
    for (const auto& [job, expected] : refused) {
        EXPECT_EQ(error_of(checkpoint(job)), expected) << expected;
        EXPECT_EQ(metadata(), before) << expected;
    }

    // A write that fails leaves the record as it was too.
    run(std::string(kReadOnlyTrigger));
    // This same report would be accepted without the trigger, so the error can only come from the
    // write.
    EXPECT_EQ(error_of(checkpoint(report("uploading", {0}))), "solo lectura");
    EXPECT_EQ(metadata(), before);

    const auto uploading = report("uploading");
    run("DELETE FROM zelto_migration");
    EXPECT_EQ(error_of(checkpoint(uploading)), kNoPreparedMigrationText);
    // A row that is present but unreadable gets a different answer from a missing row.
    run("INSERT INTO zelto_migration VALUES(1,'{}',x'00')");
    EXPECT_EQ(error_of(checkpoint(uploading)), kMigrationDamagedText);
}

TEST_F(Finish, TwiceWithTheSameReceiptGivesTheSameAnswer) {
    sign("create");
    auto importing = report("importing", {0, 1, 2});
    ASSERT_TRUE(checkpoint(importing));
    // Leaves an open request behind, so the empty list checked below shows that finishing clears
    // the requests, "create" included.
    sign("upload", 0);
    const std::string committed = receipt("committed");
    const auto first = finish(committed);
    expect_answers_stored(first);
    // The second call meets an already completed record. It must succeed with the same text, so a
    // caller can repeat the command after losing the first answer.
    const auto second = finish(committed);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->dump(), first->dump());
    const StoredMigration done = stored();
    EXPECT_EQ(done.public_state.phase, kPhaseCompleted);
    EXPECT_EQ(done.public_state.completion_receipt, std::optional(committed));
    EXPECT_TRUE(done.import_attempted);
    EXPECT_TRUE(done.requests.empty());
    // Even a receipt signed for a cancellation cannot undo a completed hand-over, and the refusal
    // leaves the record equal to `done`.
    EXPECT_EQ(error_of(cancel(receipt("cancelled"))), kCompletedKeepsRegisterText);
    EXPECT_EQ(stored(), done);
}

TEST_F(Finish, AReceiptOfTheOtherOutcomeIsRefused) {
    ASSERT_TRUE(checkpoint(report("ready")));
    const std::string before = metadata();
    EXPECT_EQ(error_of(finish(receipt("cancelled"))), kReceiptActionMismatchText);
    EXPECT_EQ(error_of(cancel(receipt("committed"))), kReceiptActionMismatchText);
    // Finish passes an empty text on as a receipt, so it is malformed; cancel would treat the same
    // text as no receipt.
    EXPECT_EQ(error_of(finish("")), kReceiptMalformedText);
    EXPECT_EQ(metadata(), before);

    // Signed before the row is deleted, because receipt() reads the stored record.
    const std::string committed = receipt("committed");
    run("DELETE FROM zelto_migration");
    EXPECT_EQ(error_of(finish(committed)), kNoPreparedMigrationText);
    EXPECT_EQ(error_of(cancel(std::nullopt)), kNoPreparedMigrationText);
}

// A cancellation without receipt is accepted only while nothing was signed and no job is known;
// after that the service's receipt is required.
TEST_F(Cancel, WithoutReceiptEndsOnlyAHandOverTheServiceCannotKnow) {
    for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
        // The previous round leaves the hand-over cancelled, so each spelling of "no receipt"
        // needs a new start.
        reset();
        expect_answers_stored(cancel(none));
        const StoredMigration cancelled = stored();
        EXPECT_EQ(cancelled.public_state.phase, kPhaseCancelled);
        EXPECT_EQ(cancelled.public_state.completion_receipt, std::nullopt);
        EXPECT_FALSE(cancelled.public_state.can_cancel);
        // Again on the cancelled hand-over: the same state is written.
        expect_answers_stored(cancel(none));
        EXPECT_EQ(stored(), cancelled);
        EXPECT_EQ(error_of(finish(receipt("committed"))), kCancelledCannotReturnText);
    }

    // Once "create" was signed the service may hold a job this record never learned.
    reset();
    sign("create");
    std::string before = metadata();
    // A missing receipt is answered with the text for a malformed one.
    EXPECT_EQ(error_of(cancel(std::nullopt)), kReceiptMalformedText);
    EXPECT_EQ(metadata(), before);

    // With a job known, only the service's cancellation ends it.
    reset();
    ASSERT_TRUE(checkpoint(report("uploading")));
    before = metadata();
    EXPECT_EQ(error_of(cancel("")), kReceiptMalformedText);
    EXPECT_EQ(metadata(), before);
    sign("cancel");
    expect_answers_stored(cancel(receipt("cancelled")));
    EXPECT_EQ(stored().public_state.phase, kPhaseCancelled);
    // The receipt is signed again here, now for the cancelled record, and must equal the first:
    // its text may not depend on the phase.
    EXPECT_EQ(stored().public_state.completion_receipt, std::optional(receipt("cancelled")));
    EXPECT_TRUE(stored().requests.empty());
}

TEST_F(Cancel, IsRefusedOnceTheServiceImportedRecords) {
    auto importing = report("importing", {0, 1, 2});
    importing.processed_items = 3;
    ASSERT_TRUE(checkpoint(importing));
    const std::string before = metadata();
    EXPECT_EQ(error_of(cancel(receipt("cancelled"))), kImportedItemsText);
    // Without a receipt the answer is still the one about imported items, so that check comes
    // before the receipt is looked at.
    EXPECT_EQ(error_of(cancel(std::nullopt)), kImportedItemsText);
    EXPECT_EQ(metadata(), before);
    EXPECT_EQ(stored().public_state.phase, kPhaseImporting);

    run(std::string(kReadOnlyTrigger));
    // The 3 imported items do not stop a finish; it gets as far as the save, where the trigger
    // rejects it.
    EXPECT_EQ(error_of(finish(receipt("committed"))), "solo lectura");
    EXPECT_EQ(metadata(), before);
}

}  // namespace
}  // namespace orvix
