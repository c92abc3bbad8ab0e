/*
 * Tests the gate's counting, its refusal texts and its two extreme states from one thread, then
 * races entries against installation holds from several. All tests work on the same process-wide
 * gate, so each has to leave it idle for the next. Results are read through operation_gate_view,
 * which takes the mutex itself and so cannot be called while a test holds it.
 */
#include "lib/operation_gate.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace orvix {
namespace {

// Fails the test that leaves a count or a hold behind, instead of letting a later one fail for it.
class OperationGateTest : public ::testing::Test {
protected:
    void TearDown() override {
        const auto view = operation_gate_view();
        EXPECT_FALSE(view.installing);
        EXPECT_EQ(view.active, 0u);
    }
};

TEST_F(OperationGateTest, EntriesCountInAndOutOnce) {
    auto first = enter_operation_gate();
    auto second = enter_operation_gate();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(operation_gate_view().active, 2u);
    release_operation_guard(*first);
    release_operation_guard(*first);  // a second release counts nothing
    EXPECT_EQ(operation_gate_view().active, 1u);
    // The move hands over the count without changing it: second's guard is left empty, so only
    // moved gives the 1 back.
    OperationGuard moved = std::move(*second);
    EXPECT_EQ(operation_gate_view().active, 1u);
    moved.release();
}

TEST_F(OperationGateTest, InstallHoldAgainstRunningOperations) {
    {
        auto running = enter_operation_gate();
        ASSERT_TRUE(running);
        EXPECT_EQ(take_install_hold().error(), kOperationRunningText);
    }
    {
        auto hold = take_install_hold();
        ASSERT_TRUE(hold);
        EXPECT_EQ(enter_operation_gate().error(), kUpdateInstallingText);
        EXPECT_EQ(take_install_hold().error(), kOperationRunningText);
    }
    // A failed installation released its hold: the next command is admitted.
    EXPECT_TRUE(enter_operation_gate().has_value());
}

TEST_F(OperationGateTest, KeptHoldStaysAndFullCountRefuses) {
    // keep() empties the temporary hold, so its destructor at the end of this line leaves
    // installing set.
    take_install_hold()->keep();
    EXPECT_TRUE(operation_gate_view().installing);
    EXPECT_EQ(enter_operation_gate().error(), kUpdateInstallingText);
    auto gate = operation_gate();
    {
        // No hold is left to clear the flag, so the test resets it by hand and sets a count that
        // real entries could not reach.
        std::scoped_lock lock(gate->mutex);
        gate->installing = false;
        gate->active = std::numeric_limits<std::uint64_t>::max();
    }
    EXPECT_EQ(enter_operation_gate().error(), kOperationRunningText);
    // This lock ends with the test body, before TearDown takes the same mutex.
    std::scoped_lock lock(gate->mutex);
    gate->active = 0;
}

// Entries race the installer's hold: an entry never succeeds while the hold
// is taken and the hold is never taken while an entry counts.
TEST_F(OperationGateTest, EntriesAndTheHoldNeverOverlap) {
    constexpr int kWorkers = 6;
    constexpr int kRounds = 20000;
    std::atomic<int> overlaps{0};
    std::atomic<int> holds{0};
    std::atomic<bool> stop{false};
    std::vector<std::jthread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                auto guard = enter_operation_gate();
                // The guard counts until the end of the round, so installing must read false here.
                if (guard && operation_gate_view().installing) ++overlaps;
            }
        });
    }
    std::jthread installer([&] {
        // Keeps trying until it has taken the hold at least once.
        while (!stop || holds == 0) {
            if (auto hold = take_install_hold()) {
                ++holds;
                if (operation_gate_view().active != 0) ++overlaps;
            }
        }
    });
    // Destroying the jthreads joins them, so stop is set only after every entry has been tried.
    workers.clear();
    stop = true;
    installer.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(holds.load(), 0);
}

}  // namespace
}  // namespace orvix
