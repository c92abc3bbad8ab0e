/*
 * Signs migration requests against a prepared hand-over in a test store and compares the envelope,
 * or the refusal text, with what the stored record holds afterwards. The fixture supplies the
 * store, the key and the archive; a test then bends the stored state, signs at a chosen clock
 * reading and reads the record back. Along that path the tests pin the order of the refusals, the
 * exact bytes that are signed, the 240-second reuse window and which actions leave a trace. The
 * last test goes through the command wrapper and so uses the real clock.
 */
#include "migration/signing_command.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "handover/migration_envelope.hpp"
#include "testing/handover_fixture.hpp"

namespace orvix {
namespace {

using framework::Json;

using testing::kTestSigningTime;

class Sign : public testing::PreparedHandOver {
protected:
    using PreparedHandOver::error_of;
    // The clock is a fixed reading unless a test passes its own, so two calls with the same
    // payload fall inside the reuse window by default.
    std::expected<MigrationEnvelope, std::string> sign(std::string_view action,
                                                       std::optional<std::uint64_t> chunk = std::nullopt,
                                                       std::uint64_t now = kTestSigningTime) {
        return sign_migration_blocking(*store_, action, chunk, [now] { return std::expected<std::uint64_t, std::string>(now); });
    }
    // Reading the error of a successful result is undefined, so a success turns into a marker text
    // that no refusal matches. This overload would hide the inherited one, which the using
    // declaration above brings back for command results.
    std::string error_of(const std::expected<MigrationEnvelope, std::string>& result) {
        return result ? "(signed)" : result.error();
    }
    // A job id is a precondition of the actions other than "create"; without it they stop at the
    // unknown-job refusal once the earlier checks pass.
    void know_job() {
        change_stored([](StoredMigration& m) { m.public_state.job_id = std::string(testing::kTestJobId); });
    }
    // Builds the key of a kept request independently of the signing code, so a change to the
    // action, colon and payload hash format makes the lookups below fail.
    static std::string key_of(std::string_view action, std::string_view payload) {
        std::string key(action);
        key.append(":");
        key.append(sha256_base64url(payload));
        return key;
    }
};

// Many cases plant two faults at once; the expected text belongs to the one that is checked first,
// so moving a check changes the answer.
TEST_F(Sign, RefusesInTheOrderOfItsChecksAndWritesNothing) {
    // This text has to load as a key, because the case that plants it expects the wrong-key
    // refusal and not a loading error.
    const std::string other_seed(43, 'Q');
    struct Case {
        std::string why;
        std::function<void()> arrange;
        std::string action;
        std::optional<std::uint64_t> chunk;
        std::string_view expected;
    };
    // The job is made known as well, so a missing job cannot be what stops the request.
    const auto final_phase = [this] {
        know_job();
        change_stored([](StoredMigration& m) { m.public_state.phase = kPhaseCompleted; });
    };
    // The hand-over was frozen at revision 1, so revision 2 makes the live register differ from
    // the frozen one.
    const auto register_changed = [this] { run("UPDATE free_state SET revision=2"); };
    // The replacement has the same 600000 bytes as the frozen archive, so its length alone does
    // not give the change away.
    const auto archive_changed = [this] { run("UPDATE zelto_migration SET archive=zeroblob(600000)"); };
    const auto no_cancel = [this] { change_stored([](StoredMigration& m) { m.public_state.can_cancel = false; }); };
    const auto nothing = [] {};
    // The words are matched exactly, so "Upload" is unknown. The frozen archive has three chunks,
    // numbered 0 to 2, which makes 3 the first index beyond it. A stray chunk index is refused
    // only after the payload has been built, so those cases need a state in which everything
    // before that passes.
    const std::vector<Case> cases = {
        {"upper-case word", nothing, "Upload", 0, kMigrationActionInvalidText},
        {"empty word", nothing, "", std::nullopt, kMigrationActionInvalidText},
        {"unknown word before the missing key",
         [] { testing::clear_secret(std::string(kFreeLocalCredentialService), std::string(kInstallationKeyEntry)); },
         "commit", std::nullopt, kMigrationActionInvalidText},
        {"missing key",
         [] { testing::clear_secret(std::string(kFreeLocalCredentialService), std::string(kInstallationKeyEntry)); },
         "status", std::nullopt, kInstallationKeyMissingText},
        {"no hand-over", [this] { run("DELETE FROM zelto_migration"); }, "create", std::nullopt,
         kPrepareMigrationFirstText},
        {"another installation key before the final phase",
         [&, final_phase] {
             final_phase();
             testing::plant_secret(std::string(kFreeLocalCredentialService), std::string(kInstallationKeyEntry),
                                   other_seed);
         },
         "status", std::nullopt, kOriginalKeyRequiredText},
        {"final phase before the changed register",
         [final_phase, register_changed] {
             // Both faults would stop an upload, but the phase is compared before the register is
             // verified.
             final_phase();
             register_changed();
         }, "upload", 0,
         kMigrationAlreadyFinalText},
        {"final phase refuses cancel", final_phase, "cancel", std::nullopt, kMigrationAlreadyFinalText},
        {"changed register before the changed archive",
         [register_changed, archive_changed] {
             // The register is verified with the stored state, before the archive is read, so its
             // message wins.
             register_changed();
             archive_changed();
         }, "preflight", std::nullopt,
         kOriginalRegisterChangedText},
        {"changed register for create", register_changed, "create", std::nullopt, kOriginalRegisterChangedText},
        {"cancel not allowed, register changed", [register_changed, no_cancel] {
             // Cancel does not need the frozen copy, so the changed register is passed over. The
             // job is unknown too, but the cancel permission is looked at earlier.
             register_changed();
             no_cancel();
         },
         "cancel", std::nullopt, kCancelNotAllowedText},
        {"changed archive before the missing job", archive_changed, "upload", 0, kFrozenArchiveChangedText},
        {"changed archive for create", archive_changed, "create", std::nullopt, kFrozenArchiveChangedText},
        {"no job before the missing chunk", nothing, "upload", std::nullopt, kRemoteJobUnknownText},
        {"no job for status", nothing, "status", std::nullopt, kRemoteJobUnknownText},
        {"no job for cancel", nothing, "cancel", std::nullopt, kRemoteJobUnknownText},
        {"upload without chunk", [this] { know_job(); }, "upload", std::nullopt, kChunkIndexMissingText},
        {"chunk beyond the archive", [this] { know_job(); }, "upload", 3, kChunkInvalidText},
        {"chunk with status", [this] { know_job(); }, "status", 0, kChunkIndexForUploadOnlyText},
        {"chunk with create", nothing, "create", 1, kChunkIndexForUploadOnlyText},
        {"import not allowed", [this] { know_job(); }, "import", std::nullopt, kImportNotAllowedText},
    };
    for (const auto& c : cases) {
        reset();
        c.arrange();
        // Taken after the arrangement, so that the comparison shows what signing wrote and not
        // what the case itself changed.
        const std::string before = metadata();
        EXPECT_EQ(error_of(sign(c.action, c.chunk)), c.expected) << c.why;
        EXPECT_EQ(metadata(), before) << c.why;
    }
    // A changed register still lets the service be asked and a cancel be sent.
    reset();
    know_job();
    register_changed();
    EXPECT_TRUE(sign("status")) << "status";
    EXPECT_TRUE(sign("cancel")) << "cancel";
}

TEST_F(Sign, CreateNamesNoJobAndIsSignedByTheInstallationKey) {
    // No job is planted: "create" comes before the remote job exists, and its envelope carries an
    // empty job id.
    const auto envelope = sign("create");
    ASSERT_TRUE(envelope) << envelope.error();
    const NativeMigration frozen = stored().public_state;
    // The text is compared byte for byte because its hash is both signed and part of the request
    // key; reordering members would change both. The snapshot hash is taken from the record, the
    // rest is literal.
    const std::string payload = R"({"chunkCount":3,"manifest":{"assetCount":0,"closedShiftCount":0,"customerCount":2,)"
                                R"("heldOrderCount":0,"productCount":3,"saleCount":5,"version":1},"snapshotHash":")" +
                                frozen.snapshot_hash + R"(","sourceRevision":1,"totalBytes":600000})";
    EXPECT_EQ(envelope->payload, payload);
    EXPECT_EQ(envelope->job_id, "");
    EXPECT_EQ(envelope->action, "create");
    EXPECT_EQ(envelope->issued_at, static_cast<std::int64_t>(kTestSigningTime));
    EXPECT_EQ(envelope->installation_id, key_id());
    EXPECT_TRUE(testing::is_lower_uuid_v4(envelope->request_id)) << envelope->request_id;
    EXPECT_EQ(envelope->tenant_document_id, "tenant-cafe-norte");
    EXPECT_EQ(envelope->branch_document_id, "branch-centro");
    EXPECT_EQ(envelope->register_document_id, "register-caja-1");

    // The signature covers the eleven values, written here by hand.
    const Json values = Json::array({"quolvane-zelto-migration-v1", envelope->installation_id,
                                     envelope->device_public_key, envelope->request_id, kTestSigningTime, "create", "",
                                     "tenant-cafe-norte", "branch-centro", "register-caja-1",
                                     sha256_base64url(payload)});
    const std::string text = values.dump();
    const auto public_key = decode_base64url(envelope->device_public_key);
    const auto signature = decode_base64url(envelope->signature);
    // The verification reads fixed lengths from bare pointers, so both sizes must be confirmed
    // before the call.
    ASSERT_TRUE(public_key && public_key->size() == crypto_sign_PUBLICKEYBYTES);
    ASSERT_TRUE(signature && signature->size() == crypto_sign_BYTES);
    // A signature of 64 bytes is 512 bits, which takes 86 base64url characters of 6 bits without
    // padding.
    EXPECT_EQ(envelope->signature.size(), 86u);
    EXPECT_EQ(crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(text.data()),
                                          text.size(), public_key->data()),
              0);
    // The public key is the stored seed's.
    std::string seed = seed_;
    EXPECT_EQ(installation_key_from_seed_text(seed).value().public_key(), envelope->device_public_key);

    const StoredMigration after = stored();
    EXPECT_TRUE(after.create_attempted);
    // Signing "create" records the attempt but leaves the phase alone; "import" is the action that
    // moves it.
    EXPECT_EQ(after.public_state.phase, kPhasePrepared);
    ASSERT_EQ(after.requests.size(), 1u);
    EXPECT_EQ(after.requests.at(key_of("create", payload)), *envelope);
}

TEST_F(Sign, ARetryWithinTheWindowGetsTheSameRequestAndALaterOneANewRequest) {
    know_job();
    const auto first = sign("upload", 0, kTestSigningTime);
    ASSERT_TRUE(first) << first.error();
    const std::string key = key_of("upload", first->payload);
    // A distance of 239 is below the limit of 240 in both directions. Reuse does not renew the
    // issue time, so each reading is measured from the first signing.
    for (const std::uint64_t now : {kTestSigningTime + 239, kTestSigningTime - 239, kTestSigningTime}) {
        EXPECT_EQ(sign("upload", 0, now).value(), *first) << now;
    }
    EXPECT_EQ(stored().requests.at(key), *first);

    // The comparison is strict, so a distance of exactly 240 already signs anew.
    const auto later = sign("upload", 0, kTestSigningTime + 240);
    ASSERT_TRUE(later);
    EXPECT_NE(later->request_id, first->request_id);
    EXPECT_NE(later->signature, first->signature);
    EXPECT_EQ(later->issued_at, static_cast<std::int64_t>(kTestSigningTime + 240));
    EXPECT_EQ(later->payload, first->payload);
    const auto requests = stored().requests;
    // The payload is the same, hence the key too, and the new envelope replaces the old one
    // instead of joining it.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.at(key), *later);
    // A clock set back by four minutes signs anew as well.
    const auto earlier = sign("upload", 0, kTestSigningTime);
    ASSERT_TRUE(earlier);
    EXPECT_NE(earlier->request_id, later->request_id);
    // The last request signed is the one kept, even though its issue time is earlier than that of
    // the one it replaces.
    EXPECT_EQ(stored().requests.at(key), *earlier);
}

TEST_F(Sign, EachChunkIsItsOwnRequest) {
    know_job();
    const auto first = sign("upload", 0);
    const auto last = sign("upload", 2);
    ASSERT_TRUE(first && last);
    EXPECT_EQ(first->job_id, testing::kTestJobId);
    const Json chunk = Json::parse(last->payload);
    EXPECT_EQ(last->payload, migration_chunk_json(read_migration_chunk(archive_, 2).value()));
    // The index leads although byte order would put "chunkBase64" first, unlike the sorted members
    // of the "create" payload.
    EXPECT_EQ(chunk.begin().key(), "index");
    EXPECT_EQ(chunk["index"].get<int>(), 2);
    // Index 2 is the last chunk, so it holds whatever remains after two full ones.
    const std::string tail = archive_.substr(2 * kMigrationChunkBytes);
    EXPECT_EQ(chunk["chunkBase64"].get<std::string>(), base64_text(tail));
    EXPECT_EQ(chunk["chunkHash"].get<std::string>(), sha256_base64url(tail));

    const auto requests = stored().requests;
    // The chunks differ in payload and therefore in hash, which gives each its own key under the
    // same action word.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests.at(key_of("upload", first->payload)), *first);
    EXPECT_EQ(requests.at(key_of("upload", last->payload)), *last);
}

TEST_F(Sign, StatusAndPreflightAreNeverKept) {
    know_job();
    const StoredMigration before = stored();
    for (const std::string_view action : {"status", "preflight"}) {
        const auto one = sign(action);
        const auto two = sign(action);
        ASSERT_TRUE(one && two) << action;
        EXPECT_EQ(one->payload, "{}");
        // The clock has not moved, so a kept request would have come back with the same id.
        EXPECT_NE(one->request_id, two->request_id) << action;
    }
    EXPECT_EQ(stored(), before);

    // After a final confirmation only the service's status may be asked.
    change_stored([](StoredMigration& m) { m.public_state.phase = kPhaseCancelled; });
    const StoredMigration cancelled = stored();
    EXPECT_TRUE(sign("status"));
    EXPECT_EQ(error_of(sign("preflight")), kMigrationAlreadyFinalText);
    EXPECT_EQ(stored(), cancelled);
}

TEST_F(Sign, ImportMovesTheHandOverToImportingAndIsRetriedOnlyWithinTheWindow) {
    know_job();
    // The permission has to be planted, since the prepared hand-over does not allow an import yet.
    change_stored([](StoredMigration& m) { m.public_state.can_import = true; });
    const auto first = sign("import");
    ASSERT_TRUE(first) << first.error();
    const StoredMigration after = stored();
    EXPECT_EQ(after.public_state.phase, kPhaseImporting);
    EXPECT_TRUE(after.import_attempted);
    EXPECT_FALSE(after.public_state.can_import);
    EXPECT_FALSE(after.public_state.can_cancel);
    EXPECT_EQ(after.requests.at(key_of("import", "{}")), *first);

    // The kept request is looked up before the import permission, so a retry succeeds although the
    // first signing cleared that permission.
    EXPECT_EQ(sign("import", std::nullopt, kTestSigningTime + 239).value(), *first);
    // At 240 seconds the kept request no longer counts, and the cleared permission now refuses a
    // new one.
    EXPECT_EQ(error_of(sign("import", std::nullopt, kTestSigningTime + 240)), kImportNotAllowedText);
    EXPECT_EQ(error_of(sign("cancel")), kCancelNotAllowedText);
    EXPECT_EQ(stored(), after);
}

TEST_F(Sign, AFailedWriteLeavesTheRecordAndGivesNoEnvelope) {
    know_job();
    change_stored([](StoredMigration& m) { m.public_state.can_import = true; });
    const StoredMigration before = stored();
    // Created after the set-up changes, because from here on an update of the table aborts with
    // this text.
    run("CREATE TRIGGER keep_migration BEFORE UPDATE ON zelto_migration BEGIN SELECT RAISE(ABORT, 'solo lectura'); "
        "END;");
    // Signing changes the loaded record before saving it. Had the failed import reached the table,
    // the phase would be importing and the cancel would be refused with another text.
    for (const std::string_view action : {"import", "create", "cancel"}) {
        EXPECT_EQ(error_of(sign(action)), "solo lectura") << action;
    }
    EXPECT_EQ(stored(), before);
    // Status is not kept, so it needs no write and still succeeds.
    EXPECT_TRUE(sign("status"));
}

TEST_F(Sign, TheCommandAnswersTheEnvelopeItKeeps) {
    know_job();
    const auto answer = sign_zelto_migration(context(), "cancel", std::nullopt, store_);
    ASSERT_TRUE(answer) << answer.error();
    // The command reads the real clock, so the expected envelope is taken from the record instead
    // of being computed.
    const auto kept = stored().requests.at(key_of("cancel", "{}"));
    EXPECT_EQ(answer->dump(), migration_envelope_json(kept));
    EXPECT_EQ(error_of(sign_zelto_migration(context(), "upload", std::nullopt, store_)), kChunkIndexMissingText);
}

}  // namespace
}  // namespace orvix
