/*
 * Runs crash_point with the variable set to matching and non-matching choices. Matches run in a
 * child process as death tests, and the others run in the test process itself.
 */
#include "lib/crash_point.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace orvix {
namespace {

constexpr const char* kVariable = "QUOLVANE_TEST_CRASH_AT";

class CrashPointTest : public ::testing::Test {
protected:
    // The variable belongs to the whole process, so a leftover value would reach later tests.
    void TearDown() override { unsetenv(kVariable); }
};

TEST_F(CrashPointTest, EndsTheProgramWithSigkillAtTheChosenStepWhenEitherSubjectHoldsTheText) {
    // The threadsafe style starts the test program anew for the child instead of continuing from a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only the second subject, the payload, holds this text; the next case matches in the first.
    setenv(kVariable, "saved:\"CARD_INTENT\"", 1);
    EXPECT_EXIT(crash_point(CrashStep::saved, "offline-outbox", R"({"kind":"CARD_INTENT"})"),
                ::testing::KilledBySignal(SIGKILL), "");
    setenv(kVariable, "saved:receipt-delivery-v1|", 1);
    EXPECT_EXIT(crash_point(CrashStep::saved, "receipt-delivery-v1|sale", "{}"), ::testing::KilledBySignal(SIGKILL), "");
    setenv(kVariable, "replied:/api/mobile/clip/payment", 1);
    EXPECT_EXIT(crash_point(CrashStep::replied, "/api/mobile/clip/payment"), ::testing::KilledBySignal(SIGKILL), "");
}

TEST_F(CrashPointTest, LetsTheProgramGoOnAtAnyOtherStepOrText) {
    // Runs before any setenv, so it covers the unset variable.
    crash_point(CrashStep::saved, "key", "payload");
    const struct {
        const char* chosen;
        CrashStep step;
    } cases[] = {
        {"replied:payload", CrashStep::saved},  // another step
        {"saved:absent", CrashStep::saved},     // text in neither subject
        {"saved:", CrashStep::saved},           // no text at all
        {"payload", CrashStep::saved},          // no step
    };
    for (const auto& each : cases) {
        setenv(kVariable, each.chosen, 1);
        crash_point(each.step, "key", "payload");
    }
    // Reaching this line is the proof: a wrong match would have killed the test program.
    SUCCEED();
}

}  // namespace
}  // namespace orvix
