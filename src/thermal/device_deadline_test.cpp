/*
 * Checks the two deadline helpers with a table of distances around zero and with byte counts of
 * zero, one and many.
 */
#include "thermal/device_deadline.hpp"

#include <gtest/gtest.h>

namespace orvix {
namespace {

using namespace std::chrono_literals;

TEST(DeviceDeadline, TimeLeftRoundsUpAndNeverGoesBelowZero) {
    // A fixed instant stands for now, so each row is just the distance to the deadline and the
    // clock plays no part.
    const DeviceDeadline now{};
    const struct {
        DeviceClock::duration until;
        std::chrono::milliseconds left;
    } cases[] = {
        {5s, 5000ms},
        {1ns, 1ms},  // a wait of zero would end before the deadline
        {1500us, 2ms},
        {0ns, 0ms},
        {-1ns, 0ms},
        {-3s, 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.until.count());
        EXPECT_EQ(time_left(now + c.until, now), c.left);
    }
    // Covers the default `now` argument, which reads the clock itself.
    EXPECT_EQ(time_left(DeviceClock::now() - 1ms), 0ms);
}

TEST(DeviceDeadline, OutOfTimeTextSaysWhetherBytesLeft) {
    EXPECT_EQ(out_of_time_text(0), kNoTimeBeforeSendText);
    EXPECT_EQ(out_of_time_text(1), kPartialAtDeadlineText);
    EXPECT_EQ(out_of_time_text(65536), kPartialAtDeadlineText);
}

}  // namespace
}  // namespace orvix
