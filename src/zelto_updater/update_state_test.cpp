/*
 * Tests the update state without a host or a network: its JSON form, the rule of one step at a
 * time and the ways a step can fail. The tests write to the state directly, without its mutex, as
 * they run on a single thread. A guard sits in a named variable wherever its step must stay open.
 */
#include "zelto_updater/update_state.hpp"

#include <gtest/gtest.h>

#include "lib/app_config.hpp"

namespace orvix {
namespace {

// Dereferences the result unchecked, so the identifier must be one that new_update_state accepts.
// The folder need not exist, since it is only joined into a path.
std::shared_ptr<UpdateState> fresh_state() { return *new_update_state("/data", "com.quolvane.orvix"); }

TEST(UpdateState, StartsIdleAndKnowsItsApplication) {
    const auto state = fresh_state();
    // Comparing the whole text also pins the order of the members and the absence of unset ones.
    EXPECT_EQ(update_status_json(update_status_snapshot(*state)).dump(),
              R"({"status":"idle","channel":"stable","currentVersion":")" + std::string(kAppVersion) +
                  R"(","available":false,"downloadedBytes":0})");
    EXPECT_EQ(state->identity_path, "/data/orvix-updater-device.json");
    EXPECT_EQ((*new_update_state("/data", "com.quolvane.zelto.dev"))->identity_path, "/data/zelto-updater-device.json");
    // A longer suffix, a different case or a shortened name is refused, so near matches do not
    // pass.
    for (const auto* identifier : {"com.quolvane.orvix.dev2", "com.quolvane.Orvix", "com.quolvane", ""}) {
        EXPECT_EQ(new_update_state("/data", identifier), std::unexpected(std::string(kUpdateSecurityText)))
            << identifier;
    }
}

// `available` stays false although a version is set: the writer copies the members and derives
// nothing.
TEST(UpdateState, WritesEveryMemberInOrderWhenSet) {
    UpdateStatus status;
    status.status = "error";
    status.update_id = "id";
    status.version = "0.4.4";
    status.notes = "n";
    status.total_bytes = 9;
    status.error = "e";
    EXPECT_EQ(update_status_json(status).dump(),
              R"({"status":"error","channel":"stable","currentVersion":")" + std::string(kAppVersion) +
                  R"(","available":false,"updateId":"id",)"
              R"("version":"0.4.4","notes":"n","downloadedBytes":0,"totalBytes":9,"error":"e"})");
}

TEST(UpdateState, OneStepAtATimeForTheStoredUpdate) {
    const auto state = fresh_state();
    // A leftover failure, to show that beginning a step clears it.
    state->status.error = "antes";
    auto step = begin_update_step(state, kStatusChecking, std::nullopt);
    ASSERT_TRUE(step);
    EXPECT_EQ(state->status.status, "checking");
    EXPECT_FALSE(state->status.error);
    // The refusal creates no guard, so it leaves the running step as it was.
    EXPECT_EQ(begin_update_step(state, kStatusChecking, std::nullopt).error(), kUpdateBusyText);
    EXPECT_EQ(end_update_step(*step, std::nullopt).status, "checking");
    EXPECT_FALSE(state->busy);

    // No id is stored yet, so "x" has nothing to match.
    EXPECT_EQ(begin_update_step(state, kStatusDownloading, "x").error(), kUpdateNotPreparedText);
    state->status.update_id = "a";
    EXPECT_EQ(begin_update_step(state, kStatusDownloading, "b").error(), kUpdateNotPreparedText);
    auto download = begin_update_step(state, kStatusDownloading, "a");
    ASSERT_TRUE(download);
    const auto failed = end_update_step(*download, "falló");
    EXPECT_EQ(failed.status, "error");
    EXPECT_EQ(failed.error, "falló");
}

TEST(UpdateState, AStepDroppedUnfinishedEndsInError) {
    const auto state = fresh_state();
    begin_update_step(state, kStatusChecking, std::nullopt).value();  // dropped at once
    EXPECT_FALSE(state->busy);
    EXPECT_EQ(state->status.status, "error");
    EXPECT_EQ(state->status.error, kUpdateInterruptedText);
    // An error does not block the updater: the next step may begin.
    EXPECT_TRUE(begin_update_step(state, kStatusChecking, std::nullopt));
}

TEST(UpdateState, AFailedInstallGoesBackToReadyOnlyWithItsInstaller) {
    const auto state = fresh_state();
    state->status.update_id = "a";
    // Two bytes are enough, because only their presence is tested, not their content.
    state->installer_bytes = std::make_shared<const std::vector<unsigned char>>(2, 'M');
    auto step = begin_update_step(state, kStatusInstalling, std::nullopt);
    auto back = end_failed_install_step(*step, "otra instancia");
    EXPECT_EQ(back.status, "ready");
    EXPECT_EQ(back.error, "otra instancia");
    EXPECT_FALSE(state->busy);

    // The id "a" is still stored, so the missing bytes alone turn the outcome into an error.
    state->installer_bytes.reset();
    auto again = begin_update_step(state, kStatusInstalling, std::nullopt);
    EXPECT_EQ(end_failed_install_step(*again, "x").status, "error");
}

}  // namespace
}  // namespace orvix
